#include "ostrevan/display_scale.h"

#include <cmath>
#include <limits>

namespace ostrevan {

int ScaledLength(int n, float scale) {
  // In double: every int times a float is exact there, so only the truncation rounds.
  const double scaled = std::trunc(static_cast<double>(n) * static_cast<double>(scale));
  if (std::isnan(scaled))
    return 0;
  if (scaled >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (scaled <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(scaled);
}

}  // namespace ostrevan
