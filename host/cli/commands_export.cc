// ostrevan-cli export: a backup's chats as an offline HTML report or one JSON document. The
// input is the backend's chat export stream (the scan command), fed envelope by envelope to the
// report (report_stream.h); the message database is looked at for its layout, so that the report
// comes with what it leaves out and why, and read read-only for what the stream does not carry.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "backup_database.h"
#include "commands.h"
#include "companion_decrypt.h"
#include "progress.h"
#include "report.h"
#include "report_data.h"
#include "report_stream.h"

namespace ostrevan::cli {
namespace {

namespace fs = std::filesystem;

// An absolute, normalised path without a trailing separator.
fs::path CleanPath(const std::string& path) {
  fs::path clean(AbsoluteFile(path));
  if (clean.has_relative_path() && clean.filename().empty()) {
    clean = clean.parent_path();
  }
  return clean;
}

}  // namespace

int RunExport(const ParsedArgs& args) {
  const std::string dir = args.Value("--dir").value_or("");
  const std::string format = args.Value("--format").value_or("html");
  const auto out = args.Value("--out");
  if (dir.empty()) {
    return UsageError("export", "needs --dir DIR (the backup folder)");
  }
  if (format != "html" && format != "json") {
    return UsageError("export", "--format must be html or json");
  }
  if (out.has_value() && out->empty()) {
    return UsageError("export", "--out needs a path");
  }
  const auto chat = args.Value("--chat");
  if (chat.has_value() && chat->empty()) {
    return UsageError("export", "--chat needs a chat's jid (as 'scan --json' lists it)");
  }
  if (!args.positionals.empty()) {
    return UsageError("export", "unexpected argument '" + args.positionals[0] + "'");
  }
  ReportLanguage language = ReportLanguage::kEnglish;
  if (const auto code = args.Value("--language");
      code.has_value() && !ParseReportLanguage(*code, &language)) {
    return UsageError("export", "--language must be en or zh");
  }
  // Before the host starts: the backend's local times follow the same zone.
  if (const auto zone = args.Value("--time-zone"); zone.has_value() && !UseTimeZone(*zone)) {
    return UsageError(
        "export", "unknown time zone '" + *zone + "' (give a name such as Europe/London or UTC)");
  }
  const bool html = format == "html";
  const std::string backupDir = AbsoluteFolder(dir);
  BackupDescription description;
  if (!ReadBackupDescription(backupDir, &description)) {
    PrintError(kNoDescription + backupDir);
    return kExitFailure;
  }
  const std::string databaseName = "the message database of the backup in " + backupDir + " (" +
                                   BackupDatabaseRelativePath(description.deviceId) + ")";
  const DatabaseCheck check =
      CheckMessageDatabase(backupDir + BackupDatabaseRelativePath(description.deviceId));
  if (check.state != DatabaseState::kReadable) {
    PrintError(databaseName + " " + DatabaseProblem(check));
    return kExitFailure;
  }
  const std::string databasePath = backupDir + BackupDatabaseRelativePath(description.deviceId);
  const std::string contactsPath =
      databasePath.substr(0, databasePath.rfind('/') + 1) + kContactsCompanionDecrypted;
  std::string contactsProblem;
  const ContactBook contacts = ContactBook::Load(contactsPath, &contactsProblem);
  if (!contactsProblem.empty()) {
    PrintError("warning: no contact names (" + contactsProblem +
               "); the report shows phone numbers");
  }
  ReportTarget target;
  target.out = CleanPath(out.value_or(backupDir + (html ? "report" : "report.json")));
  target.backupDir = CleanPath(backupDir);
  target.deviceId = description.deviceId;
  target.device = &description.device;
  target.messageDatabase = databasePath;
  target.contacts = &contacts;
  target.language = language;
  target.timeZone = CurrentTimeZoneName();
  target.copyMedia = args.Has("--copy-media");
  std::unique_ptr<ReportWriter> writer =
      html ? MakeHtmlReportWriter(target) : MakeJsonReportWriter(target);
  std::string error;
  if (!writer->Begin(&error)) {
    PrintError(error);
    return kExitFailure;
  }
  CliHost host;
  if (!StartHost(args, &host)) {
    return kExitFailure;
  }

  ProgressBar progress(true);
  progress.Show("reading the message database", 0, 0);
  ReportStream reader(writer.get(), [&progress](const char* what, int64_t done, int64_t total) {
    progress.Show(what, done, total);
  });
  if (chat.has_value()) {
    reader.OnlyChat(*chat);
  }
  const RequestResult result =
      RunRequest(fernhook::kCommandDoScanEncryptBackup, JsonParams({{"backupDir", backupDir}}),
                 true, [&reader](std::string_view payload) { reader.Take(payload); });
  progress.Clear();
  if (result.answers == 0) {
    PrintError("no answer to the scan command: " + NoAnswerReason());
    return kExitFailure;
  }
  if (result.stopRequested) {
    PrintError("stopped; nothing was written");
    return kExitFailure;
  }
  if (reader.replyStatus() != kStatusSuccess) {
    PrintError("the backend could not read the backup in " + backupDir + " (error code " +
               std::to_string(reader.replyErrorCode()) + ")");
    return kExitFailure;
  }
  if (!reader.databaseRead()) {
    PrintError(databaseName + " could not be opened");
    return kExitFailure;
  }
  if (!reader.error().empty()) {
    PrintError(reader.error());
    return kExitFailure;
  }
  if (!reader.streamComplete()) {
    PrintError("the backend's chat export ended early; nothing was written");
    return kExitFailure;
  }
  if (reader.chatMissing()) {
    PrintError("the backup in " + backupDir + " has no chat with the jid '" + *chat +
               "' ('ostrevan-cli scan --dir DIR --json' lists the chats); nothing was written");
    return kExitFailure;
  }
  if (!writer->Finish(&error)) {
    PrintError(error);
    return kExitFailure;
  }
  PrintDatabaseNotices(check);
  std::printf("%" PRId64 " chats, %" PRId64 " messages, %" PRId64 " media items\n", reader.chats(),
              reader.messages(), reader.mediaItems());
  std::printf("Report: %s\n", html ? (target.out / "index.html").c_str() : target.out.c_str());
  std::fflush(stdout);
  return kExitSuccess;
}

}  // namespace ostrevan::cli
