// What the program tells about the machine it runs on: the operating system's name and the
// physical memory, and the JSON text made of them (see BASUtilitySys::GetSystemInfo).
#ifndef MARROW_SYSTEM_INFO_H_
#define MARROW_SYSTEM_INFO_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "marrow/export.h"

struct MARROW_API BASSystemInfo {
  // The operating system: "<os-release PRETTY_NAME> (<kernel release>)", only the part that is
  // known when the other is not, "" when neither is (see SystemText).
  std::string system;
  // Physical memory available now and in total, in bytes; 0 when unknown.
  uint64_t freeMemBytes = 0;
  uint64_t totalMemBytes = 0;

  // The pure rules behind GetSystemInfo, safe from any thread.

  // The PRETTY_NAME value of an os-release text (shell-style KEY=value lines; the value may be
  // in double or single quotes, and inside double quotes a backslash escapes the next
  // character). The last assignment wins. "" when there is none.
  static std::string PrettyNameOf(std::string_view osRelease);
  // "<prettyName> (<kernelRelease>)" when both are known, the known one alone, else "".
  static std::string SystemText(const std::string& prettyName, const std::string& kernelRelease);
  // MemAvailable and MemTotal of a /proc/meminfo text, converted from its kB (KiB) to bytes;
  // a line that is missing or malformed leaves its figure 0.
  static void ReadMemInfo(std::string_view memInfo, uint64_t* availableBytes, uint64_t* totalBytes);
  // The system-information JSON text: an object with the members "Product", "Version",
  // "System" (strings) and "FreeMemSize", "TotalMemSize" (unsigned 64-bit numbers), in this
  // order, compact. Null texts count as "".
  static std::string ToJson(const char* product, const char* version, const BASSystemInfo& info);
};

#endif  // MARROW_SYSTEM_INFO_H_
