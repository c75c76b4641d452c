#include "adb_outcome.h"

#include <array>

namespace android_bridge {
namespace {

// Lines adb prints about its server before it runs the command.
constexpr std::array<std::string_view, 4> kServerNoticePrefixes = {
    "* daemon not running",
    "* daemon started successfully",
    "adb server version (",
    "adb server is out of date",
};

// adb's messages about its server that mean nothing was sent to any phone.
constexpr std::array<std::string_view, 4> kServerFailurePrefixes = {
    "* failed to start daemon",
    "* cannot start server",
    "* daemon still not running",
    "cannot connect to daemon",
};

// What follows "error: " (or "adb: error: ", possibly with "failed to get feature set: ") when
// adb could not talk to the phone at all or lost it. "device '...' not found" is checked apart.
constexpr std::array<std::string_view, 13> kTransportFailurePrefixes = {
    "device offline",
    "device unauthorized",
    "device still authorizing",
    "no devices/emulators found",
    "no devices found",
    "no emulators found",
    "insufficient permissions for device",
    "no permissions",
    "more than one device",
    "more than one emulator",
    "protocol fault",
    "cannot connect to daemon",
    "closed",
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool StartsWithAny(std::string_view text, const auto& prefixes) {
  for (std::string_view prefix : prefixes) {
    if (StartsWith(text, prefix))
      return true;
  }
  return false;
}

// Removes `prefix` from the front of `text` when it is there.
bool Consume(std::string_view* text, std::string_view prefix) {
  if (!StartsWith(*text, prefix))
    return false;
  text->remove_prefix(prefix.size());
  return true;
}

std::string_view WithoutCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  return line;
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::string_view FirstNonEmptyLine(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!IsBlank(line))
      return WithoutCarriageReturn(line);
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return {};
}

std::string_view LastNonEmptyLine(std::string_view text) {
  while (!text.empty()) {
    size_t start = text.rfind('\n');
    std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
    if (!IsBlank(line))
      return WithoutCarriageReturn(line);
    if (start == std::string_view::npos)
      break;
    text.remove_suffix(text.size() - start);
  }
  return {};
}

}  // namespace

std::string_view SkipServerNotices(std::string_view output) {
  while (StartsWithAny(output, kServerNoticePrefixes)) {
    size_t end = output.find('\n');
    if (end == std::string_view::npos)
      return {};
    output.remove_prefix(end + 1);
  }
  return output;
}

bool IsTransportFailureLine(std::string_view line) {
  if (StartsWithAny(line, kServerFailurePrefixes))
    return true;
  // Only adb's own error lines count: a phone command's output does not start with these.
  std::string_view rest = line;
  bool adbPrefix = Consume(&rest, "adb: ");
  bool errorPrefix = Consume(&rest, "error: ");
  if (!errorPrefix) {
    // Newer clients write "adb: failed to check server version: cannot connect to daemon".
    return adbPrefix && rest.find("cannot connect to daemon") != std::string_view::npos;
  }
  Consume(&rest, "failed to get feature set: ");
  if (StartsWith(rest, "device '") && rest.find("' not found") != std::string_view::npos)
    return true;
  return StartsWithAny(rest, kTransportFailurePrefixes);
}

AdbReach ClassifyAdbRun(const BASProcessResult& run) {
  if (!run.started || run.timedOut || run.stopped || run.termSignal != 0)
    return AdbReach::kNotReached;
  if (run.exitCode == 0)
    return AdbReach::kReached;
  std::string_view output = SkipServerNotices(run.output);
  if (IsTransportFailureLine(FirstNonEmptyLine(output)) ||
      IsTransportFailureLine(LastNonEmptyLine(output))) {
    return AdbReach::kNotReached;
  }
  return AdbReach::kReached;
}

}  // namespace android_bridge
