/* A library a test module depends on; it is found only when it lies beside the module. */
#include "ostrevan/module_abi.h"
#include "test_probe.h"

OSTREVAN_MODULE_EXPORT int TestDependencyValue(void) {
  return TEST_DEPENDENCY_VALUE;
}
