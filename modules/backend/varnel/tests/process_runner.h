// Runs a program as a real process for the tests: argv in, exit status, both output streams and
// the peak resident size out. Tests may use the operating system directly.
#ifndef VARNEL_TESTS_PROCESS_RUNNER_H_
#define VARNEL_TESTS_PROCESS_RUNNER_H_

#include <string>
#include <vector>

namespace varnel_test {

struct ProcessResult {
  bool started = false;
  int exitCode = -1;  // -1 when the program did not exit normally
  std::string out;    // standard output
  std::string err;    // standard error
  long maxRssKb = 0;  // peak resident set size, as the system reports it for the child
};

// Runs argv[0] (a path) with `standardInput` on its standard input and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::string& standardInput = "");

}  // namespace varnel_test

#endif  // VARNEL_TESTS_PROCESS_RUNNER_H_
