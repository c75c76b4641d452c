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
    ScreenArea work;
    WindowPlace expected;
  };
  const Case cases[] = {
      {1.0f, 1920, 1080, {0, 0, 1920, 1080}, {483, 233, 954, 614}},
      {1.5f, 1920, 1080, {0, 0, 1920, 1080}, {244, 79, 1431, 921}},
      {1.25f, 1920, 1080, {0, 0, 1920, 1080}, {364, 156, 1192, 767}},
      // A top panel the centred window clears: the centred place stays.
      {1.5f, 1920, 1080, {0, 27, 1920, 1053}, {244, 79, 1431, 921}},
      // Narrower and lower than the window: the window is the whole work area.
      {1.5f, 1280, 720, {0, 0, 1280, 720}, {0, 0, 1280, 720}},
      // A top panel: as high as the space below it, and below it.
      {1.5f, 1366, 768, {0, 27, 1366, 741}, {0, 27, 1366, 741}},
      // A dock on the left: as wide as the space beside it, and beside it.
      {2.0f, 1920, 1080, {64, 0, 1856, 1080}, {64, 0, 1856, 1080}},
      // The window fits, but centred it would reach under a bottom panel: moved up, not shrunk.
      {1.0f, 1024, 768, {0, 0, 1024, 668}, {35, 54, 954, 614}},
      // No work area known: the screen is the limit.
      {1.5f, 1280, 720, {0, 0, 0, 0}, {0, 0, 1280, 720}},
      // Nothing known at all: the size as scaled, the offset as the rule gives it.
      {1.0f, 0, 0, {0, 0, 0, 0}, {477, 307, 954, 614}},
      {1.0f, 954, 614, {0, 0, 954, 614}, {0, 0, 954, 614}},
      {1.0f, 955, 615, {0, 0, 955, 615}, {0, 0, 954, 614}},  // halves are truncated
  };
  for (const Case& c : cases) {
    const WindowPlace place = MainWindowPlace(c.scale, c.screenWidth, c.screenHeight, c.work);
    const std::string where = std::to_string(c.scale) + " on " + std::to_string(c.screenWidth) +
                              "x" + std::to_string(c.screenHeight) + ", work area at " +
                              std::to_string(c.work.left) + "," + std::to_string(c.work.top) + " " +
                              std::to_string(c.work.width) + "x" + std::to_string(c.work.height);
    EXPECT_EQ(place.left, c.expected.left) << where;
    EXPECT_EQ(place.top, c.expected.top) << where;
    EXPECT_EQ(place.width, c.expected.width) << where;
    EXPECT_EQ(place.height, c.expected.height) << where;
  }
}

}  // namespace
}  // namespace ostrevan::shell
