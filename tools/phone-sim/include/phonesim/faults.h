// The faults a simulated phone can play (phone.json "faults"), shared by phone-sim and the
// test fixture that writes phone.json.
#ifndef PHONE_SIM_FAULTS_H_
#define PHONE_SIM_FAULTS_H_

#include <cstdint>
#include <string>

namespace phonesim {

// How the phone goes away, for tests of what a backup does then (phone.json "faults"). Read
// when a request starts, so a test can switch a fault on between two requests.
struct PhoneFaults {
  // A pull (sync RECV) of a phone path ending in `pullPath` ("" = every pull) sends
  // `pullAfterBytes` bytes of the file, then does `pullAction`: kClose drops the whole
  // connection, as a pulled cable does; kStall keeps it open and sends nothing more.
  enum class PullAction { kNone, kClose, kStall };
  PullAction pullAction = PullAction::kNone;
  std::string pullPath;
  int64_t pullAfterBytes = 0;
  // Every request opened from now on is left without any answer (no OKAY, no CLSE), as by a
  // phone that hangs.
  bool silent = false;
  // A shell command holding this text ("" = none) is answered with a framed output packet whose
  // header announces more bytes than follow, and the stream is closed.
  std::string truncateShellOf;
};

}  // namespace phonesim

#endif  // PHONE_SIM_FAULTS_H_
