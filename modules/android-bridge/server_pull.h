// Pulls through the running adb server's own protocol instead of starting an adb client for
// each one: "host:transport:SERIAL", then the "sync:" service (adb_sync.h), over a connection
// to 127.0.0.1 at the server's port. One connection per phone is kept open between pulls and
// reused; a pull that finds it taken (another thread pulls from the same phone) opens one of its
// own for the time of the pull.
//
// The destination is written beside itself (a private temporary file, created exclusively) and
// renamed over it once the whole file has arrived, so a failed pull leaves what was there
// before. A pull ends, without an answer, when nothing arrives for the stall limit
// (PullStallLimit) or within a few tens of milliseconds when the task of the calling thread is
// asked to stop (DhTaskScope).
//
// The adb program stays in charge of everything else: it starts the server when none runs, and
// it answers whenever the server cannot be reached or refuses the phone (unknown, offline,
// unauthorized: its own wording then reaches the requester), and for what is not a plain file.
// Safe from any thread.
#ifndef ANDROID_BRIDGE_SERVER_PULL_H_
#define ANDROID_BRIDGE_SERVER_PULL_H_

#include <cstdint>
#include <optional>
#include <string>

#include "phone_bridge.h"

namespace android_bridge {

// The adb server's port as the adb program finds it: ANDROID_ADB_SERVER_PORT when it holds a
// port number, else 5037. 0 when ADB_SERVER_SOCKET names the server instead, or the variable
// holds no port: only the adb program reads those.
uint16_t AdbServerPort();

// The answer to "pull REMOTE LOCAL" for the phone `serial`, or nullopt when the adb program
// should answer it (nothing has been written then). Reached answers read as adb's own: "REMOTE: 1
// file pulled, 0 skipped. ... (N bytes in T s)", "adb: error: failed to stat remote object
// 'REMOTE': No such file or directory" (or "remote object 'REMOTE' does not exist" from an old
// phone), "adb: error: cannot write ...". Not reached: the stall, a stop, a phone that went away or
// broke the protocol, with the reason.
std::optional<AdbAnswer> PullThroughServer(const std::string& serial, const std::string& remote,
                                           const std::string& local);

// Closes the kept connections (for tests that replace the server on a port).
void CloseServerConnections();

}  // namespace android_bridge

#endif  // ANDROID_BRIDGE_SERVER_PULL_H_
