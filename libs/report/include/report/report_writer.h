// The export's writers: they receive what the backend's chat export streams (the media map,
// then each chat with its messages) and turn it into the files a person reads. Values are the
// stream's JSON as received; members that are missing or of another type count as empty.
// Writers are used from one thread at a time. Most callers want ExportBackup (report/export.h),
// which feeds a writer itself; a writer of its own is for callers that hold the stream already.
#ifndef REPORT_REPORT_WRITER_H_
#define REPORT_REPORT_WRITER_H_

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

namespace ostrevan::report {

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

}  // namespace ostrevan::report

#endif  // REPORT_REPORT_WRITER_H_
