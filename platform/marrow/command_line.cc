// Command-line splitting and quoting by the Windows rules.
#include "marrow/command_line.h"

#include <cstddef>
#include <string>
#include <vector>

namespace {

bool IsSeparator(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> BASCommandLine::Split(const std::string& commandLine) {
  std::vector<std::string> arguments;
  const size_t n = commandLine.size();
  size_t i = 0;
  for (;;) {
    while (i < n && IsSeparator(commandLine[i]))
      ++i;
    if (i >= n)
      break;
    // One argument: runs until a separator outside quotes. Quotes may open and close inside
    // it any number of times ("a"b" c" is the single argument ab c).
    std::string argument;
    bool quoted = false;
    while (i < n) {
      const char c = commandLine[i];
      if (c == '\\') {
        size_t backslashes = 0;
        while (i < n && commandLine[i] == '\\') {
          ++backslashes;
          ++i;
        }
        if (i < n && commandLine[i] == '"') {
          argument.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            argument.push_back('"');  // escaped: a literal quote
            ++i;
          }
          // Even count: the quote is handled as a quote on the next turn.
        } else {
          argument.append(backslashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        ++i;
        if (!quoted) {
          quoted = true;
        } else if (i < n && commandLine[i] == '"') {
          // "" inside quotes: one literal quote, and the quoted part ends there.
          argument.push_back('"');
          ++i;
          quoted = false;
        } else {
          quoted = false;
        }
        continue;
      }
      if (!quoted && IsSeparator(c))
        break;
      argument.push_back(c);
      ++i;
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::string BASCommandLine::Quote(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
    return argument;
  }
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and one more escapes the quote itself.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // Backslashes at the end stand before the closing quote: doubled so that it still closes.
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

std::string BASCommandLine::Join(const std::vector<std::string>& arguments) {
  std::string line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0)
      line.push_back(' ');
    line += Quote(arguments[i]);
  }
  return line;
}
