#include "crash/crash_report.h"

#include <glog/logging.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string_view>

#include "marrow/system_info.h"
#include "marrow/utility_sys.h"
#include "ostrevan/product_identity.h"

namespace ostrevan::crash {
namespace {

constexpr char kDump[] = "--dump";
constexpr char kLogs[] = "--logs";
constexpr char kPid[] = "--pid";
constexpr char kLanguage[] = "--language";
constexpr char kScale[] = "--scale";
constexpr char kQuiet[] = "--quiet";

template <typename Number>
bool ReadNumber(const std::string& text, Number* value) {
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && last == end;
}

}  // namespace

std::vector<std::string> ToArgumentList(const ReporterArguments& arguments) {
  char scale[32];
  std::snprintf(scale, sizeof scale, "%g", static_cast<double>(arguments.scale));
  return {kDump,     arguments.dumpPath,
          kLogs,     arguments.logFolder,
          kPid,      std::to_string(arguments.pid),
          kLanguage, std::to_string(arguments.language),
          kScale,    scale};
}

std::optional<ReporterArguments> ParseArgumentList(const std::vector<std::string>& list) {
  ReporterArguments arguments;
  std::map<std::string_view, std::string> values;
  size_t i = 0;
  for (; i + 1 < list.size(); i += 2) {
    const std::string_view option = list[i];
    if (option != kDump && option != kLogs && option != kPid && option != kLanguage &&
        option != kScale) {
      break;
    }
    if (!values.emplace(option, list[i + 1]).second) {
      return std::nullopt;
    }
  }
  if (i < list.size()) {
    if (list[i] != kQuiet || i + 1 != list.size()) {
      return std::nullopt;
    }
    arguments.quiet = true;
  }
  if (values.size() != 5) {
    return std::nullopt;
  }
  arguments.dumpPath = values[kDump];
  arguments.logFolder = values[kLogs];
  if (arguments.dumpPath.empty() || arguments.logFolder.empty() ||
      !ReadNumber(values[kPid], &arguments.pid) ||
      !ReadNumber(values[kLanguage], &arguments.language) ||
      !ReadNumber(values[kScale], &arguments.scale) || !std::isfinite(arguments.scale) ||
      arguments.scale <= 0) {
    return std::nullopt;
  }
  return arguments;
}

std::string WriteCrashJson(const std::string& folder) {
  const std::string path = folder + "Crash.json";
  const std::string text = BASSystemInfo::ToJson(
      ProductDisplayName().c_str(), ProductVersion().c_str(), BASUtilitySys::GetSystemInfo());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    LOG(ERROR) << "Cannot write the crash report's system information to " << path;
    return std::string();
  }
  return path;
}

}  // namespace ostrevan::crash
