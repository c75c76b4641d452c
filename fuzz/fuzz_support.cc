#include "fuzz_support.h"

#include <unistd.h>

#include <glog/logging.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>

namespace fuzz {
namespace {

// Removes the scratch folder at normal process end (libFuzzer ends with exit()).
// The base of the scratch folder: the shared-memory file system when there is one, since the
// targets create and remove folders and files on every input (and the code under test syncs some
// of what it writes), which a disk makes the slowest part of a run; else the temporary folder.
std::filesystem::path ScratchBase() {
  std::error_code error;
  const std::filesystem::path memory = "/dev/shm";
  if (std::filesystem::is_directory(memory, error) && ::access(memory.c_str(), W_OK | X_OK) == 0)
    return memory;
  return std::filesystem::temp_directory_path();
}

struct ScratchFolder {
  ScratchFolder() {
    std::random_device random;
    path = ScratchBase() /
           ("ostrevan-fuzz-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace

const std::filesystem::path& ScratchRoot() {
  static ScratchFolder folder;
  return folder.path;
}

std::filesystem::path FreshFolder(const std::string& name) {
  std::filesystem::path folder = ScratchRoot() / name;
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "fuzz harness: cannot create %s: %s\n", folder.c_str(),
                 error.message().c_str());
    std::abort();
  }
  return folder;
}

bool TryWriteBytes(const std::filesystem::path& file, std::string_view bytes) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
  if (!TryWriteBytes(file, bytes)) {
    std::fprintf(stderr, "fuzz harness: cannot write %s\n", file.c_str());
    std::abort();
  }
}

std::vector<std::string_view> SplitSections(std::string_view input, std::string_view separator) {
  std::vector<std::string_view> sections;
  size_t begin = 0;
  while (true) {
    size_t found = separator.empty() ? std::string_view::npos : input.find(separator, begin);
    if (found == std::string_view::npos) {
      sections.push_back(input.substr(begin));
      return sections;
    }
    sections.push_back(input.substr(begin, found - begin));
    begin = found + separator.size();
  }
}

void QuietLogging() {
  FLAGS_logtostderr = true;
  FLAGS_minloglevel = google::GLOG_FATAL;
}

void Fail(const char* file, int line, const char* condition, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n  %s\n", file, line, condition, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz
