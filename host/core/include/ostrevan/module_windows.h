// The display-free part of the module-window pass: the rectangle and the parameter text that a
// manifest entry's module receives with its create command.
//
// Pure functions of their arguments; safe from any thread.
#ifndef OSTREVAN_MODULE_WINDOWS_H_
#define OSTREVAN_MODULE_WINDOWS_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

namespace ostrevan {

// The width and height of the main view's client area, in screen pixels.
struct ViewSize {
  int width = 0;
  int height = 0;
};

// The placeholders a "rect" width or height may hold instead of a number.
inline constexpr char kTopViewWidthPlaceholder[] = "${topViewWidth}";
inline constexpr char kTopViewHeightPlaceholder[] = "${topViewHeight}";

// The C library's atoi reading of a manifest number: leading white space skipped, an optional
// sign, then decimal digits up to the first other character; no digits gives 0. Unlike atoi, a
// number beyond the int range is clamped to it instead of being undefined.
int ManifestNumber(std::string_view text);

// The window rectangle [x, y, width, height] in screen pixels for a "windows:rect" object
// {"rect": [4 texts], "offset": [4 texts]}: x = scaled(r0) + scaled(o0), y likewise,
// width = value(r2) + scaled(o2), height = value(r3) + scaled(o3), where value(s) is the view's
// width or height (unscaled) when s is exactly one of the two placeholders and scaled(s)
// otherwise. An element that is not a text counts as 0; a missing or malformed "offset" as
// four zeros. Nothing when "rect" is not an array of four.
std::optional<std::array<int, 4>> ModuleWindowRect(const rapidjson::Value& windowsRect, float scale,
                                                   ViewSize view);

// The create command's parameter text for an entry's "windows:parameters" (null when the entry
// has none): a compact JSON object with "rect" (ModuleWindowRect, when "windows:rect" gives
// one) and then "extra" (the "windows:extra" value, when its text form parses again); "{}"
// when neither applies.
std::string ModuleWindowParameterText(const rapidjson::Value* windowParameters, float scale,
                                      ViewSize view);

}  // namespace ostrevan

#endif  // OSTREVAN_MODULE_WINDOWS_H_
