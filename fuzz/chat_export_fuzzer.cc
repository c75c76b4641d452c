// The chat export over arbitrary and mutated message databases: the input is written as a
// database file and exported with ModuleChat directly, into an output that records the
// envelopes instead of sending them over the bus. Whatever the file holds, the export must end
// with the final envelope, every envelope must be valid JSON (well-formed UTF-8 included), the
// counts it announces must match what it sends, and the file must not change (the database is
// only ever read).
#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "marrow/json_util.h"
#include "marrow/utf8_text.h"
#include "module_chat.h"

namespace {

struct Envelope {
  int stage = 0;
  int stageTotal = 0;
  int status = 0;
  int type = 0;
  std::string result;
};

// Records the envelopes of one export.
class Capture final : public fernhook::StageOutput {
 public:
  void SendStage(int stage, int stageTotal, int status, int type,
                 const rapidjson::Value& result) override {
    envelopes.push_back({stage, stageTotal, status, type, AssJsonUtil::ToString(result)});
  }
  std::vector<Envelope> envelopes;
};

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

rapidjson::Document Parse(const std::string& json) {
  rapidjson::Document document;
  document.Parse<rapidjson::kParseValidateEncodingFlag>(json.c_str());
  FUZZ_CHECK(!document.HasParseError(), json);
  return document;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path folder = fuzz::FreshFolder("chat");
  const std::filesystem::path database = folder / "msgstore.db";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzz::WriteBytes(database, bytes);

  Capture capture;
  {
    fernhook::ModuleChat chat(folder.string() + "/", database.string());
    chat.ExportDatabase(capture);
  }
  const std::vector<Envelope>& envelopes = capture.envelopes;
  FUZZ_CHECK(!envelopes.empty(), "no envelope");
  const Envelope& last = envelopes.back();
  FUZZ_CHECK(last.stage == 0 && last.stageTotal == 0 && last.status == 1 && last.result == "{}",
             last.result);
  for (const Envelope& envelope : envelopes)
    Parse(envelope.result);

  if (envelopes.size() > 1) {
    // Media: count, map, end; then chats: count, and per chat its object, its messages when it
    // has any, and an end.
    FUZZ_CHECK(envelopes.size() >= 5, std::to_string(envelopes.size()) + " envelopes");
    rapidjson::Document mediaCount = Parse(envelopes[0].result);
    rapidjson::Document media = Parse(envelopes[1].result);
    FUZZ_CHECK(envelopes[0].type == 1 && envelopes[1].type == 1 && envelopes[2].type == 1,
               envelopes[0].result);
    FUZZ_CHECK(
        media.IsObject() && mediaCount["count"].GetInt() == static_cast<int>(media.MemberCount()),
        envelopes[0].result);
    rapidjson::Document chatCount = Parse(envelopes[3].result);
    int chats = 0;
    for (size_t i = 4; i + 1 < envelopes.size(); ++i)
      chats += envelopes[i].stage == 2 ? 1 : 0;
    FUZZ_CHECK(chatCount["count"].GetInt() == chats, envelopes[3].result);
  }

  // Read only: the file is as it was.
  FUZZ_CHECK(ReadAll(database) == bytes, "the export changed the database file");

  // The media list alone, on a fresh object, agrees with the export's media map, except that
  // the export gives an item without a date of its own the date of its message. The items are
  // paired in order, not by name: several media rows may share a message row id, and so a name.
  fernhook::ModuleChat list(folder.string() + "/", database.string());
  if (list.LoadMediaList() && envelopes.size() > 1) {
    const rapidjson::Document exported = Parse(envelopes[1].result);
    rapidjson::Document alone;
    alone.CopyFrom(list.GetMediaItems(), alone.GetAllocator());
    // By index: clang's C++20 mode rejects comparing two non-const member iterators.
    for (rapidjson::SizeType i = 0; i < alone.MemberCount() && i < exported.MemberCount(); ++i) {
      auto& item = *(alone.MemberBegin() + i);
      const auto& match = *(exported.MemberBegin() + i);
      const rapidjson::Value& name = item.name;
      rapidjson::Value& date = item.value["date"];
      if (date.GetStringLength() == 0 && name == match.name)
        date.CopyFrom(match.value["date"], alone.GetAllocator());
    }
    // The export writes each ill-formed UTF-8 sequence as U+FFFD; the list keeps the bytes.
    FUZZ_CHECK(BASUtf8Text::MakeValid(AssJsonUtil::ToString(alone)) == envelopes[1].result,
               AssJsonUtil::ToString(list.GetMediaItems()) + "\n" + envelopes[1].result);
  }
  return 0;
}
