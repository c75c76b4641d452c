// Helpers shared by the fuzz targets: a scratch folder per process, file writing, splitting an
// input into sections, and the check that turns a broken property into a crash the fuzzer (or
// the replay test) reports.
#ifndef OSTREVAN_FUZZ_FUZZ_SUPPORT_H_
#define OSTREVAN_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// A folder of this process's own under /dev/shm (or the temporary folder where there is no
// /dev/shm), created on first use and removed when the process ends normally. Everything a target
// writes lies below it.
const std::filesystem::path& ScratchRoot();

// ScratchRoot() / name, emptied (removed and created again).
std::filesystem::path FreshFolder(const std::string& name);

// Writes the bytes to the file (creating or truncating it, creating missing parent folders).
// Aborts when the file cannot be written: the harness, not the code under test, is broken then.
void WriteBytes(const std::filesystem::path& file, std::string_view bytes);
// As WriteBytes, but a file that cannot be written (a name longer than the system allows, a
// folder in the way) is reported instead of ending the run: the harness's stand-in for a
// program that writes files answers with that program's error.
bool TryWriteBytes(const std::filesystem::path& file, std::string_view bytes);

// The pieces of `input` between occurrences of `separator` (at least one piece; an empty input
// gives one empty piece).
std::vector<std::string_view> SplitSections(std::string_view input, std::string_view separator);

// Turns glog off on stderr: a fuzzer feeds mostly broken input, and every rejected input would
// otherwise print a line. The log statements still run.
void QuietLogging();

// Reports a broken property and aborts.
[[noreturn]] void Fail(const char* file, int line, const char* condition,
                       const std::string& detail);

}  // namespace fuzz

#define FUZZ_CHECK(condition, detail)                         \
  do {                                                        \
    if (!(condition))                                         \
      ::fuzz::Fail(__FILE__, __LINE__, #condition, (detail)); \
  } while (false)

#endif  // OSTREVAN_FUZZ_FUZZ_SUPPORT_H_
