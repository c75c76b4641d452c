// The module boundary header compiled as C++; the test build also compiles this file with -m32.
#include "module_abi_layout_checks.h"
