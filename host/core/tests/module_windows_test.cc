// The module windows' rectangles and create-command parameter texts.
#include "ostrevan/module_windows.h"

#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "ostrevan/display_scale.h"

namespace ostrevan {
namespace {

rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str());
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

TEST(ModuleWindows, ScaledLengthTruncatesTowardZero) {
  struct Case {
    int n;
    float scale;
    int expected;
  };
  const Case cases[] = {
      {954, 1.0f, 954},
      {954, 1.5f, 1431},
      {614, 1.5f, 921},
      {954, 1.25f, 1192},
      {614, 1.25f, 767},
      {16, 1.25f, 20},
      {31, 1.25f, 38},
      {-10, 1.5f, -15},
      {-5, 1.25f, -6},
      {3, 1.1f, 3},
      {100, 1.1f, 110},
      {0, 4.0f, 0},
      {INT_MAX, 2.0f, INT_MAX},
      {INT_MIN, 2.0f, INT_MIN},
      {5, std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScaledLength(c.n, c.scale), c.expected) << c.n << " x " << c.scale;
  }
}

TEST(ModuleWindows, ManifestNumbersReadAsAtoiDoes) {
  struct Case {
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {"10", 10},
      {"-10", -10},
      {"+7", 7},
      {"  \t\n42", 42},
      {"12px", 12},
      {"3.9", 3},
      {"1e3", 1},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"- 5", 0},
      {"0x10", 0},
      {"${topViewWidth}", 0},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"-2147483648", INT_MIN},
      {"99999999999999999999", INT_MAX},
      {"-99999999999999999999", INT_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ManifestNumber(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(ModuleWindows, RectanglesFromTheManifest) {
  struct Case {
    const char* name;
    const char* windowsRect;
    float scale;
    ViewSize view;
    std::optional<std::array<int, 4>> expected;
  };
  const Case cases[] = {
      {"placeholders are not scaled",
       R"({"rect":["0","0","${topViewWidth}","${topViewHeight}"],"offset":["0","0","0","0"]})",
       1.25f,
       {800, 600},
       std::array{0, 0, 800, 600}},
      {"numbers are scaled",
       R"({"rect":["10","20","300","200"],"offset":["0","0","0","0"]})",
       1.5f,
       {800, 600},
       std::array{15, 30, 450, 300}},
      {"offsets are added, negative ones too",
       R"({"rect":["10","20","300","200"],"offset":["5","5","-10","-10"]})",
       1.0f,
       {800, 600},
       std::array{15, 25, 290, 190}},
      {"offsets are scaled, each on its own",
       R"({"rect":["0","0","${topViewWidth}","${topViewHeight}"],"offset":["3","3","-3","-3"]})",
       1.5f,
       {1000, 700},
       std::array{4, 4, 996, 696}},
      {"either placeholder in either extent",
       R"({"rect":["0","0","${topViewHeight}","${topViewWidth}"],"offset":["0","0","0","0"]})",
       2.0f,
       {800, 600},
       std::array{0, 0, 600, 800}},
      {"a placeholder for x or y is a number like any other text",
       R"({"rect":["${topViewWidth}","${topViewHeight}","1","1"],"offset":["0","0","0","0"]})",
       1.0f,
       {800, 600},
       std::array{0, 0, 1, 1}},
      {"placeholders match exactly",
       R"({"rect":["0","0"," ${topViewWidth}","${topviewheight}"],"offset":["0","0","0","0"]})",
       1.0f,
       {800, 600},
       std::array{0, 0, 0, 0}},
      {"atoi reading of junk",
       R"({"rect":[" 10px","abc","3.9e2","-20"],"offset":["+5","x5","0x10","7 8"]})",
       1.0f,
       {800, 600},
       std::array{15, 0, 3, -13}},
      {"non-text elements count as 0",
       R"({"rect":[10,"20",null,"30"],"offset":["1",2,"3","4"]})",
       1.0f,
       {800, 600},
       std::array{1, 20, 3, 34}},
      {"no offset",
       R"({"rect":["10","20","30","40"]})",
       1.0f,
       {800, 600},
       std::array{10, 20, 30, 40}},
      {"an offset of three is no offset",
       R"({"rect":["10","20","30","40"],"offset":["1","1","1"]})",
       1.0f,
       {800, 600},
       std::array{10, 20, 30, 40}},
      {"sums stay in range",
       R"({"rect":["2147483647","0","0","0"],"offset":["2147483647","0","0","0"]})",
       1.0f,
       {800, 600},
       std::array{INT_MAX, 0, 0, 0}},
      {"a rect of three",
       R"({"rect":["10","20","30"],"offset":["0","0","0","0"]})",
       1.0f,
       {800, 600},
       std::nullopt},
      {"a rect that is no array", R"({"rect":"10,20,30,40"})", 1.0f, {800, 600}, std::nullopt},
      {"no rect", R"({"offset":["0","0","0","0"]})", 1.0f, {800, 600}, std::nullopt},
      {"not an object", R"(["10","20","30","40"])", 1.0f, {800, 600}, std::nullopt},
  };
  for (const Case& c : cases) {
    const rapidjson::Document windowsRect = Parse(c.windowsRect);
    EXPECT_EQ(ModuleWindowRect(windowsRect, c.scale, c.view), c.expected) << c.name;
  }
}

TEST(ModuleWindows, CreateCommandParameterTexts) {
  struct Case {
    const char* name;
    const char* parameters;  // the entry's "windows:parameters"; null: the entry has none
    std::string expected;
  };
  const Case cases[] = {
      {"no parameters", nullptr, "{}"},
      {"empty parameters", "{}", "{}"},
      {"parameters that are no object", "[1,2]", "{}"},
      {"rect only",
       R"({"windows:rect":{"rect":["10","20","300","200"],"offset":["0","0","0","0"]}})",
       R"({"rect":[15,30,450,300]})"},
      {"extra only", R"({"windows:extra":{"page":"chats","n":[1,2.5,true,null]}})",
       R"({"extra":{"page":"chats","n":[1,2.5,true,null]}})"},
      {"extra of any JSON type", R"({"windows:extra":"text"})", R"({"extra":"text"})"},
      {"extra null is still extra", R"({"windows:extra":null})", R"({"extra":null})"},
      {"both, rect first whatever the manifest's order",
       R"({"windows:extra":{"a":"\u00e9\"\n"},)"
       R"("windows:rect":{"rect":["0","0","${topViewWidth}","${topViewHeight}"]}})",
       R"({"rect":[0,0,800,600],"extra":{"a":"é\"\n"}})"},
      {"an unusable rect is left out, extra stays",
       R"({"windows:rect":{"rect":["1"]},"windows:extra":1})", R"({"extra":1})"},
  };
  for (const Case& c : cases) {
    rapidjson::Document parameters;
    if (c.parameters != nullptr)
      parameters = Parse(c.parameters);
    EXPECT_EQ(ModuleWindowParameterText(c.parameters != nullptr ? &parameters : nullptr, 1.5f,
                                        {800, 600}),
              c.expected)
        << c.name;
  }
}

TEST(ModuleWindows, AnExtraNumberJsonCannotCarryTravelsAsNull) {
  // Settings read from elsewhere may hold an infinity, which JSON text cannot: the module gets
  // what the text form reads back as.
  rapidjson::Document parameters = Parse(R"({"windows:extra":[1,2]})");
  parameters["windows:extra"][1].SetDouble(std::numeric_limits<double>::infinity());
  EXPECT_EQ(ModuleWindowParameterText(&parameters, 1.0f, {800, 600}), R"({"extra":[1,null]})");
}

}  // namespace
}  // namespace ostrevan
