// SIGPIPE ignored once for the whole process: a peer that goes away (a closed socket, a child
// that stops reading) must show up as EPIPE where we write, not end the program. SIGXFSZ the
// same way, for a file that outgrows the file-size limit: EFBIG where it is written.
#include <signal.h>

#include <mutex>

#include "marrow/utility_sys.h"

namespace {

void Ignore(int signalNumber) {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void BASUtilitySys::IgnoreBrokenPipe() {
  static std::once_flag once;
  std::call_once(once, [] { Ignore(SIGPIPE); });
}

void BASUtilitySys::IgnoreFileSizeLimitSignal() {
  static std::once_flag once;
  std::call_once(once, [] { Ignore(SIGXFSZ); });
}
