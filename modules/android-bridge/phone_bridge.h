// Answers to the three phone requests, by running the Android Debug Bridge client and other
// programs with BASProcess (argv, never a shell; output merged and complete; the environment
// inherited, so ANDROID_ADB_SERVER_PORT and PATH apply).
//
// Each Answer* function reads its record, runs what it asks for, writes the answer into the
// record by the ownership rule of ostrevan/phone_requests.h and returns the value for the
// message's `result`: 1 answered, 0 not answered. When not answered, the record holds the reason
// (adb's own message or why the program could not start) for diagnostics only. Safe to call
// from several threads at once. May throw std::bad_alloc.
#ifndef ANDROID_BRIDGE_PHONE_BRIDGE_H_
#define ANDROID_BRIDGE_PHONE_BRIDGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "adb_outcome.h"
#include "ostrevan/phone_requests.h"

namespace android_bridge {

// The adb client run when the host names none.
inline constexpr char kDefaultAdbProgram[] = "adb";
// Time limit of adb commands other than file transfers, which run as long as data keeps arriving
// (pull_watch.h). Every adb run also ends when the task of the requesting thread is asked to stop
// (DhTaskScope).
inline constexpr int64_t kAdbCommandTimeoutMs = 10 * 60 * 1000;

// `adbProgram -s serial` followed by the argument text split by the Windows command-line rules
// (BASCommandLine::Split): `shell "ls -l 'a b'"` gives the two arguments shell and ls -l 'a b'.
std::vector<std::string> BuildAdbArgv(const std::string& adbProgram, const std::string& serial,
                                      const std::string& argumentText);

// The time limit for an adb run of this argv (as BuildAdbArgv makes it): 0 (none) for pull and
// push, kAdbCommandTimeoutMs otherwise.
int64_t AdbTimeoutMs(const std::vector<std::string>& adbArgv);

// One finished adb run.
struct AdbAnswer {
  AdbReach reach = AdbReach::kNotReached;
  int exitCode = -1;  // adb's exit status (the phone command's, for shell on current phones)
  std::string text;   // reached: the output without adb's server notices; else the reason
};

// Runs an argv made by BuildAdbArgv and classifies the run (ClassifyAdbRun).
AdbAnswer RunAdb(const std::vector<std::string>& adbArgv);

// "LIBPLATFORM_DO_ADB_COMMAND": runs the argument text against the phone; the answer replaces
// `argument`. A plain "pull REMOTE LOCAL" goes through the adb server's own protocol
// (server_pull.h) and to the adb program only when that cannot answer it. Not answered for an
// empty serial or argument text.
int64_t AnswerAdbCommand(PhoneAdbRequest* request, const std::string& adbProgram);

// "LIBPLATFORM_GET_MOBILE_DISPLAY_NAME": the phone's brand and model (ComposeDisplayName), the
// serial when it has neither; replaces `argument`. Not answered when the phone cannot be reached.
int64_t AnswerDisplayName(PhoneAdbRequest* request, const std::string& adbProgram);

// "LIBPLATFORM_EXEC_PROGRAM_COMMAND": splits the command line (argv[0] is the program, searched
// in PATH when it has no separator), runs it without a time limit with `standardInput` written to
// its standard input (none when empty; the bridge's copy is wiped afterwards) and answers with
// its output (empty when `captureOutput` is 0). Answered whenever the program started, whatever its
// exit status; not answered when the line is empty or the program could not be started.
int64_t AnswerExecProgram(PhoneExecRequest* request);

}  // namespace android_bridge

#endif  // ANDROID_BRIDGE_PHONE_BRIDGE_H_
