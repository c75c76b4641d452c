// Which part of the borderless main frame a pointer is on, and the cursor that part shows.
//
// The view covers all of the frame but its outer pixels, so the frame is asked only about the
// left column, the top row and the strips along its right and bottom edges. Pure functions;
// safe from any thread.
#ifndef OSTREVAN_SHELL_HIT_TEST_H_
#define OSTREVAN_SHELL_HIT_TEST_H_

namespace ostrevan::shell {

enum class FrameZone {
  kCaption = 1,  // drags the window
  kLeft,
  kRight,
  kTop,
  kBottom,
  kTopLeft,
  kTopRight,
  kBottomLeft,
  kBottomRight,
};

// A window rectangle in screen coordinates; right and bottom lie just outside the window.
struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// How far from the window's edge a press still resizes.
inline constexpr int kResizeMargin = 5;

// The zone of screen point (x, y) for a window at `window`, by the first rule that applies:
// the four corners (top-left, top-right, bottom-left, bottom-right), then the left, right and
// top edges, each within kResizeMargin (x <= left + m, x >= right - m, y <= top + m,
// y >= bottom - m); then every point above bottom - m is caption, and what is left is the
// bottom edge.
FrameZone HitTest(const ScreenRect& window, int x, int y);

enum class ResizeCursor {
  kNone = 1,  // the frame sets no cursor
  kWestEast,
  kNorthSouth,
  kNorthWestSouthEast,
  kNorthEastSouthWest,
};

// The sizing cursor for an edge or corner; kNone for the caption.
ResizeCursor CursorFor(FrameZone zone);

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_HIT_TEST_H_
