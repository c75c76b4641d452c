// Replacing files through a temporary beside them, with real and injected failures.
#include "marrow/file_replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the fault hook does: fail `step` with `error` (0: fail nothing), and note every step it
// was asked about.
struct Injection {
  BASFileReplaceStep step = BASFileReplaceStep::kOpen;
  int error = 0;
  std::vector<BASFileReplaceStep> asked;
  std::string target;
};
Injection g_injection;

int InjectFault(BASFileReplaceStep step, const char* utf8Target) {
  g_injection.asked.push_back(step);
  g_injection.target = utf8Target;
  return step == g_injection.step ? g_injection.error : 0;
}

class FileReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("marrow-replace-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    target_ = (folder_ / "settings.json").string();
    g_injection = Injection();
    BASFileReplacer::SetFaultHookForTesting(&InjectFault);
  }
  void TearDown() override {
    BASFileReplacer::SetFaultHookForTesting(nullptr);
    fs::remove_all(folder_);
  }

  // The names in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
  std::string target_;
};

TEST_F(FileReplaceTest, WritesANewFileAndReplacesAnOldOne) {
  for (const std::string& bytes :
       {std::string("{\"a\": 1}\n"), std::string("\0b\n", 3), std::string()}) {
    g_injection.asked.clear();
    const BASFileReplaceStatus status = BASFileReplacer::ReplaceFile(target_, bytes, 0600);
    EXPECT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(ReadFile(target_), bytes);
    EXPECT_EQ(Names(), std::vector<std::string>{"settings.json"});
    // Every step is offered to the hook, in order, with the target's name.
    EXPECT_EQ(g_injection.asked, (std::vector<BASFileReplaceStep>{
                                     BASFileReplaceStep::kOpen, BASFileReplaceStep::kWrite,
                                     BASFileReplaceStep::kSync, BASFileReplaceStep::kRename}));
    EXPECT_EQ(g_injection.target, target_);
  }
}

TEST_F(FileReplaceTest, GivesTheNewFileTheModeLessTheUmask) {
  const mode_t umaskBefore = umask(022);
  for (const uint32_t mode : {0600u, 0640u, 0666u}) {
    ASSERT_TRUE(BASFileReplacer::ReplaceFile(target_, "x", mode).ok());
    struct stat info;
    ASSERT_EQ(stat(target_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, mode & ~022u) << std::oct << mode;
  }
  umask(umaskBefore);
}

TEST_F(FileReplaceTest, StreamsPiecesAndDiscardsWhatIsNotCommitted) {
  std::ofstream(target_, std::ios::binary) << "old";
  {
    BASFileReplacer replacer(target_, 0600);
    ASSERT_TRUE(replacer.status().ok()) << replacer.status().message;
    EXPECT_TRUE(replacer.Write("new ", 4));
    EXPECT_EQ(Names().size(), 2u) << "the temporary lies beside the target";
    // Dropped without Commit: as if it never happened.
  }
  EXPECT_EQ(ReadFile(target_), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"settings.json"});

  BASFileReplacer replacer(target_, 0600);
  for (const char* piece : {"one ", "two ", "three"})
    ASSERT_TRUE(replacer.Write(piece, std::strlen(piece)));
  ASSERT_TRUE(replacer.Commit()) << replacer.status().message;
  EXPECT_EQ(ReadFile(target_), "one two three");
  EXPECT_FALSE(replacer.Write("late", 4)) << "a committed replacement takes no more bytes";
  EXPECT_EQ(ReadFile(target_), "one two three");
}

