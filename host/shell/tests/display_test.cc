// The display scale with its "DPI" user default, and the main window's place.
#include "shell/display.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

namespace ostrevan::shell {
namespace {

TEST(Display, TheDpiUserDefaultAndTheScreen) {
  struct Case {
    const char* dpi;  // the JSON value of "DPI"; null: no such member
    double screenPpi;
    float expected;
  };
  const Case cases[] = {
      {"1.5", 96, 1.5f},    {"2", 96, 2.0f},  // an integer is a number too
      {"0", 120, 1.25f},                      // 0 means "the screen's"
      {"0.0", 144, 1.5f},   {nullptr, 120, 1.25f}, {nullptr, 96, 1.0f},
      {"null", 96, 1.0f},   {"-1", 96, 1.0f},  // unusable values are ignored
      {"40", 96, 1.0f},     {"\"x\"", 120, 1.25f}, {"\"1.5\"", 96, 1.0f},  // a text is no number
      {"true", 96, 1.0f},   {"[1.5]", 96, 1.0f},   {"0.5", 96, 0.5f},  // the range's ends are in it
      {"4.0", 96, 4.0f},    {"0.49", 96, 1.0f},    {"4.01", 96, 1.0f},
      {nullptr, 0, 1.0f},  // a screen that tells nothing
      {nullptr, -96, 1.0f},
  };
  for (const Case& c : cases) {
    rapidjson::Document dpi;
    if (c.dpi != nullptr)
      dpi.Parse(c.dpi);
    ASSERT_FALSE(dpi.HasParseError()) << c.dpi;
    EXPECT_EQ(DisplayScale(c.screenPpi, c.dpi != nullptr ? &dpi : nullptr), c.expected)
        << (c.dpi != nullptr ? c.dpi : "<none>") << " at " << c.screenPpi << " ppi";
  }
}

TEST(Display, MainWindowPlace) {
  struct Case {
    float scale;
    int screenWidth;
    int screenHeight;
    WindowPlace expected;
  };
  const Case cases[] = {
      {1.0f, 1920, 1080, {483, 233, 954, 614}},
      {1.5f, 1920, 1080, {244, 79, 1431, 921}},
      {1.25f, 1920, 1080, {364, 156, 1192, 767}},
      // Narrower and lower than the window: still a positive offset, no clamp.
      {1.5f, 1280, 720, {75, 100, 1431, 921}},
      {1.0f, 954, 614, {0, 0, 954, 614}},
      {1.0f, 955, 615, {0, 0, 954, 614}},  // halves are truncated
  };
  for (const Case& c : cases) {
    const WindowPlace place = MainWindowPlace(c.scale, c.screenWidth, c.screenHeight);
    EXPECT_EQ(place.left, c.expected.left) << c.scale << " on " << c.screenWidth;
    EXPECT_EQ(place.top, c.expected.top) << c.scale << " on " << c.screenWidth;
    EXPECT_EQ(place.width, c.expected.width) << c.scale;
    EXPECT_EQ(place.height, c.expected.height) << c.scale;
  }
}

}  // namespace
}  // namespace ostrevan::shell
