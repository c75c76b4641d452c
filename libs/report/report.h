// The export's writers: they receive what the backend's chat export streams (the media map,
// then each chat with its messages) and turn it into the files a person reads. Values are the
// stream's JSON as received; members that are missing or of another type count as empty.
// Writers are used from one thread at a time.
#ifndef OSTREVAN_CLI_REPORT_H_
#define OSTREVAN_CLI_REPORT_H_

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

namespace ostrevan::cli {

class ContactBook;

// The languages a report can be written in.
enum class ReportLanguage { kEnglish = 1, kChinese = 2 };
// "en" or "zh" (also "zh_CN", "zh-CN"); false for any other.
bool ParseReportLanguage(std::string_view code, ReportLanguage* language);

// What a writer needs to know besides the stream.
struct ReportTarget {
  std::filesystem::path out;                 // the report folder or file: absolute, normalised
  std::filesystem::path backupDir;           // the backup folder: absolute, normalised
  std::string deviceId;                      // the backup's "deviceId": its device folder's name
  const rapidjson::Value* device = nullptr;  // the backup's description without its key
  // The decrypted message database, read (read-only) for what the stream does not carry:
  // quotes, reactions, receipts, system messages, epoch times. Empty: the stream alone.
  std::string messageDatabase;
  // Contact names by jid; null: phone numbers only.
  const ContactBook* contacts = nullptr;
  ReportLanguage language = ReportLanguage::kEnglish;
  // The time zone the local times are in (the process's, see UseTimeZone), named on every page.
  std::string timeZone;
  // Copy the media files into the report folder (a self-contained report) instead of linking
  // them relative to the backup folder.
  bool copyMedia = false;
};

// Makes `name` (an IANA name such as "Europe/London", or "UTC") the time zone of this process's
// local times. False, changing nothing, when the system has no such zone. Call before any
// thread that reads local times starts.
bool UseTimeZone(const std::string& name);
// The name of the time zone local times are in now: $TZ, else the system's zone, else "UTC".
std::string CurrentTimeZoneName();
// Milliseconds since 1970 as local time; false when out of range.
bool ToLocalTime(int64_t millis, std::tm* local);

class ReportWriter {
 public:
  virtual ~ReportWriter() = default;

  // Prepares the output beside its final place; nothing at `out` changes yet. False with a
  // message when that is not possible (for example `out` is something the writer must not
  // replace).
  virtual bool Begin(std::string* error) = 0;
  // The media map (member name = message row id as text, value = media item). Comes before
  // the first chat.
  virtual bool Media(const rapidjson::Value& media, std::string* error) = 0;
  // One chat object (its "messages" taken out) and its messages array, in stream order.
  virtual bool Chat(const rapidjson::Value& chat, const rapidjson::Value& messages,
                    std::string* error) = 0;
  // Completes the output and puts it at `out`, replacing an earlier report there. Without a
  // successful Finish, the destructor removes everything the writer made and `out` stays as
  // it was.
  virtual bool Finish(std::string* error) = 0;
};

// The offline HTML report folder: index.html, chat-<id>.html (and chat-<id>-<page>.html for
// long chats), search-data.js; with copyMedia also media/.
std::unique_ptr<ReportWriter> MakeHtmlReportWriter(const ReportTarget& target);
// The single JSON document {"device", "time_zone", "chats", "media"}.
std::unique_ptr<ReportWriter> MakeJsonReportWriter(const ReportTarget& target);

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

}  // namespace ostrevan::cli

#endif  // OSTREVAN_CLI_REPORT_H_
