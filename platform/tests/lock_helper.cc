// Test program for the instance lock: tries to take the lock named by its argument (in the
// runtime folder of its environment) and exits with the outcome's number (1 acquired, 2 held
// elsewhere, 3 unusable); the hold ends with the process.
#include "marrow/utility_sys.h"

int main(int argc, char** argv) {
  if (argc != 2)
    return 64;
  const BASInstanceLock lock = BASUtilitySys::AcquireInstanceLock(argv[1]);
  return static_cast<int>(lock.GetOutcome());
}