// A file of many megabytes is handed to the disk in stretches while it is written; every byte
// still arrives, in order, and a dropped replacement still leaves nothing.
TEST_F(FileReplaceTest, ALargeFileArrivesWholeInItsPieces) {
  std::string piece(1 << 20, '\0');
  std::string expected;
  {
    BASFileReplacer dropped(target_, 0600);
    for (int i = 0; i < 12; ++i)
      ASSERT_TRUE(dropped.Write(piece.data(), piece.size()));
  }
  EXPECT_TRUE(Names().empty());

  BASFileReplacer replacer(target_, 0600);
  for (int i = 0; i < 21; ++i) {
    std::fill(piece.begin(), piece.end(), static_cast<char>('a' + i));
    // Pieces of uneven sizes, so that the stretches do not line up with them.
    const size_t size = piece.size() - static_cast<size_t>(i) * 4099;
    ASSERT_TRUE(replacer.Write(piece.data(), size)) << replacer.status().message;
    expected.append(piece, 0, size);
  }
  ASSERT_TRUE(replacer.Commit()) << replacer.status().message;
  EXPECT_TRUE(ReadFile(target_) == expected) << "the file differs from what was written";
  EXPECT_EQ(Names(), std::vector<std::string>{"settings.json"});
}

TEST_F(FileReplaceTest, AFailedStepLeavesTheOldFileAndNoTemporary) {
  struct Case {
    BASFileReplaceStep step;
    int error;
    const char* messageStart;
  };
  const Case cases[] = {
      {BASFileReplaceStep::kOpen, EACCES, "cannot create a temporary file beside "},
      {BASFileReplaceStep::kWrite, ENOSPC, "cannot write "},
      {BASFileReplaceStep::kSync, EIO, "cannot flush "},
      {BASFileReplaceStep::kRename, EIO, "cannot rename "},
  };
  const std::string old = "{\"old\": true}\n";
  for (const Case& c : cases) {
    for (const bool targetExists : {true, false}) {
      SCOPED_TRACE(std::string(c.messageStart) + (targetExists ? "(old file)" : "(no file)"));
      fs::remove(target_);
      if (targetExists)
        std::ofstream(target_, std::ios::binary) << old;
      g_injection.step = c.step;
      g_injection.error = c.error;

      const BASFileReplaceStatus status =
          BASFileReplacer::ReplaceFile(target_, std::string(100000, 'n'), 0600);
      EXPECT_FALSE(status.ok());
      EXPECT_EQ(status.error, c.error);
      EXPECT_EQ(status.step, c.step);
      EXPECT_EQ(status.message.rfind(c.messageStart, 0), 0u) << status.message;
      EXPECT_NE(status.message.find(std::strerror(c.error)), std::string::npos) << status.message;
      EXPECT_NE(status.message.find(folder_.string()), std::string::npos) << status.message;
      if (targetExists) {
        EXPECT_EQ(ReadFile(target_), old);
        EXPECT_EQ(Names(), std::vector<std::string>{"settings.json"});
      } else {
        EXPECT_TRUE(Names().empty());
      }
    }
  }
}

// Failures the system reports by itself, without the hook.
TEST_F(FileReplaceTest, ReportsRealFailuresWithTheSystemsText) {
  BASFileReplacer::SetFaultHookForTesting(nullptr);

  const BASFileReplaceStatus noFolder =
      BASFileReplacer::ReplaceFile((folder_ / "absent" / "x.json").string(), "x", 0600);
  EXPECT_EQ(noFolder.error, ENOENT);
  EXPECT_EQ(noFolder.step, BASFileReplaceStep::kOpen);

  // A folder with something in it cannot be replaced by a file.
  fs::create_directories(folder_ / "taken" / "inside");
  const BASFileReplaceStatus onFolder =
      BASFileReplacer::ReplaceFile((folder_ / "taken").string(), "x", 0600);
  EXPECT_FALSE(onFolder.ok());
  EXPECT_EQ(onFolder.step, BASFileReplaceStep::kRename);
  EXPECT_NE(onFolder.message.find(std::strerror(onFolder.error)), std::string::npos)
      << onFolder.message;
  EXPECT_TRUE(fs::is_directory(folder_ / "taken" / "inside"));
  EXPECT_EQ(Names(), std::vector<std::string>{"taken"});

  // A name that ends in a separator names no file.
  EXPECT_EQ(BASFileReplacer::ReplaceFile(folder_.string() + "/", "x", 0600).error, EISDIR);
}

