/*
 * Works out the display scale and the main window's first place on the screen. DisplayScale takes
 * the "DPI" user default when DpiDefaultScale accepts it, and otherwise divides the screen's
 * horizontal pixels per inch by 96. MainWindowPlace scales the fixed window size by that factor,
 * shrinks it to fit the work area, centres it on the screen and then keeps it inside the work
 * area.
 */
#include "shell/display.h"

#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "marrow/json_util.h"
#include "ostrevan/display_scale.h"

namespace ostrevan::shell {

std::optional<float> DpiDefaultScale(const rapidjson::Value* dpi) {
  if (dpi == nullptr || dpi->IsNull())
    return std::nullopt;
  if (dpi->IsNumber()) {
    const double value = dpi->GetDouble();
    // Zero asks for the screen's scale, so it returns without a warning.
    if (value == 0)
      return std::nullopt;
    if (value >= kMinimumDpiScale && value <= kMaximumDpiScale)
      return static_cast<float>(value);
  }
  // Reached for non-numbers such as strings or booleans, and for numbers out of range such as 5 or
  // −1.
  LOG(WARNING) << "The user default \"DPI\" " << AssJsonUtil::ToString(*dpi)
               << " is not a scale from " << kMinimumDpiScale << " to " << kMaximumDpiScale
               << "; the screen's scale is used";
  return std::nullopt;
}

float DisplayScale(double screenPixelsPerInchX, const rapidjson::Value* dpi) {
  if (const std::optional<float> chosen = DpiDefaultScale(dpi))
    return *chosen;
  // The negated test also rejects NaN, because NaN > 0 is false. For example, 144 pixels per inch
  // gives 1.5.
  if (!(screenPixelsPerInchX > 0) || !std::isfinite(screenPixelsPerInchX))
    return 1.0f;
  return static_cast<float>(screenPixelsPerInchX / 96.0);
}

WindowPlace MainWindowPlace(float scale, int screenWidth, int screenHeight,
                            const ScreenArea& workArea) {
  ScreenArea area = workArea;
  if (area.width <= 0 || area.height <= 0) {
    area = ScreenArea{0, 0, screenWidth, screenHeight};
  }
  const bool clamp = area.width > 0 && area.height > 0;
  WindowPlace place;
  place.width = ScaledLength(kMainWindowWidth, scale);
  place.height = ScaledLength(kMainWindowHeight, scale);
  if (clamp) {
    // A window larger than the work area would run past its edges, where no one can reach it.
    place.width = std::min(place.width, area.width);
    place.height = std::min(place.height, area.height);
  }
  // The difference is taken in 64 bits and made positive, so an unclamped window wider than the
  // screen still gets a left edge of zero or more. For example, a 1920-wide screen and a 1000-wide
  // window give 460.
  place.left = static_cast<int>(std::llabs(static_cast<long long>(screenWidth) - place.width) / 2);
  place.top = static_cast<int>(std::llabs(static_cast<long long>(screenHeight) - place.height) / 2);
  if (clamp) {
    // Centred on the screen, then off the panels: the size fits, so both bounds can hold.
    place.left = std::clamp(place.left, area.left, area.left + area.width - place.width);
    place.top = std::clamp(place.top, area.top, area.top + area.height - place.height);
  }
  return place;
}

}  // namespace ostrevan::shell
