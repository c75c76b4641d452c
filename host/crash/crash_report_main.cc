// ostrevan-crash-report: started by the host's crash filter right after a crash. Packs the
// report beside the logs and, unless the crash came during shutdown, tells the user where it is
// and opens that folder.
//
// Usage: ostrevan-crash-report --dump PATH --logs FOLDER --pid N --language CODE --scale S
//        [--quiet]
#include <glog/logging.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "crash/crash_alert.h"
#include "crash/crash_report.h"
#include "marrow/dbg_report.h"
#include "marrow/utility_app.h"
#include "marrow/utility_string.h"

namespace {

ostrevan::crash::ReporterArguments g_arguments;

void WriteAttachment(const wchar_t* folder, wchar_t** attachmentPath) {
  *attachmentPath = nullptr;
  const std::string path = ostrevan::crash::WriteCrashJson(BASUtilityString::ToUtf8(folder));
  if (path.empty()) {
    return;
  }
  const std::wstring wide = BASUtilityString::ToWide(path);
  auto* copy = static_cast<wchar_t*>(std::malloc((wide.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) {
    std::wmemcpy(copy, wide.c_str(), wide.size() + 1);
  }
  *attachmentPath = copy;
}

// The folder is named in the alert and opened however the alert ended.
void WarnUser(const wchar_t* path) {
  std::wstring folder(path);
  const size_t slash = folder.rfind(L'/');
  folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
  ostrevan::crash::ShowCrashAlert(BASUtilityString::ToUtf8(folder), g_arguments.language,
                                  g_arguments.scale);
  BASUtilityApp::OpenFolder(folder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  google::InitGoogleLogging(argv[0]);
  // The log folder is the one being packed: this program only writes to standard error.
  FLAGS_logtostderr = true;
  const auto arguments =
      ostrevan::crash::ParseArgumentList(std::vector<std::string>(argv + 1, argv + argc));
  if (!arguments) {
    std::fputs(
        "usage: ostrevan-crash-report --dump PATH --logs FOLDER --pid N --language CODE "
        "--scale S [--quiet]\n",
        stderr);
    return 2;
  }
  g_arguments = *arguments;
  const std::string archive = BASDbgReport::RunReporter({.dumpPath = arguments->dumpPath,
                                                         .logFolder = arguments->logFolder,
                                                         .crashedPid = arguments->pid,
                                                         .quiet = arguments->quiet},
                                                        &WarnUser, &WriteAttachment);
  LOG(INFO) << "Crash report: " << (archive.empty() ? "not packed" : archive);
  return archive.empty() ? 1 : 0;
}
