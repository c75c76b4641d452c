// A test plug-in for the desktop host's update cases: loaded by the test's own manifest, it
// lets the update library fetch plain HTTP from 127.0.0.1 (the test's feed server) in this
// process. The shipped host never allows that; only a product tree that names this plug-in
// does. It has no window and answers no command.
#include "freshet/freshet.h"
#include "ostrevan/module_abi.h"

namespace {

void Receive(CommandMessage*) {}

}  // namespace

extern "C" OSTREVAN_MODULE_EXPORT void RegisterModule(PluginRegistration* registration) {
  if (registration == nullptr)
    return;
  registration->receiveEntry = &Receive;
  LUTestAllowLoopbackHttp(1);
}
