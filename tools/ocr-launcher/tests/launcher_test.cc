// The launcher program as the backend runs it: `tesseract IMAGE OUTBASE`, on pictures drawn with
// key-screen, with the backend's key extraction applied to what it writes.
#include <gtest/gtest.h>
#include <unistd.h>  // getpid

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "marrow/process.h"

namespace {

namespace fs = std::filesystem;

fs::path BuildDir() {
  const char* dir = std::getenv("OSTREVAN_BUILD_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path();
}

fs::path Launcher() {
  return BuildDir() / "product" / "bin" / "tesseract" / "tesseract";
}
fs::path KeyScreen() {
  return BuildDir() / "tools" / "key-screen";
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the backend does with the text: every match of its key pattern, searched
// case-insensitively, contributes its letters and digits, in order.
std::string ExtractKey(const std::string& text) {
  const std::regex pattern(
      "([a-fA-F0-9]{4}[^\\s]* [a-fA-F0-9]{4}[^\\s]* [a-fA-F0-9]{4}[^\\s]* [a-fA-F0-9]{4})",
      std::regex::ECMAScript | std::regex::icase);
  std::string key;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    for (char ch : it->str(1)) {
      if (std::isalnum(static_cast<unsigned char>(ch)))
        key += ch;
    }
  }
  return key;
}

class LauncherTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(BuildDir().empty()) << "OSTREVAN_BUILD_DIR is not set";
    ASSERT_TRUE(fs::exists(Launcher())) << Launcher();
    ASSERT_TRUE(fs::exists(KeyScreen())) << KeyScreen();
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("ocr launcher ") + info->test_suite_name() +
                                        " " + info->name() + " " + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Draws `key` with key-screen; fails the test when it cannot.
  void Draw(const fs::path& out, const std::string& key, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {KeyScreen().string(), "--key", key, "--out", out.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    const BASProcessResult r = BASProcess::Run(argv);
    ASSERT_TRUE(r.Succeeded()) << r.error << r.output;
  }

  // Draws `key` with `options` into `image`, reads the picture with the launcher and expects the
  // key back (in upper case when `upper`).
  void ExpectReadBack(const fs::path& image, const std::string& key,
                      const std::vector<std::string>& options, bool upper = false) {
    Draw(image, key, options);
    const BASProcessResult run = RunLauncher({image.string(), image.string()});
    ASSERT_TRUE(run.Succeeded()) << run.errorOutput;
    const std::string text = ReadFile(image.string() + ".txt");
    std::string expected = key;
    if (upper) {
      for (char& ch : expected)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    EXPECT_EQ(ExtractKey(text), expected) << text;
  }

  static BASProcessResult RunLauncher(const std::vector<std::string>& args,
                                      const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv = {Launcher().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    BASProcessOptions options;
    options.outputMode = BASProcessOutput::kSeparate;
    options.extraEnvironment = environment;
    return BASProcess::Run(argv, options);
  }

  fs::path dir_;
};

// Three fixed keys, each full of the digits the plain model confuses ("0" before letters, "1"
// beside letters, "f" at the start of a group), in renderings the launcher reads reliably.
TEST_F(LauncherTest, ReadsTheKeyFromBareAndPhonePictures) {
  const std::string keys[] = {
      "3f9a01c277deb80411f00e1ab6d9c4f5e2807a3cd1b9f06e5c4a3928170fedcb",
      "0aaf0c2bf9441e71b1e6a1ab0f1fc1c1ff3400a8d7e6c5b4a3928170ffee0011",
      "9bdf7f4304fb061d32f0a4dbccc9c379f2c3b10a4fd09d0c0b950eb2a1fd660f",
  };
  struct Rendering {
    const char* name;
    std::vector<std::string> options;
    bool upperCase;
  } renderings[] = {
      {"bare", {"--font", "DejaVu Sans Mono", "--size", "20"}, false},
      {"bare upper case", {"--font", "Liberation Mono", "--size", "20", "--case", "upper"}, true},
      {"phone", {"--style", "phone"}, false},
      {"phone dark", {"--style", "phone", "--dark", "--font", "Roboto"}, false},
  };
  for (const std::string& key : keys) {
    for (const Rendering& r : renderings) {
      SCOPED_TRACE(std::string(r.name) + " " + key);
      const fs::path image = dir_ / (std::string(r.name) + " " + key.substr(0, 4) + ".png");
      Draw(image, key, r.options);
      // The backend's call: the picture is also the output base.
      const BASProcessResult run = RunLauncher({image.string(), image.string()});
      ASSERT_TRUE(run.Succeeded()) << run.errorOutput;
      const std::string text = ReadFile(image.string() + ".txt");
      std::string expected = key;
      if (r.upperCase) {
        for (char& ch : expected)
          ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      }
      EXPECT_EQ(ExtractKey(text), expected) << text;
    }
  }
}

// Keys whose groups Tesseract misreads from their neighbours in every reading of the line at
// once ("ba0d" as "badd", "e6aa" as "ebaa"), though it reads the same glyphs right one by one.
TEST_F(LauncherTest, ReadsDigitsItWouldGuessFromTheirNeighbours) {
  const std::string keys[] = {
      "a8c629d5e762ba0d0c264adc88a49c5f9e5df60845a1101c0053eb31bfb62cf6",
      "1b333409442e468f4e0e6a2924c8e7f2959063e54af9f59169bd3c989e6aaa39",
  };
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    ExpectReadBack(dir_ / ("neighbours " + key.substr(0, 4) + ".png"), key,
                   {"--font", "DejaVu Sans Mono", "--size", "16"});
  }
}

// A key line of which every reading drops the same digit ("C790" read "C79" in upper-case Noto
// Sans Mono), so that no reading has its four groups: its glyphs, read one by one, give it.
// The second key's last line ("0053 EB31 ...") loses its first group too; alone, its slashed "0"
// is read as a "2" with a confidence of 12, and it is told by the key's other "0"s instead.
TEST_F(LauncherTest, ReadsALineEveryReadingDroppedADigitOf) {
  const std::string keys[] = {
      "c79080d0cca775eb53ebd5e743ee14431cc0a4e328f2fe96c6b98920843fbf2e",
      "a8c629d5e762ba0d0c264adc88a49c5f9e5df60845a1101c0053eb31bfb62cf6",
  };
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    ExpectReadBack(dir_ / ("dropped digit " + key.substr(0, 4) + ".png"), key,
                   {"--font", "Noto Sans Mono", "--size", "16", "--case", "upper"},
                   /*upper=*/true);
  }
}

// The key's own glyphs (all in one font) decide between a glyph's reading alone and its line's:
// on the photo-like page a glyph alone can be read surely yet wrongly (seed 19: "c043"'s "3" read
// as "2" with a confidence of 96) or surely and rightly against every reading of its line (seed
// 38: "e61b" read "ef1b" in the line); Liberation Mono's dotted "0" alone is read as nothing,
// and its line read "6b09" as "6be9"; and in "a66a", read "abba" by its line, each "6" must not
// vouch for the other as a "b".
TEST_F(LauncherTest, ChecksGlyphReadingsAgainstTheKeysOwnGlyphs) {
  const struct {
    const char* key;
    std::vector<std::string> options;
  } pictures[] = {
      {"b8203a5dd6cbdd3ecc8ea4c018b5574aa5415815c0435bbf0f30210f4395b252",
       {"--style", "phone", "--photo", "--seed", "19", "--jpeg-quality", "85"}},
      {"99cba359c8de011e188a82fb964e81f3e61bf115edf5d7e57751f28f2a597596",
       {"--style", "phone", "--photo", "--seed", "38", "--jpeg-quality", "85"}},
      {"6b09f14f8dc9fea7a2aeddf173370784d83b24f45ed9408b32084a9efed25ae7",
       {"--font", "Liberation Mono", "--size", "20"}},
      {"d3b3481b0a8b5bace7d5095796daa66a7769e72b4c2592aaf96ef48352d0e483", {"--style", "phone"}},
  };
  for (const auto& picture : pictures) {
    SCOPED_TRACE(picture.key);
    const bool photo = picture.options.size() > 2 && picture.options[2] == "--photo";
    ExpectReadBack(
        dir_ / ("glyphs " + std::string(picture.key).substr(0, 4) + (photo ? ".jpg" : ".png")),
        picture.key, picture.options);
  }
}

// Glyphs that touch in a small proportional font ("fc", "cc" in Roboto 12 pt): the glyph reading
// cuts them apart, for a line every reading dropped a digit of ("1afc" read "afc"), for groups
// every reading got a digit of wrong ("dcc5" read "dec5"; "fcfc", two touching pairs, read
// "fcfe"), and for a glyph whose neighbour's hook reaches over it ("dfcd" read "dfed").
TEST_F(LauncherTest, ReadsGlyphsThatTouch) {
  const std::string keys[] = {
      "78521f188cd11afc2dc2197643e1cf63eef45930590979eaad3a98695eeb341d",
      "c19c7709e08036a2181d8eb43ee00b71a38b3489deb46cf6fdcc58ec7633170f",
      "dac3ff15c443157a752efcfc11a7eae37097113ed7794e218236edc5c5f0507d",
      "33f8c0fb1f178cec69ad36275c6a7bd54e643c7599009e95dfcde7c05920cdef",
  };
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    ExpectReadBack(dir_ / ("touching " + key.substr(0, 4) + ".png"), key,
                   {"--font", "Roboto", "--size", "12"});
  }
}

// Photos of the screen with a key line that pass 1 does not take for one: marks from beyond the
// key beside it (the screen's edge on the left, a glare on the right), or words misread beyond
// recognition ("83ff 5c25" as "S3Tt Seem"). Its place among the key lines makes it one.
TEST_F(LauncherTest, ReadsKeyLinesByTheirPlaceInTheBlock) {
  const struct {
    const char* key;
    const char* seed;
  } photos[] = {
      {"6572bf16ac97ca7744815bd3d2f9ceb2614935c25d37a4158429e81ca2139d4a", "31"},
      {"7efc74f93d44339f597518f6aaf97051a10dc64488289cd44ad95edbde6befd3", "64"},
      {"20154e2e90c3ce625b748b7383ff5c25fd87811334a98f6f60f88391698f624e", "126"},
  };
  for (const auto& photo : photos) {
    SCOPED_TRACE(photo.seed);
    ExpectReadBack(dir_ / ("photo " + std::string(photo.seed) + ".jpg"), photo.key,
                   {"--style", "phone", "--photo", "--seed", photo.seed, "--jpeg-quality", "85"});
  }
}

TEST_F(LauncherTest, WritesTheTextToTheOutputBaseGiven) {
  const std::string key = "3f9a01c277deb80411f00e1ab6d9c4f5e2807a3cd1b9f06e5c4a3928170fedcb";
  fs::create_directories(dir_ / "in put");
  fs::create_directories(dir_ / "out put");
  const fs::path image = dir_ / "in put" / "key shot.png";
  Draw(image, key, {"--size", "20"});
  const fs::path outBase = dir_ / "out put" / "read key";

  const BASProcessResult run = RunLauncher({image.string(), outBase.string()});
  ASSERT_TRUE(run.Succeeded()) << run.errorOutput;
  EXPECT_EQ(ExtractKey(ReadFile(outBase.string() + ".txt")), key);
  EXPECT_FALSE(fs::exists(image.string() + ".txt"));
  EXPECT_FALSE(fs::exists(outBase));  // the base itself is not a file
}

// A recompressed screenshot and a photo of the screen; a mark file left by an earlier reading
// is never taken over: what is there afterwards is this reading's own, group numbers only.
TEST_F(LauncherTest, ReadsJpegAndPhotoPicturesAndWritesOnlyItsOwnMarks) {
  const std::string key = "0aaf0c2bf9441e71b1e6a1ab0f1fc1c1ff3400a8d7e6c5b4a3928170ffee0011";
  const struct {
    const char* name;
    std::vector<std::string> options;
  } renderings[] = {
      {"phone jpeg",
       {"--style", "phone", "--width", "720", "--height", "1600", "--jpeg-quality", "70"}},
      {"photo", {"--style", "phone", "--photo", "--seed", "7", "--jpeg-quality", "85"}},
  };
  for (const auto& r : renderings) {
    SCOPED_TRACE(r.name);
    const fs::path image = dir_ / (std::string(r.name) + ".jpg");
    Draw(image, key, r.options);
    const fs::path marks = image.string() + ".uncertain";
    std::ofstream(marks) << "stale 99\n";
    const BASProcessResult run = RunLauncher({image.string(), image.string()});
    ASSERT_TRUE(run.Succeeded()) << run.errorOutput;
    EXPECT_EQ(ExtractKey(ReadFile(image.string() + ".txt")), key);
    if (fs::exists(marks)) {
      const std::string text = ReadFile(marks);
      EXPECT_TRUE(std::regex_match(text, std::regex("([0-9]+ )*[0-9]+\n"))) << text;
      EXPECT_EQ(text.find("99"), std::string::npos) << text;
    }
  }
}

TEST_F(LauncherTest, FailsClearly) {
  const fs::path missing = dir_ / "no such picture.png";
  const fs::path notAPicture = dir_ / "not a picture.png";
  std::ofstream(notAPicture) << "this is text\n";
  const fs::path good = dir_ / "key.png";
  Draw(good, "3f9a01c277deb80411f00e1ab6d9c4f5e2807a3cd1b9f06e5c4a3928170fedcb", {});

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    std::string message;  // part of what it prints
  } cases[] = {
      {"missing picture", {missing.string(), missing.string()}, {}, missing.string()},
      {"unreadable picture", {notAPicture.string(), notAPicture.string()}, {}, "failed"},
      {"no Tesseract",
       {good.string(), good.string()},
       {"OSTREVAN_TESSERACT=" + (dir_ / "nowhere" / "tesseract").string()},
       "cannot run"},
      {"no output base", {good.string()}, {}, "usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BASProcessResult run = RunLauncher(c.args, c.environment);
    ASSERT_TRUE(run.started);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.errorOutput.find(c.message), std::string::npos) << run.errorOutput;
    EXPECT_FALSE(fs::exists(c.args[0] + ".txt"));
  }
}

}  // namespace
