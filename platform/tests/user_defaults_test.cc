// Settings sets read from and written to real JSON files.
#include "marrow/user_defaults.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "marrow/file_replace.h"
#include "marrow/utility_string.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file byte for byte; a missing file gives "" because the stream fails to open.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test gets a per-process folder that is emptied at the start, with XDG_CONFIG_HOME pointed
// at a subfolder of it so the standard store is written there. TearDown drops every loaded set
// first, so names reused across tests ("x", "copy") start fresh, then restores the environment.
class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("marrow-defaults-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const char* config = std::getenv("XDG_CONFIG_HOME");
    had_config_ = config != nullptr;
    if (had_config_)
      old_config_ = config;
    setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
  }
  void TearDown() override {
    BASUserDefaults::DestroyAll();
    if (had_config_) {
      setenv("XDG_CONFIG_HOME", old_config_.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    fs::remove_all(folder_);
  }

  // Writes the content verbatim, so byte-order marks and CR bytes reach the loader as given, and
  // returns the path in the wide form the loader takes.
  std::wstring Write(const std::string& name, const std::string& content) {
    std::ofstream(folder_ / name, std::ios::binary) << content;
    return Wide(name);
  }
  // Only builds the wide path; no file is created, which is how the tests name files that do not
  // exist.
  std::wstring Wide(const std::string& name) {
    return BASUtilityString::ToWide((folder_ / name).string());
  }

  fs::path folder_;
  bool had_config_ = false;
  std::string old_config_;
};

// Only a JSON object loads, and comments, trailing commas and a UTF-8 byte-order mark are
// accepted. When a name's first load fails, no set is left under that name.
TEST_F(UserDefaultsTest, LoadingAcceptsOnlyObjectDocuments) {
  struct Case {
    const char* content;  // null: no file
    bool loads;
  };
  const Case cases[] = {
      {"{\"a\": 1}", true},
      {"\xEF\xBB\xBF{\"a\": 1}", true},           // UTF-8 byte-order mark
      {"{\"a\": 1, // note\n \"b\": 2,}", true},  // comments and a trailing comma
      {"{}", true},
      {"[1, 2]", false},
      {"\"text\"", false},
      {"{\"a\": ", false},
      {"", false},
      {nullptr, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Each case uses its own set name and file, so a set from one case cannot mask a failure in
    // the next.
    const std::string name = "set" + std::to_string(index++);
    const std::wstring path =
        c.content != nullptr ? Write(name + ".json", c.content) : Wide(name + ".json");
    EXPECT_EQ(BASUserDefaults::InitUserDefaults(name.c_str(), path.c_str()), c.loads)
        << (c.content ? c.content : "no file");
    BASUserDefaults* set = BASUserDefaults::GetUserDefaults(name.c_str());
    EXPECT_EQ(set != nullptr, c.loads);
    if (set != nullptr) {
      EXPECT_TRUE(set->IsOk());
      EXPECT_EQ(set->GetFilePath(), path);
    }
  }
  // A null name or a null path is rejected rather than creating a set.
  EXPECT_FALSE(BASUserDefaults::InitUserDefaults(nullptr, Wide("x").c_str()));
  EXPECT_FALSE(BASUserDefaults::InitUserDefaults("x", nullptr));
  EXPECT_EQ(BASUserDefaults::GetUserDefaults(nullptr), nullptr);
  EXPECT_EQ(BASUserDefaults::GetUserDefaults("never-loaded"), nullptr);
}

// The getters never fail: a wrong type, an absent key or a null key gives "" or 0. GetInt also
// gives 0 for 5000000000, which is above the int range, and for the real 1.5.
TEST_F(UserDefaultsTest, Getters) {
  ASSERT_TRUE(BASUserDefaults::InitUserDefaults("values", Write("values.json", R"({
        "name": "caf\u00e9", "empty": "", "count": 42, "negative": -3, "big": 5000000000,
        "real": 1.5, "flag": true, "list": [1, 2], "nested": {"k": "v"},
        "hex": "#FF8000", "bare": "ff8000", "short": "#FFF", "badhex": "#GG0000",
        "triple": [255, 128, 0], "pair": [1, 2], "wide": [256, 0, 0], "neg": [-1, 0, 0],
        "number": 16744448, "toolarge": 16777216, "minus": -1 })")
                                                              .c_str()));
  BASUserDefaults* set = BASUserDefaults::GetUserDefaults("values");
  ASSERT_NE(set, nullptr);

  struct StringCase {
    const char* key;
    const char* text;
  };
  const StringCase strings[] = {
      {"name", "caf\xC3\xA9"}, {"empty", ""}, {"count", ""}, {"absent", ""}, {nullptr, ""}};
  for (const StringCase& c : strings) {
    EXPECT_STREQ(set->GetString(c.key), c.text) << (c.key ? c.key : "null");
  }

  struct IntCase {
    const char* key;
    int value;
  };
  const IntCase ints[] = {{"count", 42}, {"negative", -3}, {"big", 0},    {"real", 0},
                          {"flag", 0},   {"name", 0},      {"absent", 0}, {nullptr, 0}};
  for (const IntCase& c : ints) {
    EXPECT_EQ(set->GetInt(c.key), c.value) << (c.key ? c.key : "null");
  }

  struct RgbCase {
    const char* key;
    uint32_t rgb;
  };
  // #FF8000 is read as red FF, green 80 and blue 00 and returned with red in the low byte, as
  // 0x0080FF. The bare hex text, [255, 128, 0] and the number 16744448 (0xFF8000) give the same
  // result. A three-digit form, non-hex digits, two components, a component of 256 or -1, 16777216
  // (2^24), -1 and a bool all give 0.
  const RgbCase colours[] = {
      {"hex", 0x0080FF}, {"bare", 0x0080FF}, {"triple", 0x0080FF}, {"number", 0x0080FF},
      {"short", 0},      {"badhex", 0},      {"pair", 0},          {"wide", 0},
      {"neg", 0},        {"toolarge", 0},    {"minus", 0},         {"flag", 0},
      {"absent", 0},
  };
  for (const RgbCase& c : colours) {
    EXPECT_EQ(set->GetRGB(c.key), c.rgb) << c.key;
  }

  // GetValueObject hands out the stored rapidjson value itself, or null for an absent key.
  EXPECT_TRUE(set->HasMember("nested"));
  EXPECT_FALSE(set->HasMember("absent"));
  EXPECT_FALSE(set->HasMember(nullptr));
  const rapidjson::Value* nested = set->GetValueObject("nested");
  ASSERT_NE(nested, nullptr);
  ASSERT_TRUE(nested->IsObject());
  EXPECT_STREQ((*nested)["k"].GetString(), "v");
  EXPECT_EQ(set->GetValueObject("absent"), nullptr);
}

// Reloading a name keeps the same object, so pointers callers hold stay good. A failed reload,
// here from an array document, keeps the old data and the old file path.
TEST_F(UserDefaultsTest, ReloadKeepsThePointerAndFailedReloadKeepsTheData) {
  ASSERT_TRUE(
      BASUserDefaults::InitUserDefaults("HOST", Write("a.json", "{\"v\": \"one\"}").c_str()));
  BASUserDefaults* first = BASUserDefaults::GetUserDefaults("HOST");
  const char* old_text = first->GetString("v");

  ASSERT_TRUE(
      BASUserDefaults::InitUserDefaults("HOST", Write("b.json", "{\"v\": \"two\"}").c_str()));
  EXPECT_EQ(BASUserDefaults::GetUserDefaults("HOST"), first);
  EXPECT_STREQ(first->GetString("v"), "two");
  // old_text was handed out before the reload, yet it must still read "one" afterwards.
  EXPECT_STREQ(old_text, "one");  // texts handed out earlier stay valid

  EXPECT_FALSE(BASUserDefaults::InitUserDefaults("HOST", Write("c.json", "[]").c_str()));
  EXPECT_STREQ(first->GetString("v"), "two");
  EXPECT_EQ(first->GetFilePath(), Wide("b.json"));
}

TEST_F(UserDefaultsTest, SetAndWriteAllPersist) {
  ASSERT_TRUE(BASUserDefaults::InitUserDefaults(
      "prefs", Write("prefs.json", "{\"keep\": [1, 2], \"count\": 1}").c_str()));
  BASUserDefaults* set = BASUserDefaults::GetUserDefaults("prefs");
  set->SetInt("count", 2);
  set->SetInt("added", -5);
  set->SetString("text", "caf\xC3\xA9 \"q\"");
  // A null text still creates the member, as HasMember on the reloaded copy shows.
  set->SetString("count_as_text", nullptr);
  EXPECT_EQ(set->GetInt("count"), 2);
  ASSERT_TRUE(set->WriteAll());

  // Loading the written file under a second name checks what reached the disk, not what is still
  // in memory.
  ASSERT_TRUE(BASUserDefaults::InitUserDefaults("copy", Wide("prefs.json").c_str()));
  BASUserDefaults* copy = BASUserDefaults::GetUserDefaults("copy");
  EXPECT_EQ(copy->GetInt("count"), 2);
  EXPECT_EQ(copy->GetInt("added"), -5);
  EXPECT_STREQ(copy->GetString("text"), "caf\xC3\xA9 \"q\"");
  EXPECT_TRUE(copy->HasMember("count_as_text"));
  ASSERT_NE(copy->GetValueObject("keep"), nullptr);
  EXPECT_EQ(copy->GetValueObject("keep")->Size(), 2u);
  // Nothing but the file itself is left in the folder (no temporary files).
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    (void)entry;
    ++entries;
  }
  // Only prefs.json may remain; the config subfolder exists only once the standard store writes.
  EXPECT_EQ(entries, 1u);
}

