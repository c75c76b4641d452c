/*
 * How the test modules report to the tests. A test puts a TestProbe into a message's `object`;
 * every receive entry of a test module (and the tests' own host handlers) calls `record` with
 * its own module handle before doing anything else. Plain C: the modules are C.
 */
#ifndef OSTREVAN_CORE_TESTS_TEST_PROBE_H_
#define OSTREVAN_CORE_TESTS_TEST_PROBE_H_

#include "ostrevan/module_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TestProbe {
  void (*record)(void* context, ModuleHandle receiver, const CommandMessage* message);
  void* context;
} TestProbe;

/* Sent by every test module from inside RegisterModule, with its handle as `sender`. */
#define TEST_COMMAND_REGISTERED "TEST_MODULE_REGISTERED"
/* A test module receiving this sends a new message whose command is the received `text`, with
 * its own handle as sender, target 0 and the same `object`, from inside its receive entry. */
#define TEST_COMMAND_RELAY "TEST_RELAY"
/* The module built against the dependency library answers with `result` = kTestDependencyValue
 * taken from that library. */
#define TEST_COMMAND_DEPENDENCY "TEST_DEPENDENCY"
#define TEST_DEPENDENCY_VALUE 4711

#ifdef __cplusplus
}
#endif

#endif /* OSTREVAN_CORE_TESTS_TEST_PROBE_H_ */
