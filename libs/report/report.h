// What the writers share besides their public face (report/report_writer.h): escaping, member
// reading, local times and staged output.
#ifndef OSTREVAN_REPORT_REPORT_H_
#define OSTREVAN_REPORT_REPORT_H_

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "report/report_writer.h"

namespace ostrevan::report {

// Milliseconds since 1970 as local time; false when out of range.
bool ToLocalTime(int64_t millis, std::tm* local);

// --- helpers shared by the writers (report_html.cc, report_files.cc) ---

// Text for HTML content and quoted attribute values: & < > " ' as character references, control
// characters other than tab, line feed and carriage return, and ill-formed UTF-8, as U+FFFD.
std::string HtmlEscape(std::string_view text);

// One path segment for a URL: every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
std::string PercentEncodeSegment(std::string_view segment);

// A relative media path from the phone's database that may be joined to a local folder: not
// empty, not absolute, no ".." segment, no backslash, no control character.
bool IsLinkableRelativePath(std::string_view relativePath);

// A text member of `object`, empty when absent or not text.
std::string TextMember(const rapidjson::Value& object, const char* name);
// An integer member of `object`, `fallback` when absent or not an integer.
int64_t IntMember(const rapidjson::Value& object, const char* name, int64_t fallback);

// A folder written beside its final place and moved there in one step when complete, so a
// reader sees the old report or the new one, never half of one.
class StagedFolder {
 public:
  StagedFolder() = default;
  ~StagedFolder();  // removes the staging folder unless committed
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;

  // `target`: absolute and normalised. Refuses a target that exists and is not a folder, or is
  // a folder that holds something but is not a report made here (marked by kReportMarker), so
  // that no other folder is ever replaced. Creates the parent folders and the staging folder.
  bool Begin(const std::filesystem::path& target, std::string* error);
  const std::filesystem::path& staging() const { return staging_; }
  // Marks the staging folder as a report, moves an existing report aside, moves the staging
  // folder into its place and removes the old report. On failure the old report is put back.
  bool Commit(std::string* error);

 private:
  std::filesystem::path target_;
  std::filesystem::path staging_;
  bool committed_ = false;
};

// A file written beside its final place and renamed over it when complete.
class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile();  // removes the staging file unless committed
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // `target`: absolute and normalised; must not be a folder. Creates the parent folders and
  // picks the staging file's name (the file itself is created by the caller).
  bool Begin(const std::filesystem::path& target, std::string* error);
  const std::filesystem::path& staging() const { return staging_; }
  bool Commit(std::string* error);

 private:
  std::filesystem::path target_;
  std::filesystem::path staging_;
  bool committed_ = false;
};

// The file that marks a folder as a report made by this program.
inline constexpr char kReportMarker[] = ".ostrevan-report";

// Writes `text` to `path` (replacing it). False with a message naming the path on failure.
bool WriteTextFile(const std::filesystem::path& path, std::string_view text, std::string* error);

// A random text of hexadecimal digits (for unique names and the pages' script nonce).
std::string RandomHex(size_t digits);

}  // namespace ostrevan::report

#endif  // OSTREVAN_REPORT_REPORT_H_