// rapidjson refuses "1e999" but reads a long significand with a large exponent beyond the
// double range as infinity. Writing the set back must still give a whole file that reads again
// (it once stopped at that number and left half a file), with the number as null and every
// member kept.
TEST_F(UserDefaultsTest, ANumberOutOfRangeIsWrittenBackAsNull) {
  const std::string huge = "477777777777777777777777777777777777772E287";
  // The huge value appears with both signs, so both a positive and a negative out-of-range number
  // are written back.
  ASSERT_TRUE(BASUserDefaults::InitUserDefaults(
      "big", Write("big.json",
                   "{\"path\": \"/a\", \"DPI\": " + huge + ", \"low\": -" + huge + ", \"n\": 3}")
                 .c_str()));
  BASUserDefaults* set = BASUserDefaults::GetUserDefaults("big");
  set->SetInt("added", 7);
  ASSERT_TRUE(set->WriteAll());

  ASSERT_TRUE(BASUserDefaults::InitUserDefaults("big-again", Wide("big.json").c_str()))
      << ReadFile(folder_ / "big.json");
  BASUserDefaults* again = BASUserDefaults::GetUserDefaults("big-again");
  EXPECT_STREQ(again->GetString("path"), "/a");
  for (const char* name : {"DPI", "low"}) {
    ASSERT_NE(again->GetValueObject(name), nullptr) << name;
    EXPECT_TRUE(again->GetValueObject(name)->IsNull()) << name;
  }
  EXPECT_EQ(again->GetInt("n"), 3);
  EXPECT_EQ(again->GetInt("added"), 7);
}

