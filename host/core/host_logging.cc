#include "ostrevan/host_logging.h"

#include <glog/logging.h>

#include <string>

#include "marrow/owned_text.h"
#include "marrow/utility_app.h"
#include "marrow/utility_string.h"
#include "ostrevan/product_identity.h"

namespace ostrevan {
namespace {

constexpr int kMaxLogSizeMegabytes = 20;

}  // namespace

void StartHostLogging(const char* fallbackName) {
  // glog keeps the pointer it is given: the name lives as long as the process.
  static const std::string* name = [fallbackName] {
    const std::string path = BASUtilityString::ToUtf8(BASTakeWide(BASUtilityApp::GetAppModule()));
    const size_t slash = path.rfind('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    return new std::string(file.empty() ? fallbackName : file);
  }();
  google::InitGoogleLogging(name->c_str());
  FLAGS_max_log_size = kMaxLogSizeMegabytes;
}

std::string UseProductLogFolder() {
  FLAGS_stderrthreshold = google::GLOG_FATAL;
  std::wstring folder = TemporaryProductFolder(true);
  if (folder.empty()) {
    for (int severity = google::GLOG_INFO; severity < google::NUM_SEVERITIES; ++severity) {
      google::SetLogDestination(severity, "");
    }
    return std::string();
  }
  folder.pop_back();  // glog adds its own separator
  FLAGS_log_dir = BASUtilityString::ToUtf8(folder);
  return FLAGS_log_dir;
}

}  // namespace ostrevan
