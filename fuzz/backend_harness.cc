/*
 * Runs a backend command in process and checks what comes back. LoadBackend registers
 * StandInReceive as the host's receiver and loads the module once. RunBackendCommand then points
 * gSession at a fresh Session, sends the command under a registered task, and clears gSession when
 * the send returns. While it is set, StandInReceive answers each adb or exec request from the
 * script, checking its local write paths first, and checks and records each result. The checks
 * across the whole run, such as the answer shape, the task's state and the balance of answer
 * blocks, come after the send.
 */
#include "backend_harness.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "fuzz_support.h"
#include "marrow/command_line.h"
#include "marrow/task.h"
#include "marrow/utility_app.h"
#include "marrow/utility_string.h"
#include "ostrevan/command_bus.h"
#include "ostrevan/fernhook_protocol.h"
#include "ostrevan/module_abi.h"
#include "ostrevan/phone_requests.h"
#include "ostrevan/plugin_loader.h"

namespace fuzz {

// Purely lexical, with no links resolved. For example, "/r/a/../b" against "/r/a" normalises to
// "/r/b", whose relative form "../b" starts with "..", so the result is false. A relative path, an
// empty root or an empty relative form also gives false.
bool IsInside(const std::filesystem::path& path, const std::filesystem::path& root) {
  if (root.empty() || !path.is_absolute())
    return false;
  const std::filesystem::path normal = path.lexically_normal();
  const std::filesystem::path base = root.lexically_normal();
  auto relative = normal.lexically_relative(base);
  return !relative.empty() && *relative.begin() != "..";
}

namespace {

// The run in progress; the bus delivers on the sending thread, one command at a time.
struct Session {
  // Points at the caller's CommandRun, and only while RunBackendCommand runs.
  const CommandRun* run = nullptr;
  // Index of the next script section to play; it advances even for 'N' answers.
  size_t nextAnswer = 0;
  // These two counters must be equal at the end: each block from WriteRecord must come back
  // through ReleaseBlock.
  int handedOut = 0;
  int released = 0;
  CommandOutcome outcome;
};
// Null outside a run, so StandInReceive ignores stray messages and ReleaseBlock counts nothing.
Session* gSession = nullptr;

// Installed as the record's release function, so the backend frees answer blocks through it.
void ReleaseBlock(char* text) {
  if (gSession != nullptr)
    ++gSession->released;
  std::free(text);
}

std::string ReadRecord(const TextRecord& record) {
  if (record.text == nullptr)
    return std::string();
  return std::string(record.text, static_cast<size_t>(record.length));
}

// Frees any earlier block through its own release function before replacing it. The new block is a
// malloc'd copy with a trailing NUL that `length` excludes, so an empty answer is a one-byte
// block. Needs gSession set.
void WriteRecord(TextRecord& record, std::string_view answer) {
  if (record.release != nullptr)
    record.release(record.text);
  char* block = static_cast<char*>(std::malloc(answer.size() + 1));
  if (block == nullptr)
    std::abort();
  std::memcpy(block, answer.data(), answer.size());
  block[answer.size()] = '\0';
  ++gSession->handedOut;
  record.text = block;
  record.length = answer.size();
  record.release = &ReleaseBlock;
}

// Checks that a local path the backend asked to have written lies inside the command's folder.
void CheckWritable(const std::string& path, const std::string& request) {
  // With an empty writeRoot, IsInside is false, so any write request aborts the run.
  FUZZ_CHECK(IsInside(std::filesystem::path(path), gSession->run->writeRoot),
             "the backend asks to write " + path + " outside " + gSession->run->writeRoot.string() +
                 " (request: " + request + ")");
}

// The local files an adb request or a command line would write, checked against the command's
// folder. Returns the file a 'D' answer writes ("" when the request writes none).
std::string FileWritten(const std::string& subCommand, const std::string& text) {
  // An adb request writes only for "pull src dst": the last argument is the destination. Any other
  // sub-command, display-name requests included, is taken as a program run.
  std::vector<std::string> args = BASCommandLine::Split(text);
  if (subCommand == fernhook::kRequestAdbCommand) {
    if (args.size() >= 3 && args[0] == "pull") {
      CheckWritable(args.back(), text);
      return args.back();
    }
    return std::string();
  }
  // A program run: every absolute path after the program may be read or written.
  for (size_t i = 1; i < args.size(); ++i) {
    if (!args[i].empty() && args[i][0] == '/')
      CheckWritable(args[i], text);
  }
  if (args.size() < 2)
    return std::string();
  const std::string& last = args.back();
  // For example, the line "ocr /w/shots/k.png /w/shots/k" yields "/w/shots/k.txt", while a last
  // argument "/w/db/m.db" is returned as is.
  if (last.size() > 3 && last.compare(last.size() - 3, 3, ".db") == 0)
    return last;
  return last + ".txt";
}

// Plays the next answer of the script into `record`. True when the request counts as answered.
bool Answer(const std::string& subCommand, const std::string& text, TextRecord& record) {
  const CommandRun& run = *gSession->run;
  // Runs before the script check, so write paths are checked even for requests that go unanswered.
  std::string written = FileWritten(subCommand, text);
  if (gSession->nextAnswer >= run.script.size())
    return false;
  std::string_view answer = run.script[gSession->nextAnswer++];
  // An empty section counts as 'N'.
  const char mode = answer.empty() ? 'N' : answer[0];
  std::string_view rest = answer.empty() ? answer : answer.substr(1);
  switch (mode) {
    case 'N':
      return false;
    case 'W':
      WriteRecord(record, rest);
      return false;
    case 'D':
      // adb pull answers a local file it cannot write (a device folder name longer than the
      // system allows, a folder in the way) with an error of its own, not the scripted text.
      if (!written.empty() && IsInside(written, run.writeRoot) && !TryWriteBytes(written, rest)) {
        WriteRecord(record, "adb: error: cannot create '" + written + "': cannot write\n");
        return true;
      }
      WriteRecord(record, rest);
      return true;
    default:
      WriteRecord(record, rest);
      return true;
  }
}

template <size_t N>
void CheckMemberOrder(const rapidjson::Value& object, const char* const (&names)[N],
                      const std::string& json) {
  // The count and the order must both match, and rapidjson keeps members in the order of the text.
  FUZZ_CHECK(object.MemberCount() == N, json);
  size_t i = 0;
  for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member, ++i)
    FUZZ_CHECK(std::strcmp(member->name.GetString(), names[i]) == 0, json);
}

void RecordResult(CommandMessage* message) {
  const CommandRun& run = *gSession->run;
  FUZZ_CHECK(message->payload != nullptr, "a result without payload");
  // The payload is taken as NUL-terminated JSON text.
  std::string json(static_cast<const char*>(message->payload));
  rapidjson::Document document;
  // Full precision: the writer's shortest form of a double reads back as the same double.
  document.Parse<rapidjson::kParseFullPrecisionFlag>(json.c_str());
  FUZZ_CHECK(!document.HasParseError() && document.IsObject(), json);
  FUZZ_CHECK(
      document.HasMember(fernhook::kMemberSubCommandType) &&
          document[fernhook::kMemberSubCommandType].IsString() &&
          std::strcmp(document[fernhook::kMemberSubCommandType].GetString(), run.command) == 0,
      json);
  FUZZ_CHECK(
      document.HasMember(fernhook::kMemberStatus) && document[fernhook::kMemberStatus].IsInt(),
      json);
  const int status = document[fernhook::kMemberStatus].GetInt();
  FUZZ_CHECK(status == fernhook::kStatusSuccess || status == fernhook::kStatusStage ||
                 status == fernhook::kStatusFailed,
             json);
  // The error-code member is what tells a status reply from a stage envelope. Only a status reply
  // must have payloadLength equal to its text length.
  const bool statusReply = document.HasMember(fernhook::kMemberErrorCode);
  if (statusReply) {
    CheckMemberOrder(document, fernhook::kStatusReplyMembers, json);
    FUZZ_CHECK(message->payloadLength == static_cast<int64_t>(json.size()), json);
  } else {
    CheckMemberOrder(document, fernhook::kStageEnvelopeMembers, json);
  }
  gSession->outcome.results.push_back(std::move(json));
  gSession->outcome.statusReplies.push_back(statusReply);
}

extern "C" void StandInReceive(CommandMessage* message) {
  if (gSession == nullptr || message->text == nullptr)
    return;
  const std::string subCommand = message->text;
  if (subCommand == fernhook::kSubSendResult) {
    RecordResult(message);
    return;
  }
  bool answered = false;
  if (subCommand == fernhook::kRequestAdbCommand || subCommand == fernhook::kRequestDisplayName) {
    auto* payload = static_cast<PhoneAdbRequest*>(message->payload);
    FUZZ_CHECK(payload != nullptr, subCommand);
    std::string argument = ReadRecord(payload->argument);
    // Recorded before answering, so the request list also holds requests the script leaves
    // unanswered.
    gSession->outcome.requests.push_back(subCommand + " " + argument);
    // The answer goes back into the same record that carried the argument.
    answered = Answer(subCommand, argument, payload->argument);
  } else if (subCommand == fernhook::kRequestExecProgram) {
    auto* payload = static_cast<PhoneExecRequest*>(message->payload);
    FUZZ_CHECK(payload != nullptr, subCommand);
    std::string commandLine = ReadRecord(payload->commandLine);
    gSession->outcome.requests.push_back(subCommand + " " + commandLine);
    answered = Answer(subCommand, commandLine, payload->commandLine);
  }
  // Sub-commands other than these three keep result 0.
  if (answered)
    message->result = 1;
}

// A task the backend can find: event > package > task, registered for the life of the object.
class RegisteredTask {
 public:
  // Registered under the application's task id so the backend can find the task. The destructor
  // unregisters it when RunBackendCommand returns, after the final checks. Copying is deleted so
  // the registration is undone only once.
  RegisteredTask() : task_(std::make_shared<DhTask>()) {
    task_->SetTaskId(BASUtilityApp::GetTaskId());
    event_ = DhTaskSchedular::Get()->RegisterLoneTask(task_);
  }
  ~RegisteredTask() { DhTaskSchedular::Get()->UnregisterTaskEvent(event_); }
  RegisteredTask(const RegisteredTask&) = delete;
  RegisteredTask& operator=(const RegisteredTask&) = delete;

