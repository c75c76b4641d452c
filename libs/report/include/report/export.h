// One backup's chats as a report a person reads: the entry the front ends call. ExportBackup
// reads the backup's description and contacts, feeds the backend's chat export (the scan
// command, which the caller runs: the library has no host) to an HTML or JSON writer, and puts
// the report in place only when it is complete. The caller says what went wrong in its own
// words from the result. Runs on the caller's thread; the calls it is given are made on it.
//
//   ExportOptions options;
//   options.backupDir = "/home/me/backups/phone_20261214-050211";
//   ExportCalls calls;
//   calls.scan = [&](const std::string& dir, const ScanAnswer& take) { ... run the command ... };
//   const ExportResult result = ExportBackup(options, calls);
//   if (result.status == ExportStatus::kWritten) open(result.report);
#ifndef REPORT_EXPORT_H_
#define REPORT_EXPORT_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "report/backup.h"
#include "report/report_stream.h"
#include "report/report_writer.h"

namespace ostrevan::report {

enum class ExportFormat { kHtml = 1, kJson = 2 };

struct ExportOptions {
  // The backup folder: absolute; a trailing separator is allowed.
  std::filesystem::path backupDir;
  ExportFormat format = ExportFormat::kHtml;
  // The report folder (HTML) or file (JSON): absolute. Empty: "report" or "report.json" in the
  // backup folder.
  std::filesystem::path out;
  // The zone the pages name for their local times. Empty: the process's (CurrentTimeZoneName);
  // the times themselves are always in the process's zone (see UseTimeZone).
  std::string timeZone;
  ReportLanguage language = ReportLanguage::kEnglish;
  // Copy the media into the report instead of linking them in the backup folder.
  bool copyMedia = false;
  // Only the chat with this jid (as the scan stream names it); nullopt: every chat.
  std::optional<std::string> chatJid;
};

// What running the scan command gave, as far as the stream itself cannot tell.
struct ScanRun {
  bool ran = true;       // false: the command could not be run; the caller has said why
  int64_t answers = 0;   // answers received
  bool stopped = false;  // the run was stopped on request
};

using ScanAnswer = std::function<void(std::string_view payload)>;

// What ExportBackup asks of its caller.
struct ExportCalls {
  // Runs the backend's scan command on `backupDir` (the backup folder ending with '/'), handing
  // every answer's payload to `take` as it arrives. Required.
  std::function<ScanRun(const std::string& backupDir, const ScanAnswer& take)> scan;
  // Looks at the message database before anything is written; false stops the export
  // (kRefused; the caller has said why). May be empty.
  std::function<bool(const BackupDescription& description, const std::string& databasePath)>
      checkDatabase;
  // The contacts could not be read (the reason); the report shows phone numbers. May be empty.
  std::function<void(const std::string& problem)> contactsProblem;
  // As ReportStream::Progress; may be empty.
  ReportStream::Progress progress;
};

enum class ExportStatus {
  kWritten = 1,      // the report is in place at `report`
  kNoDescription,    // no usable Device.json naming a deviceId
  kRefused,          // a call (checkDatabase, scan) stopped it and has said why
  kWriteFailed,      // the report could not be prepared or written: `error`
  kNoAnswer,         // the scan command gave no answer
  kStopped,          // stopped on request; nothing was written
  kBackendFailed,    // the backend could not read the backup: `backendErrorCode`
  kDatabaseNotRead,  // the backend could not open the message database
  kIncomplete,       // the chat export ended early; nothing was written
  kChatMissing,      // the backup has no chat with options.chatJid; nothing was written
};

struct ExportResult {
  ExportStatus status = ExportStatus::kNoDescription;
  std::string error;          // kWriteFailed: a sentence for people
  int backendErrorCode = -1;  // kBackendFailed
  std::string deviceId;       // the description's, once read
  std::filesystem::path out;  // where the report goes (options.out or its default)
  // kWritten: the file to open (index.html in the report folder, or the JSON file).
  std::filesystem::path report;
  int64_t chats = 0;
  int64_t messages = 0;
  int64_t mediaItems = 0;
};

// Writes the report of the backup in options.backupDir. An earlier report at the same place
// stays until the new one is complete, then is replaced in one step.
ExportResult ExportBackup(const ExportOptions& options, const ExportCalls& calls);

}  // namespace ostrevan::report

#endif  // REPORT_EXPORT_H_
