// What the report writers share: escaping, path checks, staged output.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "marrow/file_replace.h"
#include "marrow/json_util.h"
#include "marrow/small_text.h"
#include "marrow/utf8_text.h"
#include "marrow/utility_file.h"
#include "report.h"

namespace ostrevan::report {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHexDigits = kBASHexDigits;
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
// U+FFFD REPLACEMENT CHARACTER in UTF-8.
constexpr char kReplacement[] = "\xEF\xBF\xBD";
constexpr char kMarkerText[] = "ostrevan-cli export\n";

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

std::string Describe(const std::error_code& error) {
  return error ? " (" + error.message() + ")" : std::string();
}

// A name beside `target` that nobody else uses: "." + target's name + "." + kind + "-" + random.
fs::path SiblingName(const fs::path& target, const char* kind) {
  return target.parent_path() /
         ("." + target.filename().string() + "." + kind + "-" + RandomHex(12));
}

// Removes the staging names (SiblingName) an export of `target` killed before it could clean up
// left beside it: the next export of the same report is the one that knows they are stale.
void RemoveStagingLeftovers(const fs::path& target) {
  const std::string prefix = "." + target.filename().string() + ".";
  std::error_code failure;
  for (fs::directory_iterator entry(target.parent_path(), failure);
       !failure && entry != fs::directory_iterator(); entry.increment(failure)) {
    const std::string name = entry->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    const std::string rest = name.substr(prefix.size());
    if ((rest.rfind("new-", 0) == 0 || rest.rfind("old-", 0) == 0) && rest.size() == 4 + 12 &&
        rest.find_first_not_of(kHexDigits, 4) == std::string::npos) {
      std::error_code ignored;
      fs::remove_all(entry->path(), ignored);
    }
  }
}

// Folders made for a report are private (0700); one that exists keeps its mode.
bool CreateParent(const fs::path& target, std::string* error) {
  std::string why;
  if (!BASUtilityFile::CreatePrivateFolders(target.parent_path().c_str(), &why)) {
    *error = "cannot create the folder " + target.parent_path().string() + " (" + why + ")";
    return false;
  }
  return true;
}

// A zone name as the system's zone files name it: letters, digits and "/_+-", no "." segment.
bool IsZoneName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name.front() == '/' ||
      name.find("..") != std::string::npos) {
    return false;
  }
  for (const char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '/' || c == '_' || c == '+' || c == '-';
    if (!allowed) {
      return false;
    }
  }
  return true;
}

constexpr char kZoneFolder[] = "/usr/share/zoneinfo/";

}  // namespace

bool ParseReportLanguage(std::string_view code, ReportLanguage* language) {
  if (code == "en") {
    *language = ReportLanguage::kEnglish;
    return true;
  }
  if (code == "zh" || code == "zh_CN" || code == "zh-CN") {
    *language = ReportLanguage::kChinese;
    return true;
  }
  return false;
}

bool UseTimeZone(const std::string& name) {
  std::error_code failure;
  if (name != "UTC" && (!IsZoneName(name) || !fs::is_regular_file(kZoneFolder + name, failure))) {
    return false;
  }
  // The C library reads TZ for every local time; the leading ':' names a zone file.
  if (setenv("TZ", (":" + name).c_str(), 1) != 0) {
    return false;
  }
  tzset();
  return true;
}

std::string CurrentTimeZoneName() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    return *tz == ':' ? std::string(tz + 1) : std::string(tz);
  }
  std::error_code failure;
  const fs::path link = fs::read_symlink("/etc/localtime", failure);
  if (!failure) {
    const std::string target = link.string();
    const size_t at = target.find("zoneinfo/");
    if (at != std::string::npos) {
      return target.substr(at + 9);
    }
  }
  return "UTC";
}

bool ToLocalTime(int64_t millis, std::tm* local) {
  const auto seconds = static_cast<std::time_t>(millis / 1000 - (millis % 1000 < 0 ? 1 : 0));
  return localtime_r(&seconds, local) != nullptr;
}

