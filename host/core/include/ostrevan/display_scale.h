// The one rule that turns a length in logical pixels into screen pixels.
#ifndef OSTREVAN_DISPLAY_SCALE_H_
#define OSTREVAN_DISPLAY_SCALE_H_

namespace ostrevan {

// n × scale, truncated toward zero ("scaled n"); every window size, margin and font size goes
// through it. Results beyond the int range are clamped to it.
int ScaledLength(int n, float scale);

}  // namespace ostrevan

#endif  // OSTREVAN_DISPLAY_SCALE_H_
