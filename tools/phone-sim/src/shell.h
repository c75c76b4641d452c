// The phone's shell: a small interpreter of the commands a phone answers over "adb shell".
// It never runs a host program; every command is implemented here against the phone's
// description and file tree.
#ifndef PHONE_SIM_SHELL_H_
#define PHONE_SIM_SHELL_H_

#include <string>
#include <string_view>
#include <vector>

#include "phone.h"

namespace phonesim {

// Output in the order it was produced. `fd` is 1 for standard output, 2 for standard error.
struct OutputChunk {
  int fd = 1;
  std::string data;
};

struct ShellResult {
  std::vector<OutputChunk> chunks;
  int exitCode = 0;

  std::string Stdout() const;
  std::string Stderr() const;
  // Both streams interleaved as produced (what a terminal would show).
  std::string Merged() const;
};

// Runs one command line the way the phone's /system/bin/sh would for the supported forms:
// words with single quotes, double quotes and backslashes; pipelines ("|"); lists (";", "&&",
// "||"); redirections ("<", ">", ">>", "N>", "N>&M", "/dev/null"). Supported commands: getprop,
// pm list package(s), dumpsys package, ls, screencap, echo, rm, cat, grep, true, false, exit.
// Standard input of the command line itself is empty. An
// unknown command fails with status 127 as mksh does. Paths are phone paths (see PhoneFs).
ShellResult RunShell(const Phone& phone, std::string_view commandLine);

}  // namespace phonesim

#endif  // PHONE_SIM_SHELL_H_
