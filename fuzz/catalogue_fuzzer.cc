// The backup catalogue over folders of arbitrary "Device.json" files, in process over the bus
// (backend_harness.h).
//
// Input: byte 0 even lists the top folder, odd describes the first backup folder alone. The rest
// is split at "\n--\n"; section i becomes top/b<i>/Device.json, beside a small data file. A
// section starting with '!' makes a folder without a description (holding the rest as a data
// file), one starting with '~' a plain file named "Device.json" directly in the top folder.
//
// Checks: exactly the descriptions that parse as JSON objects are listed, each with all of its
// members in order followed by "backupSize" (at least the files' sizes) and "backupDir"; the
// status is 1 exactly when something is listed; nothing is written anywhere.
#include <rapidjson/document.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backend_harness.h"
#include "fuzz_support.h"
#include "ostrevan/fernhook_protocol.h"

namespace {

constexpr std::string_view kSeparator = "\n--\n";
constexpr char kDataFile[] = "msgstore.db";
constexpr std::string_view kData = "0123456789abcdef";

struct Backup {
  std::string folder;  // top + name + "/"
  rapidjson::Document description;
  uint64_t minimumSize = 0;
};

bool ParsesAsObject(std::string_view text, rapidjson::Document* document) {
  document->Parse(text.data(), text.size());
  return !document->HasParseError() && document->IsObject();
}

// True when `listed` is `original` as JSON text can carry it: a number that is not finite
// (an out-of-range number reads as infinity) is written as null.
bool SameAsWritten(const rapidjson::Value& listed, const rapidjson::Value& original) {
  if (original.IsDouble() && !std::isfinite(original.GetDouble()))
    return listed.IsNull();
  if (original.IsObject()) {
    if (!listed.IsObject() || listed.MemberCount() != original.MemberCount())
      return false;
    auto item = listed.MemberBegin();
    for (auto member = original.MemberBegin(); member != original.MemberEnd(); ++member, ++item) {
      if (item->name != member->name || !SameAsWritten(item->value, member->value))
        return false;
    }
    return true;
  }
  if (original.IsArray()) {
    if (!listed.IsArray() || listed.Size() != original.Size())
      return false;
    for (rapidjson::SizeType i = 0; i < original.Size(); ++i) {
      if (!SameAsWritten(listed[i], original[i]))
        return false;
    }
    return true;
  }
  return listed == original;
}

// Compares one listed element with the description it came from.
void CheckEntry(const rapidjson::Value& entry, const Backup& backup, const std::string& json) {
  FUZZ_CHECK(entry.IsObject(), json);
  const rapidjson::Value& description = backup.description;
  FUZZ_CHECK(entry.MemberCount() == description.MemberCount() + 2, json);
  auto listed = entry.MemberBegin();
  for (auto member = description.MemberBegin(); member != description.MemberEnd();
       ++member, ++listed) {
    FUZZ_CHECK(listed->name == member->name && SameAsWritten(listed->value, member->value),
               backup.folder + ": " + json);
  }
  FUZZ_CHECK(std::string_view(listed->name.GetString()) == "backupSize" &&
                 listed->value.IsUint64() && listed->value.GetUint64() >= backup.minimumSize,
             json);
  ++listed;
  FUZZ_CHECK(std::string_view(listed->name.GetString()) == "backupDir" &&
                 listed->value.IsString() && backup.folder == listed->value.GetString(),
             json);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogging();
  fuzz::LoadBackend();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return -1;
  const bool listAll = data[0] % 2 == 0;
  std::vector<std::string_view> sections = fuzz::SplitSections(
      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), kSeparator);
  if (sections.size() > 32)
    return -1;  // a few folders say as much as many

  const std::filesystem::path top = fuzz::FreshFolder("catalogue") / "top";
  const std::string topText = top.string() + "/";
  std::map<std::string, Backup> expected;  // by folder text
  for (size_t i = 0; i < sections.size(); ++i) {
    std::string_view section = sections[i];
    const std::string name = "b" + std::to_string(i);
    if (!section.empty() && section[0] == '~') {
      fuzz::WriteBytes(top / "Device.json", section.substr(1));
      continue;
    }
    if (!section.empty() && section[0] == '!') {
      fuzz::WriteBytes(top / name / kDataFile, section.substr(1));
      continue;
    }
    fuzz::WriteBytes(top / name / "Device.json", section);
    fuzz::WriteBytes(top / name / "Databases" / kDataFile, kData);
    Backup backup;
    backup.folder = topText + name + "/";
    backup.minimumSize = section.size() + kData.size();
    if (ParsesAsObject(section, &backup.description) && (listAll || i == 0))
      expected.emplace(backup.folder, std::move(backup));
  }

  fuzz::CommandRun run;
  run.command = listAll ? fernhook::kCommandDoQueryBackupList : fernhook::kCommandDoQueryOneBackup;
  run.params =
      listAll ? "{\"backupTopDir\":\"" + topText + "\"}" : "{\"backupDir\":\"" + topText + "b0/\"}";
  fuzz::CommandOutcome outcome = fuzz::RunBackendCommand(run);
  FUZZ_CHECK(outcome.requests.empty(), "the catalogue asked the phone: " + outcome.requests[0]);

  const std::string& json = outcome.results.back();
  rapidjson::Document answer;
  answer.Parse<rapidjson::kParseFullPrecisionFlag>(json.c_str());
  const rapidjson::Value& result = answer["result"];
  FUZZ_CHECK(result.IsArray() && result.Size() == expected.size(), json);
  FUZZ_CHECK(answer["status"].GetInt() == (expected.empty() ? 6 : 1), json);
  for (const rapidjson::Value& entry : result.GetArray()) {
    auto dir = entry.IsObject() ? entry.FindMember("backupDir") : entry.MemberEnd();
    // The added member comes last; an earlier one of the same name may come from the file.
    const rapidjson::Value& folder = (entry.MemberEnd() - 1)->value;
    FUZZ_CHECK(dir != entry.MemberEnd() && folder.IsString(), json);
    auto found = expected.find(folder.GetString());
    FUZZ_CHECK(found != expected.end(), "unexpected entry: " + json);
    CheckEntry(entry, found->second, json);
  }
  return 0;
}
