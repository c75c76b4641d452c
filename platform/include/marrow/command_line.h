// One command text split into argv, by the Windows command-line rules, so that a command line
// built with quotes means the same program and arguments on every platform. No shell is ever
// involved.
#ifndef MARROW_COMMAND_LINE_H_
#define MARROW_COMMAND_LINE_H_

#include <string>
#include <vector>

#include "marrow/export.h"

class MARROW_API BASCommandLine {
 public:
  // Splits as CommandLineToArgvW does for arguments after the first: white space (space, tab)
  // separates arguments outside double quotes; a double quote toggles quoting and is removed;
  // 2n backslashes before a quote give n backslashes and the quote acts, 2n+1 give n and a
  // literal quote; backslashes not before a quote are literal; "" inside quotes is a literal
  // quote. An empty text gives no arguments.
  static std::vector<std::string> Split(const std::string& commandLine);
  // Quotes one argument so that Split returns it unchanged (no quotes added when not needed).
  static std::string Quote(const std::string& argument);
  // Joins arguments with Quote and single spaces.
  static std::string Join(const std::vector<std::string>& arguments);
};

#endif  // MARROW_COMMAND_LINE_H_
