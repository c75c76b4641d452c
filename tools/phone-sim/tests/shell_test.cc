// The phone's shell interpreter and file system, without adb in between.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "phone.h"
#include "phone_fs.h"
#include "shell.h"

namespace phonesim {
namespace {

namespace fs = std::filesystem;

// Fixture for running command lines through the phone shell and checking each result's stdout,
// stderr and exit code. SetUp builds a temporary directory holding phone.json (properties, package
// names and per-package dumpsys text), a screen image, a root/ tree that stands for the phone's
// file system, and a file beside root/ that must stay out of reach. It then opens a Phone over
// that directory, and TearDown deletes the whole directory. PhoneFsTest separately builds a root
// with relative, absolute and looping symlinks to test how PhoneFs::Resolve confines paths.
// ParsePhoneState is tested directly without a fixture.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX in place, so the pattern must be a writable array;
    // dir_ takes the name it produced.
    char pattern[] = "/tmp/phone-sim-shell-XXXXXX";
    // A fatal failure inside SetUp stops SetUp, and gtest then skips the test body.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "root/sdcard/WhatsApp/Databases");
    fs::create_directories(dir_ / "root/data/local/tmp");
    // The dumpsys text for one package holds two versionName lines, so a grep on it must print
    // both in their original order.
    Write("phone.json", R"({
      "properties": {"ro.product.model": "Pixel 7", "ro.build.version.sdk": "34"},
      "packages": ["com.whatsapp", "com.whatsapp.w4b", "com.google.android.gms"],
      "dumpsys": {"com.whatsapp": "    versionName=2.24.1\n    versionName=2.23.9\n"}
    })");
    Write("screen.png", "PNGDATA");
    Write("root/sdcard/WhatsApp/Databases/msgstore.db.crypt15", "db");
    Write("root/sdcard/notes.txt", "alpha\nBeta\ngamma\n");
    // This file lies beside root/, not inside it; the containment tests check that it is neither
    // read nor changed.
    Write("outside.txt", "host secret");
    std::string error;
    phone_ = Phone::Open(dir_, &error);
    ASSERT_TRUE(phone_) << error;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& relative, const std::string& content) {
    // The temporary stream is flushed and closed at the end of the statement; a missing parent
    // directory makes the write fail without any report.
    std::ofstream(dir_ / relative, std::ios::binary) << content;
  }
  std::string Read(const std::string& relative) {
    // If the file cannot be opened, the copy into the buffer fails and Read returns an empty
    // string.
    std::ifstream in(dir_ / relative, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
  // Calls the interpreter directly on the fixture's phone, with no transport layer in between.
  ShellResult Run(const std::string& line) { return RunShell(*phone_, line); }

  // One expected outcome: exact stdout, exact stderr and exit code for a single command line.
  struct Case {
    const char* line;
    const char* out;
    const char* err;
    int exitCode;
  };
  // N is deduced from the array reference, so callers pass a plain local array of cases.
  template <size_t N>
  void ExpectCases(const Case (&cases)[N]) {
    for (const Case& c : cases) {
      // Adds the command line to every failure message reported in this iteration.
      SCOPED_TRACE(c.line);
      ShellResult r = Run(c.line);
      EXPECT_EQ(r.Stdout(), c.out);
      EXPECT_EQ(r.Stderr(), c.err);
      EXPECT_EQ(r.exitCode, c.exitCode);
    }
  }

  fs::path dir_;
  std::unique_ptr<Phone> phone_;
};

// Word splitting and quoting, for example 'it'\''s' joins three adjacent pieces into it's, and ''
// yields an empty argument, so echo prints " x". Constructs the shell does not implement fail with
// a syntax error and exit code 1 instead of running.
TEST_F(ShellTest, QuotingFollowsThePosixShell) {
  const Case cases[] = {
      {"echo a   b", "a b\n", "", 0},
      {"echo 'a   b'", "a   b\n", "", 0},
      {"echo \"a 'b' \\\"c\\\" \\x\"", "a 'b' \"c\" \\x\n", "", 0},
      {"echo a\\ b\\'c", "a b'c\n", "", 0},
      {"echo 'it'\\''s'", "it's\n", "", 0},
      {"echo '' x", " x\n", "", 0},
      {"echo -n x", "x", "", 0},
      {"echo a#b # comment", "a#b\n", "", 0},
      {"'getprop' \"ro.product.model\"", "Pixel 7\n", "", 0},
      {"echo 'open", "", "/system/bin/sh: syntax error: no closing quote\n", 1},
      {"| grep x", "", "/system/bin/sh: syntax error: '|' unexpected\n", 1},
      {"echo a |", "", "/system/bin/sh: syntax error: unexpected end of command\n", 1},
      {"echo a &", "", "/system/bin/sh: syntax error: background jobs are not supported\n", 1},
      {"echo $(id)", "", "/system/bin/sh: syntax error: '(' is not supported\n", 1},
  };
  ExpectCases(cases);
}

// grep exits 1 when nothing matches, and each of ||, && and ; leaves the exit code of the last
// command that ran; exit 4 stops the rest of the line. In "2>&1 | grep -c" the ls error goes into
// the pipe, so grep counts one line; an unknown command gives 127.
TEST_F(ShellTest, PipesListsAndRedirections) {
  const Case cases[] = {
      {"pm list packages | grep whatsapp", "package:com.whatsapp\npackage:com.whatsapp.w4b\n", "",
       0},
      {"pm list package | grep 'com.telegram'", "", "", 1},
      {"pm list packages gms", "package:com.google.android.gms\n", "", 0},
      {"false || echo second", "second\n", "", 0},
      {"false && echo never", "", "", 1},
      {"true; false", "", "", 1},
      {"echo one; exit 4; echo never", "one\n", "", 4},
      {"ls /missing 2>/dev/null", "", "", 1},
      {"ls /missing 2>&1 | grep -c missing", "1\n", "", 0},
      {"echo out >&2", "", "out\n", 0},
      {"echo saved > /sdcard/saved.txt; cat /sdcard/saved.txt", "saved\n", "", 0},
      {"echo more >> /sdcard/saved.txt; cat < /sdcard/saved.txt", "saved\nmore\n", "", 0},
      {"echo x > /nofolder/file", "",
       "/system/bin/sh: can't create /nofolder/file: No such file or directory\n", 1},
      {"unknowncmd arg", "", "/system/bin/sh: unknowncmd: inaccessible or not found\n", 127},
      {"/system/bin/getprop ro.build.version.sdk", "34\n", "", 0},
  };
  ExpectCases(cases);
}

TEST_F(ShellTest, PhoneCommands) {
  const Case cases[] = {
      {"getprop", "[ro.build.version.sdk]: [34]\n[ro.product.model]: [Pixel 7]\n", "", 0},
      {"getprop no.such", "\n", "", 0},
      {"getprop no.such fallback", "fallback\n", "", 0},
      {"dumpsys package com.whatsapp | grep versionName",
       "    versionName=2.24.1\n    versionName=2.23.9\n", "", 0},
      {"dumpsys package com.unknown", "", "", 0},
      {"grep -i beta /sdcard/notes.txt", "Beta\n", "", 0},
      {"grep -v a /sdcard/notes.txt", "", "", 1},
      {"grep -c -E 'a$' /sdcard/notes.txt", "3\n", "", 0},
      {"grep -q gamma /sdcard/notes.txt", "", "", 0},
      {"grep -F 'a.' /sdcard/notes.txt", "", "", 1},
      {"grep -x -i 'beta' /sdcard/notes.txt", "Beta\n", "", 0},
      {"grep -x 'alph' /sdcard/notes.txt", "", "", 1},
      {"grep -n 'm\\{2\\}' /sdcard/notes.txt", "3:gamma\n", "", 0},
      {"grep -E 'a(l|m)+' /sdcard/notes.txt", "alpha\ngamma\n", "", 0},
      // Nested repetition backtracked exponentially (for minutes) in the matcher used before.
      {"echo aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa | grep -E '(a*)*b'", "", "", 1},
      {"grep 'a\\(' /sdcard/notes.txt", "", "grep: bad regex 'a\\('\n", 2},
      {"grep x /sdcard/none.txt", "", "grep: /sdcard/none.txt: No such file or directory\n", 2},
      {"cat /sdcard", "", "cat: /sdcard: Is a directory\n", 1},
      {"ls /sdcard/WhatsApp/Databases", "msgstore.db.crypt15\n", "", 0},
      {"ls sdcard/WhatsApp/Databases/msgstore.db.crypt15 /sdcard/none",
       "sdcard/WhatsApp/Databases/msgstore.db.crypt15\n",
       "ls: /sdcard/none: No such file or directory\n", 1},
      {"rm /sdcard/none", "", "rm: /sdcard/none: No such file or directory\n", 1},
      {"rm -f /sdcard/none", "", "", 0},
      {"rm /sdcard/WhatsApp", "", "rm: /sdcard/WhatsApp: Is a directory\n", 1},
      {"rm -rf /", "", "rm: /: Permission denied\n", 1},
  };
  ExpectCases(cases);
}

// screencap -p copies screen.png to the given phone path, or to stdout when no path is given.
TEST_F(ShellTest, ScreencapAndRmChangeOnlyThePhoneTree) {
  ShellResult r = Run("screencap -p /data/local/tmp/shot.png");
  EXPECT_EQ(r.exitCode, 0) << r.Merged();
  EXPECT_EQ(Read("root/data/local/tmp/shot.png"), "PNGDATA");
  EXPECT_EQ(Run("screencap -p").Stdout(), "PNGDATA");

  r = Run("rm -f /data/local/tmp/shot.png");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(fs::exists(dir_ / "root/data/local/tmp/shot.png"));

  // Out of the tree: refused, and the host file stays.
  for (const char* line : {"rm -f ../outside.txt", "rm -f /sdcard/../../outside.txt",
                           "cat ../outside.txt", "echo x > ../outside.txt"}) {
    SCOPED_TRACE(line);
    r = Run(line);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.Stderr().find("Permission denied"), std::string::npos) << r.Stderr();
    EXPECT_EQ(Read("outside.txt"), "host secret");
  }
}

