// Whether an adb run reached the phone, judged from adb's exit status and its own messages.
//
// adb's exit status alone does not say: with the shell protocol it passes on the phone
// command's status (a grep that finds nothing exits 1 and is still an answer), and a pull of a
// missing remote file fails with an answer the requester judges itself. What marks adb's own
// failure to reach the phone is the error text adb prints before anything reaches the phone
// (device not found, offline, unauthorized, no permissions, no daemon) or when the transport
// breaks off (closed, protocol fault). All functions here are pure and safe from any thread.
#ifndef ANDROID_BRIDGE_ADB_OUTCOME_H_
#define ANDROID_BRIDGE_ADB_OUTCOME_H_

#include <string>
#include <string_view>

#include "marrow/process.h"

namespace android_bridge {

enum class AdbReach {
  kReached = 1,     // the command reached the phone; the output is its answer
  kNotReached = 2,  // adb did not start, did not finish, or could not reach the phone
};

// Classifies one finished `adb -s SERIAL ...` run whose output was captured merged.
// Not reached: adb could not be started; it was killed (signal, time limit, stop request); or
// it exited non-zero and the first or the last non-empty line of its output (after the server
// start notices, see SkipServerNotices) is one of adb's own transport failures. Everything
// else, whatever the exit status, reached the phone.
AdbReach ClassifyAdbRun(const BASProcessResult& run);

// The output without the notices adb prints at its very beginning when it starts (or restarts)
// its server ("* daemon not running; starting now at tcp:5037", "* daemon started
// successfully", "adb server version (40) doesn't match this client (41); killing..."). They
// belong to adb, not to the command, and would otherwise read as part of the phone's answer.
std::string_view SkipServerNotices(std::string_view output);

// True when `line` is one of adb's own messages saying it could not reach the phone.
bool IsTransportFailureLine(std::string_view line);

}  // namespace android_bridge

#endif  // ANDROID_BRIDGE_ADB_OUTCOME_H_
