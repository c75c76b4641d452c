// The shipped catalogues against the program's list of keys, and the way values go into
// translated texts.
#include "shell/catalogue.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "shell/language.h"

namespace ostrevan::shell {
namespace {

namespace fs = std::filesystem;

// The messages of a compiled catalogue (GNU .mo: a header of 32-bit words, then tables of
// (length, offset) pairs for the keys and for their translations). Empty when it cannot be
// read; malformed files fail the test.
std::map<std::string, std::string> ReadCatalogue(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<std::string, std::string> messages;
  auto word = [&](size_t offset) -> uint32_t {
    uint32_t value = 0;
    if (offset + 4 <= data.size())
      std::memcpy(&value, data.data() + offset, 4);
    return value;
  };
  if (data.size() < 28 || word(0) != 0x950412de) {
    ADD_FAILURE() << path << " is not a little-endian .mo file";
    return messages;
  }
  const uint32_t count = word(8);
  const uint32_t keys = word(12);
  const uint32_t translations = word(16);
  auto text = [&](uint32_t table, uint32_t i) {
    const uint32_t length = word(table + 8 * i);
    const uint32_t offset = word(table + 8 * i + 4);
    if (uint64_t{offset} + length > data.size()) {
      ADD_FAILURE() << path << ": entry " << i << " lies outside the file";
      return std::string();
    }
    return data.substr(offset, length);
  };
  for (uint32_t i = 0; i < count; ++i)
    messages[text(keys, i)] = text(translations, i);
  return messages;
}

size_t Occurrences(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST(Catalogue, EveryShippedCatalogueTranslatesEveryKeyAndNothingElse) {
  for (const Catalogue& catalogue : kCatalogues) {
    SCOPED_TRACE(catalogue.folder);
    const fs::path file = fs::path(OSTREVAN_PRODUCT_DIR) / "I18n" / catalogue.folder /
                          "LC_MESSAGES" / (std::string(kTranslationDomain) + ".mo");
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    std::map<std::string, std::string> messages = ReadCatalogue(file);
    ASSERT_TRUE(messages.contains("")) << "no header";
    EXPECT_NE(messages[""].find("charset=UTF-8"), std::string::npos);
    messages.erase("");

    for (const char* key : kTranslationKeys) {
      SCOPED_TRACE(key);
      const auto found = messages.find(key);
      ASSERT_NE(found, messages.end()) << "missing";
      const std::string& translation = found->second;
      EXPECT_FALSE(translation.empty());
      const bool takesValue = std::string_view(key).ends_with("-%s");
      // A value's place is marked exactly once, and no other '%' could be taken for a format.
      EXPECT_EQ(Occurrences(translation, "%s"), takesValue ? 1u : 0u) << translation;
      EXPECT_EQ(Occurrences(translation, "%"), takesValue ? 1u : 0u) << translation;
      messages.erase(found);
    }
    for (const auto& [key, translation] : messages)
      ADD_FAILURE() << "a key the program does not know: \"" << key << "\"";
  }
}

TEST(Catalogue, TheKeyListHoldsEachKeyOnce) {
  std::map<std::string, int> seen;
  for (const char* key : kTranslationKeys)
    EXPECT_EQ(++seen[key], 1) << key;
}

TEST(Catalogue, AValueReplacesTheFirstPlaceholderAsPlainText) {
  struct Case {
    const char* translation;
    const char* value;
    std::string expected;
  };
  const Case cases[] = {
      {"Version %s is available.", "2.0.27", "Version 2.0.27 is available."},
      {"%s", "x", "x"},
      {"发现新版本 %s。", "2.0.27", "发现新版本 2.0.27。"},
      // What would crash a printf format stays as written.
      {"%d items in %s", "x", "%d items in x"},
      {"%s and %s", "one", "one and %s"},
      {"100%% of %s", "it", "100%% of it"},
      {"%n%s%p", "v", "%nv%p"},
      {"no placeholder", "v", "no placeholder"},
      {"", "v", ""},
      // The value is not read again.
      {"[%s]", "%s %d", "[%s %d]"},
      {"%s", "", ""},
      {"a %", "v", "a %"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FillValue(c.translation, c.value), c.expected) << c.translation;
  }
}

}  // namespace
}  // namespace ostrevan::shell
