#include "phone_bridge.h"

#include "answer_text.h"
#include "display_name.h"
#include "marrow/command_line.h"
#include "marrow/process.h"
#include "marrow/small_text.h"
#include "marrow/task.h"
#include "pull_watch.h"
#include "server_pull.h"

namespace android_bridge {
namespace {

// Why a run did not reach the phone, in words for a person reading a log. `stopReason` says why
// the run was ended when it was stopped.
std::string NotReachedReason(const BASProcessResult& run, const std::string& stopReason) {
  if (!run.started)
    return run.error;
  if (run.timedOut)
    return "adb did not finish in time";
  if (run.stopped)
    return stopReason;
  if (run.termSignal != 0)
    return "adb ended by signal " + std::to_string(run.termSignal);
  return std::string(SkipServerNotices(run.output));
}

// The value of one property, or empty when the phone could not give it; `answer` tells whether
// the phone was reached at all.
std::string QueryProperty(const std::string& adbProgram, const std::string& serial,
                          const std::string& name, AdbAnswer* answer) {
  *answer = RunAdb(BuildAdbArgv(adbProgram, serial, "shell \"getprop " + name + "\""));
  if (answer->reach != AdbReach::kReached || answer->exitCode != 0)
    return std::string();
  return std::string(TrimSpace(answer->text));
}

// The answer of the adb server's own protocol to a plain "pull REMOTE LOCAL" (no options, one
// remote path), or nullopt when the adb program answers the argv.
std::optional<AdbAnswer> AnswerThroughServer(const std::string& serial,
                                             const std::vector<std::string>& adbArgv) {
  // argv[0..2] are the program, "-s" and the serial.
  if (adbArgv.size() != 6 || adbArgv[3] != "pull")
    return std::nullopt;
  for (size_t i = 4; i < adbArgv.size(); ++i) {
    if (adbArgv[i].empty() || adbArgv[i][0] == '-')
      return std::nullopt;
  }
  return PullThroughServer(serial, adbArgv[4], adbArgv[5]);
}

}  // namespace

std::vector<std::string> BuildAdbArgv(const std::string& adbProgram, const std::string& serial,
                                      const std::string& argumentText) {
  std::vector<std::string> argv = {adbProgram, "-s", serial};
  std::vector<std::string> arguments = BASCommandLine::Split(argumentText);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

int64_t AdbTimeoutMs(const std::vector<std::string>& adbArgv) {
  // argv[0..2] are the program, "-s" and the serial; the adb command follows.
  if (adbArgv.size() > 3 && (adbArgv[3] == "pull" || adbArgv[3] == "push"))
    return 0;
  return kAdbCommandTimeoutMs;
}

AdbAnswer RunAdb(const std::vector<std::string>& adbArgv) {
  BASProcessOptions options;
  options.outputMode = BASProcessOutput::kMerged;
  options.timeoutMs = AdbTimeoutMs(adbArgv);
  // A command runs for the task of the thread that asked (the backend sets it), and ends when
  // that task is stopped: adb itself would wait for a silent phone long after the person gave up.
  // A pull also ends once its destination stops growing.
  std::optional<PullWatch> watch;
  if (std::optional<std::filesystem::path> destination = PullDestination(adbArgv))
    watch.emplace(*destination, PullStallLimit(), PullWatch::Clock::now());
  std::string stopReason;
  options.shouldStop = [&watch, &stopReason] {
    if (DhTaskScope::StopRequested()) {
      stopReason = "adb was ended because the task was asked to stop";
      return true;
    }
    if (watch && watch->Stalled(PullWatch::Clock::now())) {
      stopReason = "the pull was ended: nothing arrived from the phone for " +
                   std::to_string(watch->stallLimit().count() / 1000) + " s";
      return true;
    }
    return false;
  };
  BASProcessResult run = BASProcess::Run(adbArgv, options);

  AdbAnswer answer;
  answer.reach = ClassifyAdbRun(run);
  answer.exitCode = run.exitCode;
  if (answer.reach == AdbReach::kReached)
    answer.text = std::string(SkipServerNotices(run.output));
  else
    answer.text = NotReachedReason(run, stopReason);
  return answer;
}

int64_t AnswerAdbCommand(PhoneAdbRequest* request, const std::string& adbProgram) {
  std::string serial = ReadText(request->serial);
  std::vector<std::string> argv = BuildAdbArgv(adbProgram, serial, ReadText(request->argument));
  // An empty serial would let adb pick whichever phone is attached; no arguments would only
  // print adb's help. Neither is a question to a phone.
  if (serial.empty() || argv.size() <= 3) {
    StoreAnswer(&request->argument, serial.empty() ? "no phone serial" : "no adb command");
    return 0;
  }
  std::optional<AdbAnswer> direct = AnswerThroughServer(serial, argv);
  AdbAnswer answer = direct ? std::move(*direct) : RunAdb(argv);
  StoreAnswer(&request->argument, answer.text);
  return answer.reach == AdbReach::kReached ? 1 : 0;
}

int64_t AnswerDisplayName(PhoneAdbRequest* request, const std::string& adbProgram) {
  std::string serial = ReadText(request->serial);
  if (serial.empty()) {
    StoreAnswer(&request->argument, "no phone serial");
    return 0;
  }
  AdbAnswer answer;
  std::string brand = QueryProperty(adbProgram, serial, "ro.product.brand", &answer);
  if (answer.reach != AdbReach::kReached) {
    StoreAnswer(&request->argument, answer.text);
    return 0;
  }
  // The phone answered once; should it vanish now, the brand (or the serial) still names it.
  std::string model = QueryProperty(adbProgram, serial, "ro.product.model", &answer);
  StoreAnswer(&request->argument, ComposeDisplayName(brand, model, serial));
  return 1;
}

int64_t AnswerExecProgram(PhoneExecRequest* request) {
  std::vector<std::string> argv = BASCommandLine::Split(ReadText(request->commandLine));
  if (argv.empty()) {
    StoreAnswer(&request->commandLine, "empty command line");
    return 0;
  }
  BASProcessOptions options;
  options.outputMode =
      request->captureOutput != 0 ? BASProcessOutput::kMerged : BASProcessOutput::kDiscard;
  options.timeoutMs = 0;  // a decrypter or OCR run takes as long as it takes
  // ... unless the task it runs for is stopped; the decrypter writes beside its output and
  // renames, so ending it leaves the earlier file as it was.
  options.shouldStop = [] { return DhTaskScope::StopRequested(); };
  // The way a secret reaches the program: unlike its arguments and environment, its standard
  // input is seen by nobody else.
  options.standardInput = ReadText(request->standardInput);
  BASProcessResult run = BASProcess::Run(argv, options);
  BASWipeText(&options.standardInput);
  if (!run.started) {
    StoreAnswer(&request->commandLine, run.error);
    return 0;
  }
  StoreAnswer(&request->commandLine, run.output);
  return 1;
}

}  // namespace android_bridge