std::string HtmlEscape(std::string_view text) {
  // A page is UTF-8: an ill-formed sequence is shown as U+FFFD, as the JSON texts have it.
  std::string valid;
  if (BASUtf8Text::ValidLength(text) != text.size()) {
    valid = BASUtf8Text::MakeValid(text);
    text = valid;
  }
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\t':
      case '\n':
      case '\r':
        out += c;
        break;
      default:
        if (IsControl(static_cast<unsigned char>(c))) {
          out += kReplacement;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string PercentEncodeSegment(std::string_view segment) {
  std::string out;
  for (const char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kUpperHexDigits[byte >> 4];
      out += kUpperHexDigits[byte & 0xf];
    }
  }
  return out;
}

bool IsLinkableRelativePath(std::string_view relativePath) {
  if (relativePath.empty() || !BASUtilityFile::IsRelativePathInside(relativePath)) {
    return false;
  }
  for (const char c : relativePath) {
    if (c == '\\' || IsControl(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

std::string TextMember(const rapidjson::Value& object, const char* name) {
  return AssJsonUtil::MemberText(object, name);
}

int64_t IntMember(const rapidjson::Value& object, const char* name, int64_t fallback) {
  return AssJsonUtil::MemberInt64(object, name, fallback);
}

bool WriteTextFile(const fs::path& path, std::string_view text, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

std::string RandomHex(size_t digits) {
  std::random_device source;
  std::string out;
  while (out.size() < digits) {
    unsigned int bits = source();
    for (int i = 0; i < 8 && out.size() < digits; ++i, bits >>= 4) {
      out += kHexDigits[bits & 0xf];
    }
  }
  return out;
}

StagedFolder::~StagedFolder() {
  if (!committed_ && !staging_.empty()) {
    std::error_code ignored;
    fs::remove_all(staging_, ignored);
  }
}

bool StagedFolder::Begin(const fs::path& target, std::string* error) {
  target_ = target;
  std::error_code failure;
  const fs::file_status status = fs::symlink_status(target, failure);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) {
      *error = target.string() + " exists and is not a folder; choose another --out";
      return false;
    }
    const bool marked = fs::exists(fs::symlink_status(target / kReportMarker, failure));
    if (!marked && !fs::is_empty(target, failure)) {
      *error = target.string() +
               " is a folder that holds something other than a report made by ostrevan-cli; "
               "it is not replaced. Choose another --out";
      return false;
    }
  }
  if (!CreateParent(target, error)) {
    return false;
  }
  RemoveStagingLeftovers(target);
  const fs::path staging = SiblingName(target, "new");
  if (!fs::create_directory(staging, failure) || failure) {
    *error = "cannot create the folder " + staging.string() + Describe(failure);
    return false;
  }
  staging_ = staging;
  // The report shows the chats: nobody else may look into it while it is written, and all it
  // holds is private once it is in place (Commit).
  std::string why;
  if (!BASUtilityFile::MakePrivate(staging_.c_str(), BASPrivateScope::kEntry, &why)) {
    *error = why;
    return false;
  }
  return true;
}

bool StagedFolder::Commit(std::string* error) {
  if (!WriteTextFile(staging_ / kReportMarker, kMarkerText, error)) {
    return false;
  }
  // Copied media keep their source's mode through the copy; every file becomes 0600, every
  // folder 0700.
  std::string why;
  if (!BASUtilityFile::MakePrivate(staging_.c_str(), BASPrivateScope::kTree, &why)) {
    *error = why;
    return false;
  }
  // One atomic exchange where the file system has it: the target is never missing, and a process
  // killed right after leaves the earlier report under the staging name, which the next export
  // removes. Otherwise two renames, the earlier report aside first.
  const fs::path old = SiblingName(target_, "old");
  const BASFileReplacer::PlaceResult placed =
      BASFileReplacer::PutInPlace(staging_.string(), target_.string(), old.string());
  std::error_code failure;
  switch (placed.outcome) {
    case BASFileReplacer::PlaceOutcome::kExchanged:
      committed_ = true;
      fs::remove_all(staging_, failure);
      return true;
    case BASFileReplacer::PlaceOutcome::kRenamed:
      committed_ = true;
      fs::remove_all(old, failure);
      return true;
    case BASFileReplacer::PlaceOutcome::kAsideFailed:
      *error = "cannot move the old report " + target_.string() + " aside" + Describe(placed.error);
      return false;
    case BASFileReplacer::PlaceOutcome::kPlaceFailed:
      break;
  }
  *error = "cannot move the new report to " + target_.string() + Describe(placed.error);
  return false;
}

StagedFile::~StagedFile() {
  if (!committed_ && !staging_.empty()) {
    std::error_code ignored;
    fs::remove(staging_, ignored);
  }
}

bool StagedFile::Begin(const fs::path& target, std::string* error) {
  target_ = target;
  std::error_code failure;
  if (fs::is_directory(fs::symlink_status(target, failure))) {
    *error = target.string() + " is a folder; give a file name with --out";
    return false;
  }
  if (!CreateParent(target, error)) {
    return false;
  }
  RemoveStagingLeftovers(target);
  staging_ = SiblingName(target, "new");
  // Created private before anything is written; the writer's stream keeps the mode.
  return BASUtilityFile::CreatePrivateFile(staging_.c_str(), error);
}

bool StagedFile::Commit(std::string* error) {
  std::error_code failure;
  fs::rename(staging_, target_, failure);
  if (failure) {
    *error = "cannot move the new file to " + target_.string() + Describe(failure);
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace ostrevan::report
