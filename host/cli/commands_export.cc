// ostrevan-cli export: a backup's chats as an offline HTML report or one JSON document. The
// input is the backend's chat export stream (the scan command), fed envelope by envelope to the
// report library (report/export.h); the message database is looked at for its layout, so that the
// report comes with what it leaves out and why, and read read-only for what the stream does not
// carry.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "backup_database.h"
#include "commands.h"
#include "progress.h"
#include "report/export.h"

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
  report::ReportLanguage language = report::ReportLanguage::kEnglish;
  if (const auto code = args.Value("--language");
      code.has_value() && !report::ParseReportLanguage(*code, &language)) {
    return UsageError("export", "--language must be en or zh");
  }
  // Before the host starts: the backend's local times follow the same zone.
  if (const auto zone = args.Value("--time-zone");
      zone.has_value() && !report::UseTimeZone(*zone)) {
    return UsageError(
        "export", "unknown time zone '" + *zone + "' (give a name such as Europe/London or UTC)");
  }
  const bool html = format == "html";
  const std::string backupDir = AbsoluteFolder(dir);
  report::ExportOptions options;
  options.backupDir = CleanPath(backupDir);
  options.format = html ? report::ExportFormat::kHtml : report::ExportFormat::kJson;
  options.out = CleanPath(out.value_or(backupDir + (html ? "report" : "report.json")));
  options.language = language;
  options.copyMedia = args.Has("--copy-media");
  options.chatJid = chat;

  std::string databaseName;
  DatabaseCheck check;
  CliHost host;
  ProgressBar progress(true);
  report::ExportCalls calls;
  calls.checkDatabase = [&](const BackupDescription& description, const std::string& path) {
    databaseName = "the message database of the backup in " + backupDir + " (" +
                   BackupDatabaseRelativePath(description.deviceId) + ")";
    check = CheckMessageDatabase(path);
    if (check.state != DatabaseState::kReadable) {
      PrintError(databaseName + " " + DatabaseProblem(check));
      return false;
    }
    return true;
  };
  calls.contactsProblem = [](const std::string& problem) {
    PrintError("warning: no contact names (" + problem + "); the report shows phone numbers");
  };
  calls.progress = [&progress](const char* what, int64_t done, int64_t total) {
    progress.Show(what, done, total);
  };
  calls.scan = [&](const std::string& scanDir, const report::ScanAnswer& take) {
    report::ScanRun run;
    if (!StartHost(args, &host)) {
      run.ran = false;
      return run;
    }
    progress.Show("reading the message database", 0, 0);
    const RequestResult result =
        RunRequest(fernhook::kCommandDoScanEncryptBackup, JsonParams({{"backupDir", scanDir}}),
                   true, [&take](std::string_view payload) { take(payload); });
    progress.Clear();
    run.answers = result.answers;
    run.stopped = result.stopRequested;
    return run;
  };
  const report::ExportResult result = report::ExportBackup(options, calls);
  switch (result.status) {
    case report::ExportStatus::kWritten:
      break;
    case report::ExportStatus::kNoDescription:
      PrintError(kNoDescription + backupDir);
      return kExitFailure;
    case report::ExportStatus::kRefused:
      return kExitFailure;
    case report::ExportStatus::kWriteFailed:
      PrintError(result.error);
      return kExitFailure;
    case report::ExportStatus::kNoAnswer:
      PrintError("no answer to the scan command: " + NoAnswerReason());
      return kExitFailure;
    case report::ExportStatus::kStopped:
      PrintError("stopped; nothing was written");
      return kExitFailure;
    case report::ExportStatus::kBackendFailed:
      PrintError("the backend could not read the backup in " + backupDir + " (error code " +
                 std::to_string(result.backendErrorCode) + ")");
      return kExitFailure;
    case report::ExportStatus::kDatabaseNotRead:
      PrintError(databaseName + " could not be opened");
      return kExitFailure;
    case report::ExportStatus::kIncomplete:
      PrintError("the backend's chat export ended early; nothing was written");
      return kExitFailure;
    case report::ExportStatus::kChatMissing:
      PrintError("the backup in " + backupDir + " has no chat with the jid '" + *chat +
                 "' ('ostrevan-cli scan --dir DIR --json' lists the chats); nothing was written");
      return kExitFailure;
  }
  PrintDatabaseNotices(check);
  std::printf("%" PRId64 " chats, %" PRId64 " messages, %" PRId64 " media items\n", result.chats,
              result.messages, result.mediaItems);
  std::printf("Report: %s\n", result.report.c_str());
  std::fflush(stdout);
  return kExitSuccess;
}

}  // namespace ostrevan::cli
