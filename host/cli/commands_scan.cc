// ostrevan-cli scan: reads a decrypted message database through the backend and sums up what it
// holds, or prints the backend's answer stream. The database's layout is looked at first, so that
// the counts come with what they leave out and why.
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>

#include "backup_database.h"
#include "commands.h"
#include "progress.h"

namespace ostrevan::cli {
namespace {

// Envelope types of the answer stream: media items first, then chats.

struct ScanSummary {
  bool mediaCounted = false;  // the media phase began: the database was read
  int64_t media = 0;
  int64_t chats = 0;
  int64_t chatsSeen = 0;
  int64_t messages = 0;
};

int64_t CountOf(const rapidjson::Value* result) {
  if (result == nullptr || !result->IsObject()) {
    return 0;
  }
  const auto count = result->FindMember("count");
  return count != result->MemberEnd() && count->value.IsInt64() ? count->value.GetInt64() : 0;
}

void Take(const Answer& answer, ScanSummary* summary, ProgressBar* progress) {
  if (answer.IsStatusReply()) {
    return;
  }
  const int stage = answer.Int("stage");
  const int type = answer.Int("type");
  const rapidjson::Value* result = answer.Member("result");
  if (type == fernhook::kTypeMedia && stage == 1) {
    summary->mediaCounted = true;
    summary->media = CountOf(result);
    progress->Show("reading media items", 0, 0);
  } else if (type == fernhook::kTypeChat && stage == 1) {
    summary->chats = CountOf(result);
  } else if (type == fernhook::kTypeChat && stage == 2 && result != nullptr && result->IsObject()) {
    ++summary->chatsSeen;
    const auto count = result->FindMember("message_count");
    if (count != result->MemberEnd() && count->value.IsInt64()) {
      summary->messages += count->value.GetInt64();
    }
    progress->Show("reading chats", summary->chatsSeen, summary->chats);
  }
}

}  // namespace

int RunScan(const ParsedArgs& args) {
  const std::string dir = args.Value("--dir").value_or("");
  const auto db = args.Value("--db");
  if (dir.empty()) {
    return UsageError("scan", "needs --dir DIR (the backup folder)");
  }
  if (db.has_value() && db->empty()) {
    return UsageError("scan", "--db needs a database file");
  }
  if (!args.positionals.empty()) {
    return UsageError("scan", "unexpected argument '" + args.positionals[0] + "'");
  }
  const bool json = args.Has("--json");
  const std::string backupDir = AbsoluteFolder(dir);
  const std::string params =
      db ? JsonParams({{"backupDir", backupDir}, {"dbPath", AbsoluteFile(*db)}})
         : JsonParams({{"backupDir", backupDir}});
  // The database the backend reads: the one given, or the one the backup's description names.
  // The answer stream of --json is the backend's, whatever the backup holds, with what the look
  // at the database finds said beside it; without --json, a backup without a usable description
  // or a database that cannot be read is an error before the backend is asked.
  std::string databaseName;
  std::optional<DatabaseCheck> check;
  if (db) {
    databaseName = "the message database " + AbsoluteFile(*db);
    check = CheckMessageDatabase(AbsoluteFile(*db));
  } else if (BackupDescription description; ReadBackupDescription(backupDir, &description)) {
    const std::string relative = BackupDatabaseRelativePath(description.deviceId);
    databaseName = "the message database of the backup in " + backupDir + " (" + relative + ")";
    check = CheckMessageDatabase(backupDir + relative);
  } else if (!json) {
    PrintError(kNoDescription + backupDir + "; give the database with --db FILE");
    return kExitFailure;
  }
  if (!json && check->state != DatabaseState::kReadable) {
    PrintError(databaseName + " " + DatabaseProblem(*check));
    return kExitFailure;
  }
  CliHost host;
  if (!StartHost(args, &host)) {
    return kExitFailure;
  }

  ProgressBar progress(!json);
  progress.Show("reading the message database", 0, 0);
  ScanSummary summary;
  std::string lastReply;
  int lastStatus = -1;
  const RequestResult result = RunRequest(fernhook::kCommandDoScanEncryptBackup, params, true,
                                          [&](std::string_view payload) {
                                            if (json) {
                                              PrintLine(payload);
                                            }
                                            Answer answer;
                                            ParseAnswer(payload, &answer);
                                            lastStatus = answer.Int("status");
                                            if (answer.IsStatusReply()) {
                                              lastReply.assign(payload);
                                            } else if (!json) {
                                              Take(answer, &summary, &progress);
                                            }
                                          });
  progress.Clear();
  std::fflush(stdout);
  if (result.answers == 0) {
    PrintError("no answer to the scan command: " + NoAnswerReason());
    return kExitFailure;
  }
  Answer reply;
  ParseAnswer(lastReply, &reply);
  if (lastStatus != kStatusSuccess) {
    if (reply.Int("error_code") == 1) {
      PrintError(kNoDescription + backupDir + "; give the database with --db FILE");
    } else {
      PrintError("the scan failed (error code " + std::to_string(reply.Int("error_code")) + ")");
    }
    return kExitFailure;
  }
  if (json) {
    if (check && check->state != DatabaseState::kReadable) {
      PrintError("warning: " + databaseName + " " + DatabaseProblem(*check));
    } else if (check) {
      PrintDatabaseNotices(*check);
    }
    return kExitSuccess;
  }
  if (!summary.mediaCounted) {
    PrintError(databaseName + " could not be opened");
    return kExitFailure;
  }
  std::printf("Media items: %" PRId64 "\nChats:       %" PRId64 "\nMessages:    %" PRId64 "\n",
              summary.media, summary.chats, summary.messages);
  std::fflush(stdout);
  PrintDatabaseNotices(*check);
  return kExitSuccess;
}

}  // namespace ostrevan::cli
