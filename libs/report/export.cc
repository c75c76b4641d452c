/*
 * Turns a backup folder into an HTML or JSON report. ExportBackup reads the description, lets the
 * caller refuse the database, and loads the contacts beside it. It then opens a writer and hands
 * each payload of the caller's scan to a ReportStream feeding that writer. The status is the first
 * failing condition in a fixed order, and the writer is finished only when none fails.
 */
#include "report/export.h"

#include <memory>
#include <utility>

#include "marrow/small_text.h"
#include "ostrevan/fernhook_protocol.h"
#include "report/backup.h"
#include "report/companion.h"
#include "report/contacts.h"
#include "report/report_stream.h"

namespace ostrevan::report {
namespace {

namespace fs = std::filesystem;

// The backup folder without a trailing separator (the writers' form), and with one (the form the
// description reader and the backend's scan command take).
fs::path WithoutSeparator(const fs::path& folder) {
  fs::path clean = folder.lexically_normal();
  // "/a/b/" normalizes to a path with an empty filename and becomes "/a/b"; "/" has no relative
  // part and stays as it is.
  if (clean.has_relative_path() && clean.filename().empty()) {
    clean = clean.parent_path();
  }
  return clean;
}

std::string WithSeparator(const fs::path& folder) {
  return folder.empty() ? std::string("/") : BASWithTrailingSeparator(folder.string());
}

}  // namespace

ExportResult ExportBackup(const ExportOptions& options, const ExportCalls& calls) {
  ExportResult result;
  const bool html = options.format == ExportFormat::kHtml;
  const fs::path backupDir = WithoutSeparator(options.backupDir);
  const std::string dirText = WithSeparator(backupDir);
  BackupDescription description;
  if (!ReadBackupDescription(dirText, &description)) {
    result.status = ExportStatus::kNoDescription;
    return result;
  }
  result.deviceId = description.deviceId;
  const std::string databasePath = dirText + BackupDatabaseRelativePath(description.deviceId);
  if (calls.checkDatabase && !calls.checkDatabase(description, databasePath)) {
    result.status = ExportStatus::kRefused;
    return result;
  }
  const std::string contactsPath =
      databasePath.substr(0, databasePath.rfind('/') + 1) + kContactsCompanionDecrypted;
  std::string contactsProblem;
  const ContactBook contacts = ContactBook::Load(contactsPath, &contactsProblem);
  // A contacts problem is only reported; the export goes on with whatever the book loaded.
  if (!contactsProblem.empty() && calls.contactsProblem) {
    calls.contactsProblem(contactsProblem);
  }
  ReportTarget target;
  target.out = options.out.empty() ? backupDir / (html ? "report" : "report.json") : options.out;
  target.backupDir = backupDir;
  target.deviceId = description.deviceId;
  target.device = &description.device;
  target.messageDatabase = databasePath;
  target.contacts = &contacts;
  target.language = options.language;
  target.timeZone = options.timeZone.empty() ? CurrentTimeZoneName() : options.timeZone;
  target.copyMedia = options.copyMedia;
  result.out = target.out;
  // description and contacts are declared before writer and stream, so the pointers in target
  // outlive both.
  std::unique_ptr<ReportWriter> writer =
      html ? MakeHtmlReportWriter(target) : MakeJsonReportWriter(target);
  if (!writer->Begin(&result.error)) {
    result.status = ExportStatus::kWriteFailed;
    return result;
  }
  ReportStream stream(writer.get(), calls.progress);
  if (options.chatJid.has_value()) {
    stream.OnlyChat(*options.chatJid);
  }
  const ScanRun run =
      calls.scan(dirText, [&stream](std::string_view payload) { stream.Take(payload); });
  // Counts are copied before the status is chosen, so a failed export still reports how far it
  // got.
  result.chats = stream.chats();
  result.messages = stream.messages();
  result.mediaItems = stream.mediaItems();
  // First match wins: a scan that did not run, got no answer or was stopped outranks what the
  // stream saw. Finish runs only when every earlier test passed.
  if (!run.ran) {
    result.status = ExportStatus::kRefused;
  } else if (run.answers == 0) {
    result.status = ExportStatus::kNoAnswer;
  } else if (run.stopped) {
    result.status = ExportStatus::kStopped;
  } else if (stream.replyStatus() != fernhook::kStatusSuccess) {
    result.status = ExportStatus::kBackendFailed;
    result.backendErrorCode = stream.replyErrorCode();
  } else if (!stream.databaseRead()) {
    result.status = ExportStatus::kDatabaseNotRead;
  } else if (!stream.error().empty()) {
    result.status = ExportStatus::kWriteFailed;
    result.error = stream.error();
  } else if (!stream.streamComplete()) {
    result.status = ExportStatus::kIncomplete;
  } else if (stream.chatMissing()) {
    result.status = ExportStatus::kChatMissing;
  } else if (!writer->Finish(&result.error)) {
    result.status = ExportStatus::kWriteFailed;
  } else {
    result.status = ExportStatus::kWritten;
    // An HTML report is a folder entered through index.html; a JSON report is the out file itself.
    result.report = html ? target.out / "index.html" : target.out;
  }
  return result;
}

}  // namespace ostrevan::report
