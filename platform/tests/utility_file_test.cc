// File queries, size texts and SHA-1.
#include "marrow/utility_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "marrow/utility_string.h"

namespace {

class UtilityFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("marrow-file-" + std::to_string(getpid()) + "-\xC3\xA9t\xC3\xA9");
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "five.bin", std::ios::binary) << "12345";
    std::ofstream(folder_ / "empty.bin", std::ios::binary);
    std::filesystem::create_symlink(folder_ / "missing-target", folder_ / "dangling");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::wstring Wide(const std::string& name) const {
    return BASUtilityString::ToWide((folder_ / name).string());
  }

  std::filesystem::path folder_;
};

TEST_F(UtilityFileTest, IsFileExist) {
  struct Case {
    std::string name;
    bool exists;
  };
  const Case cases[] = {
      {"five.bin", true}, {"empty.bin", true},   {"", true},  // the folder itself
      {"dangling", true}, {"absent.bin", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BASUtilityFile::IsFileExist(Wide(c.name).c_str()), c.exists) << c.name;
    EXPECT_EQ(BASUtilityFile::IsFileExist((folder_ / c.name).string().c_str()), c.exists) << c.name;
  }
  EXPECT_FALSE(BASUtilityFile::IsFileExist(static_cast<const wchar_t*>(nullptr)));
  EXPECT_FALSE(BASUtilityFile::IsFileExist(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(BASUtilityFile::IsFileExist(L""));
  EXPECT_FALSE(BASUtilityFile::IsFileExist(""));
}

TEST_F(UtilityFileTest, GetFileSize) {
  EXPECT_EQ(BASUtilityFile::GetFileSize(Wide("five.bin").c_str()), 5);
  EXPECT_EQ(BASUtilityFile::GetFileSize(Wide("empty.bin").c_str()), 0);
  EXPECT_EQ(BASUtilityFile::GetFileSize(Wide("absent.bin").c_str()), -1);
  EXPECT_EQ(BASUtilityFile::GetFileSize(Wide("").c_str()), -1);  // a folder
  EXPECT_EQ(BASUtilityFile::GetFileSize(nullptr), -1);
}

TEST_F(UtilityFileTest, CreatePrivateDirectory) {
  const std::filesystem::path fresh = folder_ / "fresh";
  EXPECT_TRUE(BASUtilityFile::CreatePrivateDirectory(Wide("fresh/").c_str()));
  struct stat info;
  ASSERT_EQ(lstat(fresh.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // An existing folder of ours with loose permissions is accepted and made private.
  chmod(fresh.c_str(), 0777);
  EXPECT_TRUE(BASUtilityFile::CreatePrivateDirectory(Wide("fresh").c_str()));
  ASSERT_EQ(lstat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Names that must not be used: a link to a folder, a file, a missing parent.
  std::filesystem::create_directory_symlink(fresh, folder_ / "link");
  const char* refused[] = {"link", "five.bin", "dangling", "absent/child"};
  for (const char* name : refused) {
    EXPECT_FALSE(BASUtilityFile::CreatePrivateDirectory(Wide(name).c_str())) << name;
  }
  ASSERT_EQ(lstat((folder_ / "link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));  // left as it was
  EXPECT_FALSE(BASUtilityFile::CreatePrivateDirectory(nullptr));
  EXPECT_FALSE(BASUtilityFile::CreatePrivateDirectory(L""));

  if (getuid() == 0) {  // only root can make a folder that belongs to someone else
    const std::filesystem::path foreign = folder_ / "foreign";
    std::filesystem::create_directory(foreign);
    ASSERT_EQ(chown(foreign.c_str(), 12345, 12345), 0);
    EXPECT_FALSE(BASUtilityFile::CreatePrivateDirectory(Wide("foreign").c_str()));
  }
}

// Mode bits of what is at `path`, the link itself for a link; 0 when nothing is there.
unsigned ModeAt(const std::filesystem::path& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0u;
}

// Folders made for a person's data are 0700 whatever the umask; folders that were there keep
// their mode.
TEST_F(UtilityFileTest, CreatePrivateFolders) {
  const mode_t umaskBefore = umask(022);
  std::filesystem::create_directory(folder_ / "chosen");
  chmod((folder_ / "chosen").c_str(), 0755);
  std::string error;
  EXPECT_TRUE(BASUtilityFile::CreatePrivateFolders((folder_ / "chosen/a/b/c/").c_str(), &error))
      << error;
  EXPECT_EQ(ModeAt(folder_ / "chosen"), 0755u);
  for (const char* made : {"chosen/a", "chosen/a/b", "chosen/a/b/c"})
    EXPECT_EQ(ModeAt(folder_ / made), 0700u) << made;
  // Again: everything exists, nothing changes.
  chmod((folder_ / "chosen/a").c_str(), 0750);
  EXPECT_TRUE(BASUtilityFile::CreatePrivateFolders((folder_ / "chosen/a/b/c").c_str()));
  EXPECT_EQ(ModeAt(folder_ / "chosen/a"), 0750u);
  // A link to a folder is a folder; a file on the way or at the end is not.
  std::filesystem::create_directory_symlink(folder_ / "chosen", folder_ / "link");
  EXPECT_TRUE(BASUtilityFile::CreatePrivateFolders((folder_ / "link/d").c_str()));
  EXPECT_EQ(ModeAt(folder_ / "chosen/d"), 0700u);
  for (const char* refused : {"five.bin", "five.bin/x"}) {
    error.clear();
    EXPECT_FALSE(BASUtilityFile::CreatePrivateFolders((folder_ / refused).c_str(), &error))
        << refused;
    EXPECT_NE(error.find("five.bin"), std::string::npos) << error;
  }
  EXPECT_FALSE(BASUtilityFile::CreatePrivateFolders(nullptr));
  EXPECT_FALSE(BASUtilityFile::CreatePrivateFolders(""));
  umask(umaskBefore);
}

// Group and others lose every permission, the owner keeps theirs; links are neither followed
// nor changed.
TEST_F(UtilityFileTest, MakePrivate) {
  namespace fs = std::filesystem;
  const fs::path tree = folder_ / "tree";
  fs::create_directories(tree / "Media" / "Images");
  std::ofstream(tree / "Media" / "Images" / "a.jpg") << "a";
  std::ofstream(tree / "run.sh") << "#!/bin/sh\n";
  std::ofstream(folder_ / "outside.txt") << "not ours";
  fs::create_symlink(folder_ / "outside.txt", tree / "Media" / "link.txt");
  fs::create_directory_symlink(folder_, tree / "up");
  chmod((folder_ / "outside.txt").c_str(), 0644);
  chmod(tree.c_str(), 0755);
  chmod((tree / "Media").c_str(), 0775);
  chmod((tree / "Media" / "Images").c_str(), 0777);
  chmod((tree / "Media" / "Images" / "a.jpg").c_str(), 0666);
  chmod((tree / "run.sh").c_str(), 0755);
  chmod(folder_.c_str(), 0755);

  // One entry only.
  EXPECT_TRUE(BASUtilityFile::MakePrivate((tree / "Media").c_str(), BASPrivateScope::kEntry));
  EXPECT_EQ(ModeAt(tree / "Media"), 0700u);
  EXPECT_EQ(ModeAt(tree / "Media" / "Images"), 0777u);

  std::string error;
  EXPECT_TRUE(
      BASUtilityFile::MakePrivate((tree.string() + "/").c_str(), BASPrivateScope::kTree, &error))
      << error;
  const struct {
    const char* path;
    unsigned mode;
  } expected[] = {
      {"tree", 0700},
      {"tree/Media", 0700},
      {"tree/Media/Images", 0700},
      {"tree/run.sh", 0700},
      {"tree/Media/Images/a.jpg", 0600},
      {"outside.txt", 0644},
  };
  for (const auto& e : expected)
    EXPECT_EQ(ModeAt(folder_ / e.path), e.mode) << e.path;
  EXPECT_EQ(ModeAt(folder_), 0755u);  // reached through the link "up": not followed
  EXPECT_TRUE(std::filesystem::is_symlink(tree / "Media" / "link.txt"));

  // Nothing at the path is no failure.
  EXPECT_TRUE(BASUtilityFile::MakePrivate((folder_ / "absent").c_str(), BASPrivateScope::kTree));
}

// A file made for private bytes is 0600 whatever the umask, also where a readable file was; a
// link at the name is not followed.
TEST_F(UtilityFileTest, CreatePrivateFile) {
  const mode_t umaskBefore = umask(0);
  const std::filesystem::path file = folder_ / "report.json";
  EXPECT_TRUE(BASUtilityFile::CreatePrivateFile(file.c_str()));
  EXPECT_EQ(ModeAt(file), 0600u);
  std::ofstream(file) << "old contents";
  chmod(file.c_str(), 0644);
  EXPECT_TRUE(BASUtilityFile::CreatePrivateFile(file.c_str()));
  EXPECT_EQ(ModeAt(file), 0600u);
  EXPECT_EQ(std::filesystem::file_size(file), 0u);

  std::filesystem::create_symlink(folder_ / "five.bin", folder_ / "planted");
  std::string error;
  EXPECT_FALSE(BASUtilityFile::CreatePrivateFile((folder_ / "planted").c_str(), &error));
  EXPECT_NE(error.find("planted"), std::string::npos) << error;
  EXPECT_EQ(std::filesystem::file_size(folder_ / "five.bin"), 5u);
  EXPECT_FALSE(BASUtilityFile::CreatePrivateFile((folder_ / "absent/x").c_str()));
  umask(umaskBefore);
}

TEST_F(UtilityFileTest, ReadRegularFile) {
  const std::string bom = "\xEF\xBB\xBF{\"a\":\r\n1}";
  std::ofstream(folder_ / "bom.json", std::ios::binary) << bom;
  std::ofstream(folder_ / "nul.bin", std::ios::binary).write("a\0b", 3);
  std::filesystem::create_directory(folder_ / "dir");
  ASSERT_EQ(mkfifo((folder_ / "fifo").c_str(), 0600), 0);  // nobody ever writes to it
  std::filesystem::create_symlink(folder_ / "five.bin", folder_ / "link-to-five");
  std::filesystem::create_symlink(folder_ / "fifo", folder_ / "link-to-fifo");

  struct Case {
    std::string path;
    uint64_t maxBytes;
    BASFileReadStatus status;
    std::string contents;
  };
  const std::string f = folder_.string() + "/";
  const Case cases[] = {
      {f + "five.bin", 5, BASFileReadStatus::kRead, "12345"},
      {f + "five.bin", 1 << 20, BASFileReadStatus::kRead, "12345"},
      {f + "five.bin", 4, BASFileReadStatus::kTooLarge, ""},
      {f + "empty.bin", 0, BASFileReadStatus::kRead, ""},
      {f + "bom.json", 64, BASFileReadStatus::kRead, bom},  // bytes as stored
      {f + "nul.bin", 64, BASFileReadStatus::kRead, std::string("a\0b", 3)},
      {f + "link-to-five", 64, BASFileReadStatus::kRead, "12345"},
      {f + "dir", 1 << 20, BASFileReadStatus::kNotRegular, ""},
      {f + "fifo", 1 << 20, BASFileReadStatus::kNotRegular, ""},
      {f + "link-to-fifo", 1 << 20, BASFileReadStatus::kNotRegular, ""},
      {"/dev/zero", 1 << 20, BASFileReadStatus::kNotRegular, ""},
      {f + "absent.bin", 64, BASFileReadStatus::kMissing, ""},
      {f + "dangling", 64, BASFileReadStatus::kMissing, ""},
      {f + "five.bin/below", 64, BASFileReadStatus::kMissing, ""},
      {"", 64, BASFileReadStatus::kMissing, ""},
  };
  for (const Case& c : cases) {
    const BASFileReadResult result = BASUtilityFile::ReadRegularFile(c.path.c_str(), c.maxBytes);
    EXPECT_EQ(result.status, c.status) << c.path << ": " << result.error;
    EXPECT_EQ(result.contents, c.contents) << c.path;
    EXPECT_EQ(result.error.empty(), c.status == BASFileReadStatus::kRead) << c.path;
  }
  EXPECT_EQ(BASUtilityFile::ReadRegularFile(nullptr, 64).status, BASFileReadStatus::kMissing);
  EXPECT_EQ(BASUtilityFile::ReadRegularFile((f + "five.bin").c_str(), 4).error,
            "larger than 4 bytes");

  if (getuid() != 0) {  // root reads whatever the mode says
    std::filesystem::permissions(folder_ / "five.bin", std::filesystem::perms::none);
    const BASFileReadResult result = BASUtilityFile::ReadRegularFile((f + "five.bin").c_str(), 64);
    EXPECT_EQ(result.status, BASFileReadStatus::kFailed);
    EXPECT_NE(result.error.find("ermission"), std::string::npos) << result.error;
  }
}

TEST(IsRelativePathInside, Table) {
  struct Case {
    std::string path;
    bool inside;
  };
  const Case cases[] = {
      {"", true},  // the folder itself
      {".", true},
      {"a", true},
      {"a/b/c.so", true},
      {"a/", true},  // trailing separators
      {"a//b/", true},
      {"./a", true},
      {"...", true},  // names that only look like climbing
      {"..a/b..", true},
      {"a/.. /b", true},
      {"a\\..\\b", true},  // a backslash is part of a name here
      {"a/./b", true},
      {"..", false},
      {"../", false},
      {"../a", false},
      {"a/..", false},
      {"a/../b", false},  // would climb back down, but not through a link
      {"a/../..", false},
      {"a/b/../../..", false},
      {"a//../b", false},
      {"/", false},  // absolute
      {"/a", false},
      {"//a", false},
      {std::string("a\0/../b", 7), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BASUtilityFile::IsRelativePathInside(c.path), c.inside)
        << testing::PrintToString(c.path);
  }
}

TEST(ZLGetFormatSizeFromBytes, Table) {
  struct Case {
    uint64_t bytes;
    const wchar_t* text;
  };
  const Case cases[] = {
      {0, L"0 B"},
      {512, L"512 B"},
      {1023, L"1023 B"},
      {1024, L"1.0 KB"},
      {1536, L"1.5 KB"},
      {1024 * 1024 - 1, L"1.0 MB"},  // rounds up into the next unit, not "1024.0 KB"
      {3355443, L"3.2 MB"},
      {1073741824ULL, L"1.0 GB"},
      {1099511627776ULL * 2, L"2.0 TB"},
      {18446744073709551615ULL, L"16.0 EB"},
  };
  for (const Case& c : cases) {
    wchar_t* text = BASUtilityFile::ZLGetFormatSizeFromBytes(c.bytes);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::wstring(text), c.text) << c.bytes;
    BASUtilityString::Free(text);
  }
}

TEST(CalcStringToSha1Hash, KnownDigests) {
  struct Case {
    const char* text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {nullptr, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
  };
  for (const Case& c : cases) {
    char* digest = BASUtilityFile::CalcStringToSha1Hash(c.text);
    ASSERT_NE(digest, nullptr);
    EXPECT_STREQ(digest, c.digest) << (c.text ? c.text : "null");
    BASUtilityString::Free(digest);
  }
}

}  // namespace
