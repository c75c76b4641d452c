/*
 * Sorts a screen point into a resize zone or the caption of a window rectangle, and maps each zone
 * to its sizing cursor.
 */
#include "shell/hit_test.h"

namespace ostrevan::shell {

FrameZone HitTest(const ScreenRect& window, int x, int y) {
  constexpr int m = kResizeMargin;
  // The tests are inclusive and one-sided. With left at 100, every x up to 105 counts as near the
  // left, including points outside the window such as x = 90.
  const bool nearLeft = x <= window.left + m;
  const bool nearRight = x >= window.right - m;
  const bool nearTop = y <= window.top + m;
  const bool nearBottom = y >= window.bottom - m;
  // The order decides where zones overlap (a window narrower than two margins).
  if (nearLeft && nearTop)
    return FrameZone::kTopLeft;
  if (nearRight && nearTop)
    return FrameZone::kTopRight;
  if (nearLeft && nearBottom)
    return FrameZone::kBottomLeft;
  if (nearRight && nearBottom)
    return FrameZone::kBottomRight;
  if (nearLeft)
    return FrameZone::kLeft;
  if (nearRight)
    return FrameZone::kRight;
  if (nearTop)
    return FrameZone::kTop;
  // A point near none of the edges is caption, and that includes the whole interior.
  if (!nearBottom)
    return FrameZone::kCaption;
  return FrameZone::kBottom;
}

ResizeCursor CursorFor(FrameZone zone) {
  switch (zone) {
    case FrameZone::kLeft:
    case FrameZone::kRight:
      return ResizeCursor::kWestEast;
    case FrameZone::kTop:
    case FrameZone::kBottom:
      return ResizeCursor::kNorthSouth;
    case FrameZone::kTopLeft:
    case FrameZone::kBottomRight:
      return ResizeCursor::kNorthWestSouthEast;
    case FrameZone::kTopRight:
    case FrameZone::kBottomLeft:
      return ResizeCursor::kNorthEastSouthWest;
    // The caption breaks out of the switch and gets kNone.
    case FrameZone::kCaption:
      break;
  }
  return ResizeCursor::kNone;
}

}  // namespace ostrevan::shell