  std::string Id() const { return task_->GetTaskId(); }
  int Status() const { return task_->status.load(); }

 private:
  std::shared_ptr<DhTask> task_;
  std::shared_ptr<DhTaskEvent> event_;
};

}  // namespace

void LoadBackend() {
  // The receiver is registered before the plugin loads. Later calls reuse the first outcome, so a
  // failed load aborts on every call.
  static const bool loaded = [] {
    ostrevan::RegisterHostCommand(fernhook::kCommandPluginReceive, &StandInReceive);
    return ostrevan::LoadPlugin(BASUtilityString::ToWide(FERNHOOK_MODULE_FOLDER)) != nullptr;
  }();
  FUZZ_CHECK(loaded, std::string("Fernhook does not load from ") + FERNHOOK_MODULE_FOLDER);
}

CommandOutcome RunBackendCommand(const CommandRun& run) {
  LoadBackend();
  Session session;
  session.run = &run;
  gSession = &session;
  RegisteredTask task;
  const std::string taskId = task.Id();
  // Must outlive the send: the module reads the payload through `data()`, and std::string keeps a
  // NUL after it.
  std::string params = run.params;  // the module reads it as NUL-terminated text

  CommandMessage message;
  // Zeroes every field not set below.
  std::memset(&message, 0, sizeof(message));
  message.command = run.command;
  message.taskId = taskId.c_str();
  message.payload = params.data();
  ostrevan::SendHostCommand(&message);
  // Cleared right after the send, so a block released later is not counted.
  gSession = nullptr;

  const std::vector<std::string>& results = session.outcome.results;
  const std::string all = [&] {
    std::string text = std::string(run.command) + " params: " + run.params;
    for (const std::string& result : results)
      text += "\n  " + result;
    return text;
  }();
  FUZZ_CHECK(!results.empty(), "no answer: " + all);
  const fernhook::CommandInfo* command = fernhook::FindCommand(run.command);
  FUZZ_CHECK(command != nullptr, all);
  if (command->answer == fernhook::AnswerShape::kStatusReply) {
    const std::vector<bool>& replies = session.outcome.statusReplies;
    // A status-reply command may send any stage envelopes, but exactly one status reply, and that
    // one last.
    FUZZ_CHECK(std::count(replies.begin(), replies.end(), true) == 1 && replies.back(), all);
  } else {
    FUZZ_CHECK(results.size() == 1, all);
  }
  FUZZ_CHECK(task.Status() == kDhTaskStatusDone, all);
  // A difference means an answer block the backend replaced or kept without releasing it.
  FUZZ_CHECK(session.handedOut == session.released,
             "answer blocks handed out " + std::to_string(session.handedOut) + ", released " +
                 std::to_string(session.released) + ": " + all);
  return session.outcome;
}

}  // namespace fuzz