// A link at the target's name is replaced, and what it pointed to is left alone.
TEST_F(FileReplaceTest, ReplacesALinkInsteadOfFollowingIt) {
  const fs::path elsewhere = folder_ / "elsewhere.json";
  std::ofstream(elsewhere, std::ios::binary) << "theirs";
  fs::create_symlink(elsewhere, target_);
  ASSERT_TRUE(BASFileReplacer::ReplaceFile(target_, "ours", 0600).ok());
  EXPECT_FALSE(fs::is_symlink(target_));
  EXPECT_EQ(ReadFile(target_), "ours");
  EXPECT_EQ(ReadFile(elsewhere), "theirs");
}

// PutInPlace: a new entry replaces an existing one (exchanged, the earlier one left at the
// staging name, or renamed with the earlier one aside), or simply takes a free name.
TEST(FileReplacePutInPlace, ReplacesOrPlacesAndLeavesTheEarlierEntryToTheCaller) {
  const fs::path folder =
      fs::temp_directory_path() / ("marrow-put-in-place-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path staging = folder / ".report.new";
  const fs::path target = folder / "report";
  const fs::path aside = folder / ".report.old";
  auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };

  fs::create_directory(staging);
  std::ofstream(staging / "index.html") << "first";
  BASFileReplacer::PlaceResult placed =
      BASFileReplacer::PutInPlace(staging.string(), target.string(), aside.string());
  EXPECT_EQ(placed.outcome, BASFileReplacer::PlaceOutcome::kRenamed);
  EXPECT_EQ(read(target / "index.html"), "first");
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(aside));

  fs::create_directory(staging);
  std::ofstream(staging / "index.html") << "second";
  placed = BASFileReplacer::PutInPlace(staging.string(), target.string(), aside.string());
  ASSERT_TRUE(placed.outcome == BASFileReplacer::PlaceOutcome::kExchanged ||
              placed.outcome == BASFileReplacer::PlaceOutcome::kRenamed);
  EXPECT_EQ(read(target / "index.html"), "second");
  const fs::path earlier =
      placed.outcome == BASFileReplacer::PlaceOutcome::kExchanged ? staging : aside;
  EXPECT_EQ(read(earlier / "index.html"), "first");

  // Nothing to place: the earlier entry stays where it is.
  fs::remove_all(staging);
  fs::remove_all(aside);
  placed = BASFileReplacer::PutInPlace(staging.string(), target.string(), aside.string());
  EXPECT_NE(placed.outcome, BASFileReplacer::PlaceOutcome::kExchanged);
  EXPECT_NE(placed.outcome, BASFileReplacer::PlaceOutcome::kRenamed);
  EXPECT_TRUE(placed.error);
  EXPECT_EQ(read(target / "index.html"), "second");
  fs::remove_all(folder);
}

}  // namespace

TEST_F(FileReplaceTest, RemovesTheLeftoversOfKilledReplacementsOfItsTargetOnly) {
  const std::vector<std::string> leftovers = {".settings.json.tmp-0123456789ab",
                                              ".settings.json.tmp-fedcba987654"};
  const std::vector<std::string> others = {
      "settings.json",
      ".settings.json.tmp-0123",           // not one of ours: too short
      ".settings.json.tmp-0123456789aB",   // nor with other digits
      "settings.json.tmp-0123456789ab",    // nor without the dot
      ".other.json.tmp-0123456789ab",      // another target's
      ".settings.json.tmp-0123456789abc",  // too long
  };
  for (const std::string& name : leftovers)
    std::ofstream(folder_ / name) << "half";
  for (const std::string& name : others)
    std::ofstream(folder_ / name) << "keep";
  EXPECT_EQ(BASFileReplacer::RemoveLeftovers(target_), 2);
  std::vector<std::string> kept = others;
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Names(), kept);
  EXPECT_EQ(BASFileReplacer::RemoveLeftovers(target_), 0);
  EXPECT_EQ(BASFileReplacer::RemoveLeftovers((folder_ / "missing" / "x").string()), 0);
}