// Adds a 10-byte file and a relative symlink, so the directory lists three rows after the "total"
// line. The size column is padded to the widest value, so 2 is printed as " 2" beside 10, and the
// names in both rows start in the same column.
TEST_F(ShellTest, LongListingHasAlignedColumns) {
  Write("root/sdcard/WhatsApp/Databases/wa.db.crypt15", "0123456789");
  fs::create_symlink("wa.db.crypt15", dir_ / "root/sdcard/WhatsApp/Databases/link");
  ShellResult r = Run("ls -l /sdcard/WhatsApp/Databases");
  ASSERT_EQ(r.exitCode, 0) << r.Stderr();
  std::istringstream lines(r.Stdout());
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("total ", 0), 0u) << line;
  std::vector<std::string> rows;
  while (std::getline(lines, line))
    rows.push_back(line);
  ASSERT_EQ(rows.size(), 3u) << r.Stdout();
  // Sorted by name; names start in the same column; links show their target.
  EXPECT_NE(rows[0].find(" link -> wa.db.crypt15"), std::string::npos) << rows[0];
  EXPECT_EQ(rows[0][0], 'l');
  EXPECT_NE(rows[1].find(" msgstore.db.crypt15"), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find(" wa.db.crypt15"), std::string::npos) << rows[2];
  EXPECT_EQ(rows[1].find("msgstore"), rows[2].find("wa.db"));
  EXPECT_NE(rows[1].find(" root root  2 "), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find(" root root 10 "), std::string::npos) << rows[2];
}

