// A module written in C++ that breaks the rule that no exception leaves an entry point: its
// RegisterModule throws. The loader must count it as one failed candidate and go on.
#include <stdexcept>

#include "ostrevan/module_abi.h"

extern "C" OSTREVAN_MODULE_EXPORT void RegisterModule(PluginRegistration* registration) {
  (void)registration;
  throw std::runtime_error("RegisterModule thrown on purpose");
}
