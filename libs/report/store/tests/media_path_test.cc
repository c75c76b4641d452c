// The media containment rule: text refusals, then the real path (links followed) judged against
// the device folder's.
#include "report/media_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_folder.h"

namespace ostrevan::report {
namespace {

namespace fs = std::filesystem;

// Builds a device folder holding one image, plus files and a folder outside it, and adds links
// that lead out of and within the device folder, so each containment case has a real target on
// disk.
class MediaPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the test here when the temporary folder has no path, so nothing is created relative to
    // the working directory.
    ASSERT_FALSE(folder_.path().empty());
    root_ = folder_.path();
    device_ = root_ / "device";
    fs::create_directories(device_ / "Media" / "WhatsApp Images");
    Write(device_ / "Media" / "WhatsApp Images" / "IMG-1.jpg");
    Write(root_ / "outside.txt");
    fs::create_directories(root_ / "elsewhere");
    Write(root_ / "elsewhere" / "secret.jpg");
    // Links: one to a file outside, one to a folder outside, one that stays inside.
    fs::create_symlink(root_ / "outside.txt", device_ / "Media" / "out.jpg");
    fs::create_symlink(root_ / "elsewhere", device_ / "Media" / "Linked");
    fs::create_symlink(device_ / "Media" / "WhatsApp Images" / "IMG-1.jpg",
                       device_ / "Media" / "inside.jpg");
    // The target is relative, so it resolves against Media and the link stays inside;
    // Media/Images/IMG-1.jpg becomes Media/WhatsApp Images/IMG-1.jpg.
    fs::create_symlink("WhatsApp Images", device_ / "Media" / "Images");
    // The device folder itself reached through a link.
    fs::create_symlink(device_, root_ / "device-link");
  }
  // The temporary stream is closed at the end of the statement, so the file exists before any link
  // to it is made.
  static void Write(const fs::path& path) { std::ofstream(path) << "x"; }

  TempFolder folder_{"media-path"};
  fs::path root_;
  fs::path device_;
};

TEST_F(MediaPathTest, Table) {
  struct Case {
    const char* name;
    std::string relativePath;
    MediaPathState state;
    const char* file;  // expected real path below the device folder, for kFound
  };
  // Directories, including "." itself, count as kMissing rather than kFound, because only a
  // regular file is found.
  const Case cases[] = {
      {"plain file", "Media/WhatsApp Images/IMG-1.jpg", MediaPathState::kFound,
       "Media/WhatsApp Images/IMG-1.jpg"},
      {"link inside the folder", "Media/inside.jpg", MediaPathState::kFound,
       "Media/WhatsApp Images/IMG-1.jpg"},
      {"linked folder inside", "Media/Images/IMG-1.jpg", MediaPathState::kFound,
       "Media/WhatsApp Images/IMG-1.jpg"},
      {"doubled separator", "Media//WhatsApp Images/IMG-1.jpg", MediaPathState::kFound,
       "Media/WhatsApp Images/IMG-1.jpg"},
      {"no such file", "Media/WhatsApp Images/IMG-2.jpg", MediaPathState::kMissing, nullptr},
      {"a folder", "Media/WhatsApp Images", MediaPathState::kMissing, nullptr},
      {"the folder itself", ".", MediaPathState::kMissing, nullptr},
      {"empty", "", MediaPathState::kRefused, nullptr},
      {"absolute", (fs::path("/") / "etc" / "passwd").string(), MediaPathState::kRefused, nullptr},
      {"dot-dot out", "../outside.txt", MediaPathState::kRefused, nullptr},
      {"dot-dot down again", "Media/../Media/WhatsApp Images/IMG-1.jpg", MediaPathState::kRefused,
       nullptr},
      {"dot-dot last", "Media/..", MediaPathState::kRefused, nullptr},
      {"backslash", "Media\\..\\..\\outside.txt", MediaPathState::kRefused, nullptr},
      {"control character", "Media/WhatsApp Images/IMG-1.jpg\n", MediaPathState::kRefused, nullptr},
      {"link to a file outside", "Media/out.jpg", MediaPathState::kRefused, nullptr},
      {"link to a folder outside", "Media/Linked/secret.jpg", MediaPathState::kRefused, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ResolvedMediaPath resolved = ResolveMediaPath(device_, c.relativePath);
    EXPECT_EQ(resolved.state, c.state);
    // IsAcceptableMediaPath judges only the text. It should accept every case except the text
    // refusals, and it must also accept the two "link" cases, whose refusal comes from the real
    // path. For example, "Media/out.jpg" passes the text check, but ResolveMediaPath refuses it.
    // "Media/../Media/..." is refused by the text check even though it would end inside.
    EXPECT_EQ(IsAcceptableMediaPath(c.relativePath),
              c.state != MediaPathState::kRefused || std::string(c.name).starts_with("link"));
    if (c.file != nullptr) {
      // The resolved file is the real path with links followed, so it is compared with the
      // canonical device folder. "Media/inside.jpg" therefore yields <canonical
      // device>/Media/WhatsApp Images/IMG-1.jpg.
      EXPECT_EQ(resolved.file, fs::canonical(device_) / c.file);
    } else {
      // A non-found result carries no path, including for refusals.
      EXPECT_TRUE(resolved.file.empty());
    }
  }
}

// The device folder is canonicalised too, so a link to it still contains its own files.
TEST_F(MediaPathTest, FolderReachedThroughALink) {
  const ResolvedMediaPath resolved =
      ResolveMediaPath(root_ / "device-link", "Media/WhatsApp Images/IMG-1.jpg");
  EXPECT_EQ(resolved.state, MediaPathState::kFound);
  // Leaving the linked folder is refused all the same.
  EXPECT_EQ(ResolveMediaPath(root_ / "device-link", "Media/out.jpg").state,
            MediaPathState::kRefused);
}

TEST_F(MediaPathTest, MissingFolderFindsNothing) {
  EXPECT_EQ(ResolveMediaPath(root_ / "no-such-device", "Media/x.jpg").state,
            MediaPathState::kMissing);
  // The text refusal is applied even when the folder is absent, so refusal takes precedence over
  // kMissing.
  EXPECT_EQ(ResolveMediaPath(root_ / "no-such-device", "../x.jpg").state, MediaPathState::kRefused);
}

// A folder whose name starts like the device folder's is not inside it.
TEST_F(MediaPathTest, SiblingWithTheSamePrefixIsOutside) {
  // The sibling "device2" starts with the same characters as "device". Containment must compare
  // whole path components, not string prefixes, or this link would be accepted.
  fs::create_directories(root_ / "device2");
  Write(root_ / "device2" / "x.jpg");
  fs::create_symlink(root_ / "device2" / "x.jpg", device_ / "Media" / "sibling.jpg");
  EXPECT_EQ(ResolveMediaPath(device_, "Media/sibling.jpg").state, MediaPathState::kRefused);
}

}  // namespace
}  // namespace ostrevan::report