// A non-empty folder now sits at the file's path, so the final replace fails. The folder must
// survive untouched and no temporary file may be left beside it.
TEST_F(UserDefaultsTest, FailedWriteLeavesNoTemporaryFile) {
  ASSERT_TRUE(BASUserDefaults::InitUserDefaults("x", Write("x.json", "{}").c_str()));
  BASUserDefaults* set = BASUserDefaults::GetUserDefaults("x");
  // Replace the file by a non-empty folder: the final rename cannot succeed.
  fs::remove(folder_ / "x.json");
  fs::create_directories(folder_ / "x.json" / "inside");
  EXPECT_FALSE(set->WriteAll());
  EXPECT_TRUE(fs::is_directory(folder_ / "x.json" / "inside"));
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// The step the file-replacement hook fails next, and with which errno value.
BASFileReplaceStep g_failingStep = BASFileReplaceStep::kOpen;
int g_failingError = 0;

// Returns the chosen errno value for the one chosen step and 0 for every other, so each write
// fails at a single point.
int FailOneStep(BASFileReplaceStep step, const char*) {
  return step == g_failingStep ? g_failingError : 0;
}

TEST_F(UserDefaultsTest, AWriteThatFailsAtAnyStepLeavesTheFileAsItWas) {
  const std::string before = "{\"count\": 1}";
  ASSERT_TRUE(BASUserDefaults::InitUserDefaults("x", Write("x.json", before).c_str()));
  BASUserDefaults* set = BASUserDefaults::GetUserDefaults("x");
  set->SetInt("count", 2);
  struct Row {
    BASFileReplaceStep step;
    int error;
  };
  const Row rows[] = {
      {BASFileReplaceStep::kOpen, EDQUOT},
      {BASFileReplaceStep::kWrite, ENOSPC},
      {BASFileReplaceStep::kSync, EIO},
      {BASFileReplaceStep::kRename, EIO},
  };
  for (const Row& row : rows) {
    // Tags any failure with the step number of the row being tried.
    SCOPED_TRACE(static_cast<int>(row.step));
    g_failingStep = row.step;
    g_failingError = row.error;
    BASFileReplacer::SetFaultHookForTesting(&FailOneStep);
    EXPECT_FALSE(set->WriteAll());
    // The hook is removed right after the write, so it cannot affect the later writes or other
    // tests.
    BASFileReplacer::SetFaultHookForTesting(nullptr);
    // The file must still hold exactly the old bytes, and the folder must contain only that file,
    // whatever step failed.
    EXPECT_EQ(ReadFile(folder_ / "x.json"), before);
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 1u);
  }
  // The settings are still in memory: the next write puts them on the disk.
  ASSERT_TRUE(set->WriteAll());
  // Rereading under a second name confirms that the later write carried the in-memory value 2.
  ASSERT_TRUE(BASUserDefaults::InitUserDefaults("copy", Wide("x.json").c_str()));
  EXPECT_EQ(BASUserDefaults::GetUserDefaults("copy")->GetInt("count"), 2);
}

