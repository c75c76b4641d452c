// The command-line tokenizer: every command line the backend builds is split by it before a
// program starts, so quoting must give back exactly the arguments that went in.
//
// Input: the arguments, separated by NUL bytes (an argument cannot hold NUL: the line is C text).
// Checks: Split(Join(args)) == args, Split(Quote(a)) == {a} for every argument, and splitting
// the raw input (first argument) is stable: Split(Join(Split(x))) == Split(x).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "marrow/command_line.h"

namespace {

std::string Show(const std::vector<std::string>& args) {
  std::string text = "[";
  for (const std::string& arg : args)
    text += "<" + arg + ">";
  return text + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (std::string_view part : fuzz::SplitSections(input, std::string_view("\0", 1)))
    args.emplace_back(part);
  if (size == 0)
    args.clear();

  const std::string line = BASCommandLine::Join(args);
  FUZZ_CHECK(line.find('\0') == std::string::npos, "a NUL in the joined line");
  const std::vector<std::string> back = BASCommandLine::Split(line);
  FUZZ_CHECK(back == args, "joined " + Show(args) + " as <" + line + ">, split to " + Show(back));

  for (const std::string& arg : args) {
    const std::vector<std::string> one = BASCommandLine::Split(BASCommandLine::Quote(arg));
    FUZZ_CHECK(one.size() == 1 && one[0] == arg, "quoted <" + arg + "> split to " + Show(one));
  }

  const std::vector<std::string> split = BASCommandLine::Split(args.empty() ? "" : args[0]);
  const std::vector<std::string> again = BASCommandLine::Split(BASCommandLine::Join(split));
  FUZZ_CHECK(again == split, Show(split) + " joined and split to " + Show(again));
  return 0;
}