// The description is read again for each command, so a rewritten phone.json takes effect with no
// reopening.
TEST_F(ShellTest, PhoneJsonChangesApplyToTheNextCommand) {
  Write("phone.json", R"({"properties": {"ro.product.model": "Pixel 8"}})");
  EXPECT_EQ(Run("getprop ro.product.model").Stdout(), "Pixel 8\n");
  // A broken file keeps the last good description.
  Write("phone.json", "{ broken");
  EXPECT_EQ(Run("getprop ro.product.model").Stdout(), "Pixel 8\n");
}

// Each input has a wrong JSON shape: a top-level array, a non-string property value, packages that
// is not an array, a non-string package, dumpsys that is not an object, and legacy given as a
// string. Each must fail with a non-empty error, and then a boolean legacy is accepted.
TEST(PhoneJsonTest, RejectsWrongShapes) {
  const char* bad[] = {
      "[]",
      R"({"properties": {"a": 1}})",
      R"({"packages": "com.whatsapp"})",
      R"({"packages": [1]})",
      R"({"dumpsys": []})",
      R"({"legacy": "yes"})",
  };
  for (const char* json : bad) {
    SCOPED_TRACE(json);
    PhoneState state;
    std::string error;
    EXPECT_FALSE(ParsePhoneState(json, &state, &error));
    EXPECT_FALSE(error.empty());
  }
  PhoneState state;
  std::string error;
  ASSERT_TRUE(ParsePhoneState(R"({"legacy": true, "packages": ["a"]})", &state, &error));
  EXPECT_TRUE(state.legacy);
  EXPECT_EQ(state.packages, std::vector<std::string>{"a"});
}

class PhoneFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/phone-sim-fs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // canonical resolves any symlinks in the temporary path, so root_ is free of them and can be
    // compared with the host paths that Resolve returns.
    base_ = fs::canonical(pattern);
    root_ = base_ / "root";
    fs::create_directories(root_ / "sdcard/a");
    // inside points to a sibling within the root, up climbs two levels to base_, absolute_out
    // points outside the root by an absolute path, absolute_in points back inside it by an
    // absolute path, and loop names itself.
    fs::create_symlink("a", root_ / "sdcard/inside");
    fs::create_symlink("../..", root_ / "sdcard/up");
    fs::create_symlink(base_ / "secret", root_ / "sdcard/absolute_out");
    fs::create_symlink(root_ / "sdcard/a", root_ / "sdcard/absolute_in");
    fs::create_symlink("loop", root_ / "sdcard/loop");
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;
  fs::path root_;
};

// A null phonePath marks a path that must be refused, and an empty hostRelative stands for the
// root itself. Repeated slashes and dots are normalised, and a ".." past the root is refused
// rather than clamped. Each followed link must still land inside the root, so absolute_in maps to
// sdcard/a while up, absolute_out and loop fail.
TEST_F(PhoneFsTest, ResolvesInsideTheRootOnly) {
  PhoneFs phoneFs(root_);
  struct {
    const char* path;
    const char* phonePath;  // null: refused
    const char* hostRelative;
  } cases[] = {
      {"sdcard/a", "/sdcard/a", "sdcard/a"},
      {"/sdcard//a/./", "/sdcard/a", "sdcard/a"},
      {"", "/", ""},
      {"/sdcard/../sdcard/a/..", "/sdcard", "sdcard"},
      {"..", nullptr, nullptr},
      {"/sdcard/../../etc/passwd", nullptr, nullptr},
      {"sdcard/inside/file", "/sdcard/inside/file", "sdcard/a/file"},
      {"sdcard/absolute_in/x", "/sdcard/absolute_in/x", "sdcard/a/x"},
      {"sdcard/up", nullptr, nullptr},
      {"sdcard/absolute_out", nullptr, nullptr},
      {"sdcard/loop", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ResolvedPath r = phoneFs.Resolve(c.path, LastLink::kFollow);
    if (c.phonePath == nullptr) {
      EXPECT_FALSE(r.ok());
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.phonePath, c.phonePath);
    // Comparing against root_ itself avoids root_ / "", which would add a trailing separator and
    // so would not compare equal.
    EXPECT_EQ(r.hostPath, *c.hostRelative != '\0' ? root_ / c.hostRelative : root_);
  }
  // Looking at a link itself is fine even when its target is outside.
  ResolvedPath link = phoneFs.Resolve("sdcard/absolute_out", LastLink::kNoFollow);
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(link.hostPath, root_ / "sdcard/absolute_out");
}

}  // namespace
}  // namespace phonesim
