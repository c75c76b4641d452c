// The crash reporter's work on a real folder: what goes into the archive, what is deleted, what
// is left alone, and when the user is told.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "marrow/dbg_report.h"
#include "marrow/utility_string.h"

namespace {

namespace fs = std::filesystem;

constexpr long kCrashedPid = 4242;

// What the callbacks saw, for the checks.
std::string g_warned;
bool g_attachmentWritten = true;

void Warn(const wchar_t* path) {
  g_warned = BASUtilityString::ToUtf8(path);
}

void WriteAttachment(const wchar_t* folder, wchar_t** attachmentPath) {
  *attachmentPath = nullptr;
  if (!g_attachmentWritten) {
    return;
  }
  const std::wstring path = std::wstring(folder) + L"Crash.json";
  std::ofstream(BASUtilityString::ToUtf8(path)) << "{\"Product\":\"Tarvolin Ostrevan\"}";
  *attachmentPath = static_cast<wchar_t*>(std::malloc((path.size() + 1) * sizeof(wchar_t)));
  std::wmemcpy(*attachmentPath, path.c_str(), path.size() + 1);
}

std::set<std::string> ArchiveNames(const std::string& archive) {
  std::set<std::string> names;
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) {
    return names;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    names.insert(zip_get_name(zip, static_cast<zip_uint64_t>(i), 0));
  }
  zip_discard(zip);
  return names;
}

class CrashReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("marrow-reporter-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The crashed run's logs, another run's log, glog's link, a module's temporary file.
    Touch("20261214103000.dmp", "signal 11\n");
    Touch("ostrevan.vm.root.log.INFO.20261214-103000.4242", "I starting\n");
    Touch("ostrevan.vm.root.log.ERROR.20261214-103001.4242", "E failing\n");
    Touch("ostrevan-cli.vm.root.log.INFO.20261214-090000.4141", "I other run\n");
    Touch("module-scratch.db", "module data");
    fs::create_symlink("ostrevan.vm.root.log.INFO.20261214-103000.4242", folder_ / "ostrevan.INFO");
    g_warned.clear();
    g_attachmentWritten = true;
  }
  void TearDown() override { fs::remove_all(folder_); }

  void Touch(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name) << text;
  }

  BASDbgReport::ReportRequest Request(bool quiet) const {
    return {.dumpPath = (folder_ / "20261214103000.dmp").string(),
            .logFolder = folder_.string(),
            .crashedPid = kCrashedPid,
            .quiet = quiet};
  }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path folder_;
};

TEST_F(CrashReporterTest, PacksTheRunAndDeletesOnlyWhatItPacked) {
  for (const bool quiet : {false, true}) {
    SetUp();
    const std::string archive = BASDbgReport::RunReporter(Request(quiet), &Warn, &WriteAttachment);
    EXPECT_EQ(archive, (folder_ / "20261214103000.zip").string());
    EXPECT_EQ(ArchiveNames(archive),
              (std::set<std::string>{"20261214103000.dmp", "Crash.json",
                                     "ostrevan.vm.root.log.INFO.20261214-103000.4242",
                                     "ostrevan.vm.root.log.ERROR.20261214-103001.4242"}));
    // The dump and the attachment are gone; the logs, the other run's log, the link and the
    // module's file are where they were.
    EXPECT_EQ(Names(), (std::set<std::string>{"20261214103000.zip", "ostrevan.INFO",
                                              "ostrevan.vm.root.log.INFO.20261214-103000.4242",
                                              "ostrevan.vm.root.log.ERROR.20261214-103001.4242",
                                              "ostrevan-cli.vm.root.log.INFO.20261214-090000.4141",
                                              "module-scratch.db"}));
    EXPECT_EQ(g_warned, quiet ? "" : archive) << "quiet " << quiet;
    TearDown();
  }
}

TEST_F(CrashReporterTest, NoAttachmentStillPacksTheDumpAndLogs) {
  g_attachmentWritten = false;
  const std::string archive = BASDbgReport::RunReporter(Request(false), &Warn, &WriteAttachment);
  EXPECT_EQ(ArchiveNames(archive).count("Crash.json"), 0u);
  EXPECT_EQ(ArchiveNames(archive).count("20261214103000.dmp"), 1u);
}

// An archive that cannot be written (one of that name exists) deletes nothing, and the user is
// pointed at the dump instead.
TEST_F(CrashReporterTest, AnUnwritableArchiveKeepsEverything) {
  Touch("20261214103000.zip", "earlier");
  EXPECT_EQ(BASDbgReport::RunReporter(Request(false), &Warn, &WriteAttachment), "");
  EXPECT_TRUE(fs::exists(folder_ / "20261214103000.dmp"));
  EXPECT_TRUE(fs::exists(folder_ / "Crash.json"));
  EXPECT_EQ(g_warned, (folder_ / "20261214103000.dmp").string());
}

}  // namespace
