// Collecting the system information: os-release, the kernel release and /proc/meminfo.
#include <sys/utsname.h>

#include <fstream>
#include <iterator>
#include <string>

#include "marrow/system_info.h"
#include "marrow/utility_sys.h"

namespace {

// The whole file, or "" when it cannot be read. Both files read here are small.
std::string ReadSmallFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

BASSystemInfo BASUtilitySys::GetSystemInfo() {
  // os-release(5): /etc/os-release, else the vendor's copy in /usr/lib.
  std::string osRelease = ReadSmallFile("/etc/os-release");
  if (osRelease.empty())
    osRelease = ReadSmallFile("/usr/lib/os-release");
  std::string kernelRelease;
  struct utsname names;
  if (::uname(&names) == 0)
    kernelRelease = names.release;

  BASSystemInfo info;
  info.system = BASSystemInfo::SystemText(BASSystemInfo::PrettyNameOf(osRelease), kernelRelease);
  BASSystemInfo::ReadMemInfo(ReadSmallFile("/proc/meminfo"), &info.freeMemBytes,
                             &info.totalMemBytes);
  return info;
}
