// SIGPIPE ignored once for the whole process: a peer that goes away (a closed socket, a child
// that stops reading) must show up as EPIPE where we write, not end the program.
#include <signal.h>

#include <mutex>

#include "marrow/utility_sys.h"

void BASUtilitySys::IgnoreBrokenPipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
  });
}
