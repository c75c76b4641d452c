// ostrevan-cli export: a backup's chats as an offline HTML report or one JSON document. The
// input is the backend's chat export stream (the scan command), read here envelope by envelope;
// the message database itself is only looked at for its layout, so that the report comes with
// what it leaves out and why.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "backup_database.h"
#include "commands.h"
#include "progress.h"
#include "report.h"

namespace ostrevan::cli {
namespace {

namespace fs = std::filesystem;

constexpr int kStageCount = 1;
constexpr int kStageMediaMap = 2;
constexpr int kStageChat = 2;
constexpr int kStageMessages = 3;
constexpr int kStageChatEnd = 4;
constexpr int kStageFinal = 0;

// Follows the scan stream and hands its parts to the writer. Envelopes that do not fit the
// stream's order are ignored; the first writer failure stops all further writing.
class StreamReader {
 public:
  StreamReader(ReportWriter* writer, ProgressBar* progress)
      : writer_(writer), progress_(progress) {}

  void Take(std::string_view payload) {
    auto answer = std::make_unique<Answer>();
    ParseAnswer(payload, answer.get());
    if (answer->IsStatusReply()) {
      replyStatus_ = answer->Int("status");
      replyErrorCode_ = answer->Int("error_code");
      return;
    }
    if (!error_.empty()) {
      return;
    }
    const int stage = answer->Int("stage");
    const int type = answer->Int("type");
    const rapidjson::Value* result = answer->Member("result");
    static const rapidjson::Value kEmptyArray(rapidjson::kArrayType);
    static const rapidjson::Value kEmptyObject(rapidjson::kObjectType);
    if (type == fernhook::kTypeMedia && stage == kStageCount) {
      databaseRead_ = true;
      progress_->Show("reading media items", 0, 0);
    } else if (type == fernhook::kTypeMedia && stage == kStageMediaMap) {
      const rapidjson::Value& media =
          result != nullptr && result->IsObject() ? *result : kEmptyObject;
      mediaItems_ = media.MemberCount();
      Check(writer_->Media(media, &error_));
    } else if (type == fernhook::kTypeChat && stage == kStageCount &&
               answer->Int("stage_total") > 0) {
      chatTotal_ = result != nullptr ? IntMember(*result, "count", 0) : 0;
    } else if (type == fernhook::kTypeChat && stage == kStageChat) {
      chat_ = std::move(answer);
      messages_.reset();
    } else if (type == fernhook::kTypeChat && stage == kStageMessages && chat_ != nullptr) {
      messages_ = std::move(answer);
    } else if (type == fernhook::kTypeChat && stage == kStageChatEnd && chat_ != nullptr) {
      const rapidjson::Value* chat = chat_->Member("result");
      const rapidjson::Value* messages =
          messages_ != nullptr ? messages_->Member("result") : nullptr;
      if (messages == nullptr || !messages->IsArray()) {
        messages = &kEmptyArray;
      }
      messageCount_ += messages->Size();
      ++chatsWritten_;
      Check(writer_->Chat(chat != nullptr ? *chat : kEmptyObject, *messages, &error_));
      chat_.reset();
      messages_.reset();
      progress_->Show("writing chats", chatsWritten_, chatTotal_);
    } else if (stage == kStageFinal && answer->Int("status") == kStatusSuccess) {
      streamComplete_ = true;
    }
  }

  // The database was opened and read (the media phase began).
  bool databaseRead() const { return databaseRead_; }
  bool streamComplete() const { return streamComplete_; }
  int replyStatus() const { return replyStatus_; }
  int replyErrorCode() const { return replyErrorCode_; }
  const std::string& error() const { return error_; }
  int64_t chats() const { return chatsWritten_; }
  int64_t messages() const { return messageCount_; }
  int64_t mediaItems() const { return mediaItems_; }

 private:
  void Check(bool ok) {
    if (!ok && error_.empty()) {
      error_ = "writing the report failed";
    }
  }

  ReportWriter* writer_;
  ProgressBar* progress_;
  std::unique_ptr<Answer> chat_;      // the chat being received (stage 2)
  std::unique_ptr<Answer> messages_;  // its messages (stage 3), when it has any
  bool databaseRead_ = false;
  bool streamComplete_ = false;
  int replyStatus_ = -1;
  int replyErrorCode_ = -1;
  std::string error_;
  int64_t chatTotal_ = 0;
  int64_t chatsWritten_ = 0;
  int64_t messageCount_ = 0;
  int64_t mediaItems_ = 0;
};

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
  if (!args.positionals.empty()) {
    return UsageError("export", "unexpected argument '" + args.positionals[0] + "'");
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
  ReportTarget target;
  target.out = CleanPath(out.value_or(backupDir + (html ? "report" : "report.json")));
  target.backupDir = CleanPath(backupDir);
  target.deviceId = description.deviceId;
  target.device = &description.device;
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
  StreamReader reader(writer.get(), &progress);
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