TEST_F(UserDefaultsTest, StandardStoreLivesUnderTheApplicationDataFolder) {
  EXPECT_EQ(BASUserDefaults::StandardUserDefaults(), nullptr);
  // The store path is XDG_CONFIG_HOME/brand/product/UserDefaults.json, and the test expects the
  // bar in the product name to become a space. Unlike InitUserDefaults, a missing file here still
  // succeeds with an empty store that IsOk.
  ASSERT_TRUE(BASUserDefaults::InitStandardUserDefaults(L"Tarvolin", L"Tarvolin|Ostrevan"));
  BASUserDefaults* store = BASUserDefaults::StandardUserDefaults();
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->IsOk());
  const fs::path file = folder_ / "config" / "Tarvolin" / "Tarvolin Ostrevan" / "UserDefaults.json";
  EXPECT_EQ(store->GetFilePath(), BASUtilityString::ToWide(file.string()));
  EXPECT_FALSE(store->HasMember("DPI"));

  store->SetString("language", "de");
  // WriteAll must create the missing brand and product folders before replacing the file.
  ASSERT_TRUE(store->WriteAll());  // creates the brand and product folders
  EXPECT_NE(ReadFile(file).find("\"language\": \"de\""), std::string::npos);

  ASSERT_TRUE(BASUserDefaults::InitStandardUserDefaults(L"Tarvolin", L"Tarvolin|Ostrevan"));
  // Calling Init again reuses the same store object and rereads the file.
  EXPECT_EQ(BASUserDefaults::StandardUserDefaults(), store);
  EXPECT_STREQ(store->GetString("language"), "de");

  // A damaged file: reported, and the store is empty but usable.
  std::ofstream(file, std::ios::binary) << "{broken";
  // A damaged file makes Init fail, but the store stays registered, empty and writable, with IsOk
  // false.
  EXPECT_FALSE(BASUserDefaults::InitStandardUserDefaults(L"Tarvolin", L"Tarvolin|Ostrevan"));
  ASSERT_NE(BASUserDefaults::StandardUserDefaults(), nullptr);
  EXPECT_FALSE(store->IsOk());
  EXPECT_FALSE(store->HasMember("language"));
  store->SetInt("DPI", 2);
  EXPECT_EQ(store->GetInt("DPI"), 2);

  BASUserDefaults::DestroyAll();
  EXPECT_EQ(BASUserDefaults::StandardUserDefaults(), nullptr);
}

// Four threads each write their own key and the shared "common" key 500 times while a fifth writes
// the file 20 times. Each thread's last SetInt stores 499, and every WriteAll must succeed under
// this load.
TEST_F(UserDefaultsTest, ConcurrentReadersAndWriters) {
  ASSERT_TRUE(BASUserDefaults::InitUserDefaults("shared", Write("shared.json", "{}").c_str()));
  BASUserDefaults* set = BASUserDefaults::GetUserDefaults("shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([set, t] {
      const std::string key = "k" + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        set->SetInt(key.c_str(), i);
        set->SetString("common", key.c_str());
        EXPECT_EQ(set->GetInt(key.c_str()), i);
        (void)set->GetString("common");
      }
    });
  }
  threads.emplace_back([set] {
    for (int i = 0; i < 20; ++i)
      EXPECT_TRUE(set->WriteAll());
  });
  for (auto& thread : threads)
    thread.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(set->GetInt(("k" + std::to_string(t)).c_str()), 499);
  }
}

}  // namespace
