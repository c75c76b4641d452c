/*
 * A plug-in module for the loader and bus tests, built in several variants:
 *   TEST_MODULE_NO_REGISTER       exports no RegisterModule
 *   TEST_MODULE_NO_RECEIVE_ENTRY  leaves its receive entry null
 *   TEST_MODULE_UNRESOLVED        references a symbol no library defines, so it fails to load
 *   TEST_MODULE_USE_DEPENDENCY    calls into a second library that lies beside it
 */
#include <string.h>

#include "ostrevan/module_abi.h"
#include "test_probe.h"

#ifdef TEST_MODULE_USE_DEPENDENCY
int TestDependencyValue(void);
#endif
#ifdef TEST_MODULE_UNRESOLVED
int TestSymbolThatNoLibraryDefines(void);
#endif

static PluginRegistration* g_registration;

static void Receive(CommandMessage* message) {
  const TestProbe* probe = (const TestProbe*)message->object;
  if (probe != NULL && probe->record != NULL) {
    probe->record(probe->context, g_registration->moduleHandle, message);
  }
  if (strcmp(message->command, TEST_COMMAND_RELAY) == 0 && message->text != NULL) {
    CommandMessage relayed;
    memset(&relayed, 0, sizeof relayed);
    relayed.command = message->text;
    relayed.object = message->object;
    relayed.sender = g_registration->moduleHandle;
    g_registration->sendEntry(&relayed);
  }
#ifdef TEST_MODULE_USE_DEPENDENCY
  if (strcmp(message->command, TEST_COMMAND_DEPENDENCY) == 0) {
    message->result = TestDependencyValue();
  }
#endif
}

#ifdef TEST_MODULE_NO_REGISTER
#define TEST_ENTRY_NAME RegisterModuleMisspelt
#else
#define TEST_ENTRY_NAME RegisterModule
#endif

OSTREVAN_MODULE_EXPORT void TEST_ENTRY_NAME(PluginRegistration* registration) {
  CommandMessage hello;
  g_registration = registration;
#ifndef TEST_MODULE_NO_RECEIVE_ENTRY
  registration->receiveEntry = Receive;
#else
  (void)Receive;
#endif
#ifdef TEST_MODULE_UNRESOLVED
  if (registration->reserved != 0) {
    TestSymbolThatNoLibraryDefines();
  }
#endif
  memset(&hello, 0, sizeof hello);
  hello.command = TEST_COMMAND_REGISTERED;
  hello.sender = registration->moduleHandle;
  registration->sendEntry(&hello);
}
