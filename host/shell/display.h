// The display scale and the main window's place on the screen.
//
// Pure functions of their arguments (the scale's DPI check logs once per rejected value read);
// safe from any thread.
#ifndef OSTREVAN_SHELL_DISPLAY_H_
#define OSTREVAN_SHELL_DISPLAY_H_

#include <optional>

#include <rapidjson/document.h>

namespace ostrevan::shell {

// The "DPI" user default's accepted range: outside it a window would be unusable (negative,
// or far larger than any screen).
inline constexpr double kMinimumDpiScale = 0.5;
inline constexpr double kMaximumDpiScale = 4.0;

// The scale the "DPI" user default asks for: its value when it is a JSON number (any integer or
// double) in [kMinimumDpiScale, kMaximumDpiScale]. Nothing when it is absent (null), 0 (which
// means "use the screen's"), or anything else; an unusable value is logged.
std::optional<float> DpiDefaultScale(const rapidjson::Value* dpi);

// The display scale: the "DPI" user default when it gives one, else the screen's logical pixels
// per inch in x divided by 96 (1.0 when the screen tells nothing usable).
float DisplayScale(double screenPixelsPerInchX, const rapidjson::Value* dpi);

struct WindowPlace {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The main window's unscaled size.
inline constexpr int kMainWindowWidth = 954;
inline constexpr int kMainWindowHeight = 614;

// A rectangle of the screen in screen pixels.
struct ScreenArea {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The main window's rectangle on a screen of the given size whose work area (the screen less
// its panels and docks) is `workArea`: scaled 954 × 614, but no wider and no higher than the
// work area, at |screen − size| / 2 in each direction, then moved the least that brings it
// inside the work area (a window that fits there keeps the centred place). An empty work area
// counts as the whole screen; with an empty screen too the size is not clamped.
WindowPlace MainWindowPlace(float scale, int screenWidth, int screenHeight,
                            const ScreenArea& workArea);

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_DISPLAY_H_
