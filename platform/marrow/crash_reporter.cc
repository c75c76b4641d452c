// The crash reporter's work, in the reporter process: the attachment, the archive, the warning.
//
// Only what this process itself packed is deleted (the dump and the attachment), and only once
// the archive is complete: the log folder is shared with the day's other runs and with modules'
// temporary files, and the logs themselves are copied, never removed.
#include <glog/logging.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "marrow/dbg_report.h"
#include "marrow/text_internal.h"

namespace fs = std::filesystem;

namespace {

// glog's file names end with ".<pid>"; its per-severity links are symbolic links, left out.
std::vector<fs::path> LogFilesOf(const std::string& folder, long pid) {
  std::vector<fs::path> files;
  const std::string suffix = "." + std::to_string(pid);
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_symlink(error) && entry.is_regular_file(error) &&
        name.find(".log.") != std::string::npos && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      files.push_back(entry.path());
    }
  }
  return files;
}

// Writes `files` into a new archive at `archive`. libzip writes beside and renames on close, so
// the archive either appears whole or not at all.
bool WriteArchive(const fs::path& archive, const std::vector<fs::path>& files) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (zip == nullptr) {
    zip_error_t detail;
    zip_error_init_with_code(&detail, error);
    LOG(ERROR) << "Cannot create the crash report " << archive << ": "
               << zip_error_strerror(&detail);
    zip_error_fini(&detail);
    return false;
  }
  for (const fs::path& file : files) {
    // Length -1: to the end of the file.
    zip_source_t* source = zip_source_file(zip, file.c_str(), 0, -1);
    if (source == nullptr ||
        zip_file_add(zip, file.filename().c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      LOG(ERROR) << "Cannot add " << file << " to the crash report: " << zip_strerror(zip);
      if (source != nullptr) {
        zip_source_free(source);
      }
      zip_discard(zip);
      return false;
    }
  }
  if (zip_close(zip) != 0) {
    LOG(ERROR) << "Cannot write the crash report " << archive << ": " << zip_strerror(zip);
    zip_discard(zip);
    return false;
  }
  return true;
}

}  // namespace

std::string BASDbgReport::RunReporter(const ReportRequest& request, WarningCallback warning,
                                      AttachmentCallback attachment) {
  const fs::path dump(request.dumpPath);
  std::string attachmentPath;
  if (attachment != nullptr) {
    wchar_t* written = nullptr;
    attachment(marrow::Utf8ToWide(request.logFolder + "/").c_str(), &written);
    if (written != nullptr) {
      attachmentPath = marrow::WideToUtf8(written);
      std::free(written);
    }
  }

  std::vector<fs::path> packed;
  std::error_code error;
  if (fs::is_regular_file(dump, error)) {
    packed.push_back(dump);
  }
  if (!attachmentPath.empty()) {
    packed.emplace_back(attachmentPath);
  }
  std::vector<fs::path> files = packed;
  for (const fs::path& log : LogFilesOf(request.logFolder, request.crashedPid)) {
    files.push_back(log);
  }

  fs::path archive = dump;
  archive.replace_extension(".zip");
  const bool archived = !files.empty() && WriteArchive(archive, files);
  if (archived) {
    for (const fs::path& file : packed) {
      fs::remove(file, error);
    }
  }
  if (!request.quiet && warning != nullptr) {
    const fs::path& shown = archived ? archive : dump;
    warning(marrow::Utf8ToWide(shown.string()).c_str());
  }
  return archived ? archive.string() : std::string();
}
