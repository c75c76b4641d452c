// A fresh private folder below /tmp for one test, removed with all it holds when the test ends
// (an assertion that stops the test early included).
#ifndef OSTREVAN_REPORT_STORE_TESTS_TEMP_FOLDER_H_
#define OSTREVAN_REPORT_STORE_TESTS_TEMP_FOLDER_H_

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace ostrevan::report {

class TempFolder {
 public:
  // `prefix` names the folder ("/tmp/<prefix>-XXXXXX"); path() is empty when it cannot be made.
  explicit TempFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace ostrevan::report

#endif  // OSTREVAN_REPORT_STORE_TESTS_TEMP_FOLDER_H_
