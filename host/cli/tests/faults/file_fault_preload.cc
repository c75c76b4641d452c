// Preloaded into ostrevan-cli and everything it starts (the decrypter, adb), this library arms
// the base library's file-replacement fault hook from the environment, so that a test can make
// one step of one file's replacement fail, or kill the process right there:
//
//   OSTREVAN_TEST_FILE_FAULT=STEP:NAME:ACTION[:NTH]
//
// STEP is open, write, sync or rename; NAME the target's file name ("Device.json"); ACTION an
// errno name (ENOSPC, EIO, EDQUOT) or "kill" (SIGKILL); NTH counts the times that step is asked
// for that name in this process (1 = the first, the default).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "marrow/file_replace.h"

namespace {

struct Fault {
  BASFileReplaceStep step = BASFileReplaceStep::kOpen;
  std::string name;
  int error = 0;  // 0: kill
  long nth = 1;
};

Fault g_fault;
std::atomic<long> g_seen{0};

bool ParseStep(const std::string& text, BASFileReplaceStep* step) {
  if (text == "open")
    *step = BASFileReplaceStep::kOpen;
  else if (text == "write")
    *step = BASFileReplaceStep::kWrite;
  else if (text == "sync")
    *step = BASFileReplaceStep::kSync;
  else if (text == "rename")
    *step = BASFileReplaceStep::kRename;
  else
    return false;
  return true;
}

int ParseError(const std::string& text) {
  if (text == "ENOSPC")
    return ENOSPC;
  if (text == "EIO")
    return EIO;
  if (text == "EDQUOT")
    return EDQUOT;
  return -1;
}

int Inject(BASFileReplaceStep step, const char* utf8Target) {
  const char* slash = std::strrchr(utf8Target, '/');
  const char* name = slash != nullptr ? slash + 1 : utf8Target;
  if (step != g_fault.step || g_fault.name != name)
    return 0;
  if (g_seen.fetch_add(1) + 1 != g_fault.nth)
    return 0;
  if (g_fault.error == 0)
    ::kill(::getpid(), SIGKILL);
  return g_fault.error;
}

// Runs while the library is loaded, after g_fault is initialised (same file, later).
bool ArmFromEnvironment() {
  const char* spec = std::getenv("OSTREVAN_TEST_FILE_FAULT");
  if (spec == nullptr || *spec == '\0')
    return false;
  std::string parts[4];
  int count = 0;
  for (const char* p = spec; *p != '\0' && count < 4; ++p) {
    if (*p == ':')
      ++count;
    else
      parts[count] += *p;
  }
  Fault fault;
  if (!ParseStep(parts[0], &fault.step) || parts[1].empty())
    return false;
  fault.name = parts[1];
  if (parts[2] != "kill") {
    fault.error = ParseError(parts[2]);
    if (fault.error < 0)
      return false;
  }
  if (!parts[3].empty())
    fault.nth = std::strtol(parts[3].c_str(), nullptr, 10);
  g_fault = fault;
  BASFileReplacer::SetFaultHookForTesting(&Inject);
  return true;
}

const bool g_armed = ArmFromEnvironment();

}  // namespace
