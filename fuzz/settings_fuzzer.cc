// Settings files: the input is written as a JSON settings file and read as a named settings set,
// as the option set "url" and as the host settings file.
//
// Checks: a set loads exactly when the text (after an optional byte-order mark) parses, with
// comments and trailing commas allowed, to an object; every member can be read with every
// accessor; a set written back and read again holds the same members.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "marrow/user_defaults.h"
#include "marrow/utility_string.h"
#include "ostrevan/host_settings.h"

namespace {

constexpr unsigned kFlags = rapidjson::kParseCommentsFlag | rapidjson::kParseTrailingCommasFlag;

bool ParsesAsObject(const std::string& text) {
  size_t offset = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  rapidjson::Document document;
  document.Parse<kFlags>(text.data() + offset, text.size() - offset);
  return !document.HasParseError() && document.IsObject();
}

std::vector<std::string> MemberNames(const rapidjson::Value& object) {
  std::vector<std::string> names;
  for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member)
    names.emplace_back(member->name.GetString(), member->name.GetStringLength());
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path folder = fuzz::FreshFolder("settings");
  const std::filesystem::path file = folder / "settings.json";
  const std::string text(reinterpret_cast<const char*>(data), size);
  fuzz::WriteBytes(file, text);
  const std::wstring wideFile = BASUtilityString::ToWide(file.string());

  const bool loaded = BASUserDefaults::InitUserDefaults("FUZZ", wideFile.c_str());
  FUZZ_CHECK(loaded == ParsesAsObject(text), text);
  if (loaded) {
    BASUserDefaults* set = BASUserDefaults::GetUserDefaults("FUZZ");
    FUZZ_CHECK(set != nullptr && set->IsOk(), "loaded set missing");
    std::vector<std::string> names;
    // The members as the set holds them, read through every accessor.
    {
      rapidjson::Document document;
      size_t offset = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
      document.Parse<kFlags>(text.data() + offset, text.size() - offset);
      names = MemberNames(document);
    }
    for (const std::string& name : names) {
      if (name.find('\0') != std::string::npos)
        continue;  // the accessors take C text
      FUZZ_CHECK(set->HasMember(name.c_str()), name);
      FUZZ_CHECK(set->GetString(name.c_str()) != nullptr, name);
      set->GetInt(name.c_str());
      set->GetRGB(name.c_str());
      FUZZ_CHECK(set->GetValueObject(name.c_str()) != nullptr, name);
    }
    set->SetInt("fuzz:int", 7);
    set->SetString("fuzz:text", "seven");
    // Written where the set was read from; then read again as a second set.
    FUZZ_CHECK(set->WriteAll(), "the set was not written back");
    FUZZ_CHECK(BASUserDefaults::InitUserDefaults("FUZZ-AGAIN", wideFile.c_str()),
               "the written set does not read back");
    BASUserDefaults* again = BASUserDefaults::GetUserDefaults("FUZZ-AGAIN");
    for (const std::string& name : names)
      FUZZ_CHECK(again->HasMember(name.c_str()) || name.find('\0') != std::string::npos,
                 "lost member " + name);
    FUZZ_CHECK(
        again->GetInt("fuzz:int") == 7 && std::string(again->GetString("fuzz:text")) == "seven",
        "lost a member set before writing");
  }

  fuzz::WriteBytes(file, text);
  FUZZ_CHECK(ostrevan::LoadOptionSet(wideFile) == loaded, text);
  for (const char* key : {"url:help", "email:support", "product:type", ""})
    FUZZ_CHECK(ostrevan::FindUrl(key) != nullptr, key);
  ostrevan::ProductType();
  FUZZ_CHECK(ostrevan::LoadHostSettings(wideFile) == loaded, text);
  FUZZ_CHECK(ostrevan::AndroidServerPath() != nullptr && ostrevan::AndroidServicePath() != nullptr,
             "null Android path");

  BASUserDefaults::DestroyAll();
  ostrevan::ResetHostSettingsForTesting();
  return 0;
}
