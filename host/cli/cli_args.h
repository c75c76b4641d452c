// Command-line parsing for ostrevan-cli: options with values, flags and positional arguments,
// and the path rules the backend's parameters need.
#ifndef OSTREVAN_CLI_CLI_ARGS_H_
#define OSTREVAN_CLI_CLI_ARGS_H_

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrevan::cli {

// What a (sub)command accepts. Names include the dashes ("--dir", "-h").
struct OptionSpec {
  std::set<std::string> withValue;
  std::set<std::string> flags;
};

struct ParsedArgs {
  std::map<std::string, std::string> values;  // last value wins
  std::set<std::string> flags;
  std::vector<std::string> positionals;

  bool Has(const std::string& name) const { return flags.count(name) != 0; }
  std::optional<std::string> Value(const std::string& name) const;
};

// Parses `args` against `spec`. Options take their value as the next argument or after '='
// ("--dir=D"); "--" ends the options. Returns false with a message for an unknown option, a
// missing value or a value given to a flag.
bool ParseArgs(const std::vector<std::string>& args, const OptionSpec& spec, ParsedArgs* out,
               std::string* error);

// A folder as the backend's parameters want it: absolute, normalised, ending with '/'.
// Empty for an empty argument.
std::string AbsoluteFolder(const std::string& path);
// A file path made absolute and normalised. Empty for an empty argument.
std::string AbsoluteFile(const std::string& path);

}  // namespace ostrevan::cli

#endif  // OSTREVAN_CLI_CLI_ARGS_H_
