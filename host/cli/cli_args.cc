#include "cli_args.h"

#include "marrow/small_text.h"

#include <filesystem>
#include <system_error>

namespace ostrevan::cli {

std::optional<std::string> ParsedArgs::Value(const std::string& name) const {
  const auto found = values.find(name);
  if (found == values.end()) {
    return std::nullopt;
  }
  return found->second;
}

bool ParseArgs(const std::vector<std::string>& args, const OptionSpec& spec, ParsedArgs* out,
               std::string* error) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      out->positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inlineValue;
    const size_t equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      inlineValue = arg.substr(equals + 1);
    }
    if (spec.flags.count(name) != 0) {
      if (inlineValue) {
        *error = "option " + name + " takes no value";
        return false;
      }
      out->flags.insert(name);
      continue;
    }
    if (spec.withValue.count(name) != 0) {
      if (inlineValue) {
        out->values[name] = *inlineValue;
      } else if (i + 1 < args.size()) {
        out->values[name] = args[++i];
      } else {
        *error = "option " + name + " needs a value";
        return false;
      }
      continue;
    }
    *error = "unknown option " + name;
    return false;
  }
  return true;
}

std::string AbsoluteFile(const std::string& path) {
  if (path.empty()) {
    return std::string();
  }
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) {
    absolute = path;
  }
  return absolute.lexically_normal().string();
}

std::string AbsoluteFolder(const std::string& path) {
  return BASWithTrailingSeparator(AbsoluteFile(path));
}

}  // namespace ostrevan::cli
