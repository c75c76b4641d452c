// Path, file and folder helpers of Utils, against real folders in a private scratch folder.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "gantlet/utils.h"

namespace fs = std::filesystem;

namespace {

// ASCII-only widening for the scratch paths built in these tests.
std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

void WriteFile(const fs::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

class UtilsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("gantlet-test-" + std::to_string(random()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Absolute scratch path of `name`, as text.
  std::string At(const std::string& name) const { return (root_ / name).string(); }
  std::wstring WideAt(const std::string& name) const { return Wide(At(name)); }

  fs::path root_;
};

TEST_F(UtilsFileTest, MkDirCreatesParentsAndReportsExisting) {
  const std::wstring nested = WideAt("a/b/c");
  EXPECT_EQ(Utils::MkDir(nested.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(At("a/b/c")));
  EXPECT_EQ(Utils::MkDir(nested.c_str()), EEXIST);

  WriteFile(At("file"), "x");
  EXPECT_EQ(Utils::MkDir(WideAt("file").c_str()), EEXIST);
  const int underFile = Utils::MkDir(WideAt("file/sub").c_str());
  EXPECT_NE(underFile, 0);
  EXPECT_NE(underFile, EEXIST);

  EXPECT_EQ(Utils::MkDir(nullptr), EINVAL);
  EXPECT_EQ(Utils::MkDir(L""), EINVAL);
}

TEST_F(UtilsFileTest, IsFileExist) {
  WriteFile(At("f"), "x");
  fs::create_directory(At("d"));
  fs::create_symlink(At("missing"), At("dangling"));
  fs::create_symlink(At("f"), At("link"));
  struct Case {
    const char* name;
    bool exists;
  } cases[] = {{"f", true}, {"d", true}, {"missing", false}, {"dangling", false}, {"link", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(Utils::IsFileExist(WideAt(c.name).c_str()), c.exists) << c.name;
  }
  EXPECT_FALSE(Utils::IsFileExist(nullptr));
  EXPECT_FALSE(Utils::IsFileExist(L""));
}

TEST_F(UtilsFileTest, WriteAndReadAreBinaryAndTruncate) {
  const std::string data("line\r\nzero\0byte\n\xff", 17);
  const std::wstring path = WideAt("blob.bin");
  WriteFile(At("blob.bin"), std::string(1000, 'z'));  // longer old contents are cut off

  EXPECT_TRUE(Utils::WriteMemoryToFile(data.data(), data.size(), path.c_str()));
  EXPECT_EQ(fs::file_size(At("blob.bin")), data.size());
  EXPECT_EQ(Utils::ReadFileInMemory(path.c_str()), data);

  // Longer than one read: every byte, in order.
  std::string large(200 * 1024 + 7, '\0');
  for (size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<char>(i * 131 + i / 256);
  EXPECT_TRUE(Utils::WriteMemoryToFile(large.data(), large.size(), path.c_str()));
  EXPECT_EQ(Utils::ReadFileInMemory(path.c_str()), large);

  // Only `size` bytes are written.
  EXPECT_TRUE(Utils::WriteMemoryToFile(data.data(), 4, path.c_str()));
  EXPECT_EQ(Utils::ReadFileInMemory(path.c_str()), "line");

  EXPECT_TRUE(Utils::WriteMemoryToFile(nullptr, 0, path.c_str()));
  EXPECT_EQ(fs::file_size(At("blob.bin")), 0u);
  EXPECT_EQ(Utils::ReadFileInMemory(path.c_str()), "");
}

TEST_F(UtilsFileTest, ReadAndWriteFailures) {
  fs::create_directory(At("dir"));
  EXPECT_FALSE(Utils::WriteMemoryToFile("x", 1, WideAt("no/such/folder/f").c_str()));
  EXPECT_FALSE(Utils::WriteMemoryToFile("x", 1, WideAt("dir").c_str()));
  EXPECT_EQ(Utils::ReadFileInMemory(WideAt("missing").c_str()), "");
  EXPECT_EQ(Utils::ReadFileInMemory(WideAt("dir").c_str()), "");
  EXPECT_EQ(Utils::ReadFileInMemory(nullptr), "");
}

TEST_F(UtilsFileTest, WidePathsReachTheDiskAsUtf8) {
  const std::wstring path = WideAt("") + L"G\u00FC\u4E2D.txt";
  EXPECT_TRUE(Utils::WriteMemoryToFile("hi", 2, path.c_str()));
  EXPECT_TRUE(fs::exists(root_ / "G\xC3\xBC\xE4\xB8\xAD.txt"));
  EXPECT_EQ(Utils::ReadFileInMemory(path.c_str()), "hi");
  EXPECT_TRUE(Utils::IsFileExist(path.c_str()));
}

TEST_F(UtilsFileTest, CalculateDirSizeSumsNestedFolders) {
  fs::create_directories(At("top/mid/low"));
  WriteFile(At("top/a"), std::string(10, 'a'));
  WriteFile(At("top/mid/b"), std::string(200, 'b'));
  WriteFile(At("top/mid/low/c"), std::string(3000, 'c'));
  WriteFile(At("top/mid/low/.hidden"), std::string(4, 'h'));
  fs::create_directory(At("top/empty"));

  EXPECT_EQ(Utils::CalculateDirSize(WideAt("top"), 0), 3214u);
  EXPECT_EQ(Utils::CalculateDirSize(WideAt("top"), 1000), 4214u);
  EXPECT_EQ(Utils::CalculateDirSize(WideAt("top/"), 0), 3214u);
}

TEST_F(UtilsFileTest, CalculateDirSizeCountsLinksWithoutFollowingThem) {
  fs::create_directories(At("loop/inner"));
  WriteFile(At("loop/inner/data"), std::string(100, 'd'));
  WriteFile(At("big"), std::string(5000, 'b'));
  // A link to its own folder and one to the parent: following either would never end.
  const std::string selfTarget = At("loop");
  const std::string upTarget = "..";
  const std::string fileTarget = At("big");
  fs::create_directory_symlink(selfTarget, At("loop/self"));
  fs::create_directory_symlink(upTarget, At("loop/inner/up"));
  fs::create_symlink(fileTarget, At("loop/file-link"));

  // Each link counts with its own size: the length of the path it holds.
  const uint64_t expected = 100 + selfTarget.size() + upTarget.size() + fileTarget.size();
  EXPECT_EQ(Utils::CalculateDirSize(WideAt("loop"), 0), expected);
}

TEST_F(UtilsFileTest, CalculateDirSizeCountsSparseFilesByLength) {
  fs::create_directory(At("sparse"));
  const uint64_t fiveGb = uint64_t{5} * 1024 * 1024 * 1024;
  WriteFile(At("sparse/huge"), "");
  fs::resize_file(At("sparse/huge"), fiveGb);  // allocates no blocks
  WriteFile(At("sparse/small"), "12345");
  EXPECT_EQ(Utils::CalculateDirSize(WideAt("sparse"), 7), fiveGb + 5 + 7);
}

TEST_F(UtilsFileTest, CalculateDirSizeOfWhatCannotBeEnumerated) {
  WriteFile(At("plain"), "content");
  const uint64_t initial = 0xFFFFFFFF00ull;
  EXPECT_EQ(Utils::CalculateDirSize(WideAt("missing"), initial), initial);
  EXPECT_EQ(Utils::CalculateDirSize(WideAt("plain"), initial), initial);
  EXPECT_EQ(Utils::CalculateDirSize(L"", initial), initial);
}

TEST_F(UtilsFileTest, GetFileCreateTimeFormatsTheUtcStamp) {
  using namespace std::chrono;
  WriteFile(At("stamped"), "x");
  // 2021-03-04 05:06:07 UTC
  const sys_seconds when = sys_days{year{2021} / 3 / 4} + hours{5} + minutes{6} + seconds{7};
  fs::last_write_time(At("stamped"), file_clock::from_sys(when));

  EXPECT_EQ(Utils::GetFileCreateTime(At("stamped").c_str(), "%04d-%02d-%02d %02d:%02d:%02d"),
            "2021-03-04 05:06:07");
  EXPECT_EQ(Utils::GetFileCreateTime(At("stamped").c_str(), "%d%d%d_%d%d%d"), "202134_567");
  // At most 23 characters are kept.
  EXPECT_EQ(Utils::GetFileCreateTime(At("stamped").c_str(),
                                     "year %04d month %02d day %02d %02d:%02d:%02d"),
            "year 2021 month 03 day ");

  fs::create_directory(At("folder"));
  EXPECT_EQ(Utils::GetFileCreateTime(At("missing").c_str(), "%d"), "");
  EXPECT_EQ(Utils::GetFileCreateTime(At("folder").c_str(), "%d"), "");
  EXPECT_EQ(Utils::GetFileCreateTime(nullptr, "%d"), "");
  EXPECT_EQ(Utils::GetFileCreateTime(At("stamped").c_str(), nullptr), "");
}

TEST_F(UtilsFileTest, ConcatBackupFilePath) {
  const std::string folder = At("");  // ends with the separator
  const std::string id = "ab12cd";

  EXPECT_EQ(Utils::ConcatBackupFilePath(folder.c_str(), id.c_str(), false, true),
            Wide(folder + id));
  EXPECT_FALSE(fs::exists(folder + "ab"));

  EXPECT_EQ(Utils::ConcatBackupFilePath(folder.c_str(), id.c_str(), true, false),
            Wide(folder + "ab/" + id));
  EXPECT_FALSE(fs::exists(folder + "ab"));

  EXPECT_EQ(Utils::ConcatBackupFilePath(folder.c_str(), id.c_str(), true, true),
            Wide(folder + "ab/" + id));
  EXPECT_TRUE(fs::is_directory(folder + "ab"));
  EXPECT_FALSE(fs::exists(folder + "ab/" + id));  // only the one bucket folder is created
}

TEST(UtilsTempDir, FollowsTmpdirAndEndsWithTheSeparator) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", "/var/tmp/gantlet-check", 1);
  const std::wstring dir = Utils::GetTempDir();
  if (old != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(dir, L"/var/tmp/gantlet-check/");
}

}  // namespace
