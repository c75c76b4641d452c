// What the host and its crash reporter agree on: the reporter's program name and arguments, and
// the host's attachment ("Crash.json", the system information at the time of the crash).
#ifndef OSTREVAN_CRASH_CRASH_REPORT_H_
#define OSTREVAN_CRASH_CRASH_REPORT_H_

#include <optional>
#include <string>
#include <vector>

namespace ostrevan::crash {

// The reporter's file name in the product's bin folder, beside the host.
inline constexpr char kReporterProgram[] = "ostrevan-crash-report";

// What the host hands its reporter, fixed at start-up.
struct ReporterArguments {
  std::string dumpPath;
  std::string logFolder;  // no trailing separator
  long pid = 0;           // the host's own
  int language = 0;       // language code of the catalogue the alert uses
  float scale = 1.0f;     // display scale of the alert
  bool quiet = false;     // set by the filter itself once shutdown began
};

// The argument list (after the program name), without "--quiet".
std::vector<std::string> ToArgumentList(const ReporterArguments& arguments);

// Reads what ToArgumentList wrote, plus a trailing "--quiet". Nothing when an option is
// missing, unknown, repeated or unreadable.
std::optional<ReporterArguments> ParseArgumentList(const std::vector<std::string>& list);

// Writes "<folder>Crash.json" (folder ending with the separator): the product's system
// information text, as the host logs it at start-up. Returns the path, or "" (logged) when the
// file could not be written.
std::string WriteCrashJson(const std::string& folder);

}  // namespace ostrevan::crash

#endif  // OSTREVAN_CRASH_CRASH_REPORT_H_
