// The frame's hit test: corners before edges, edges before the caption, the bottom edge last.
#include "shell/hit_test.h"

#include <gtest/gtest.h>

namespace ostrevan::shell {
namespace {

TEST(HitTest, ZonesOfTheFrame) {
  // A 954 × 614 window at (100, 200); right and bottom lie just outside it.
  const ScreenRect w = {100, 200, 1054, 814};
  const int midX = 577;
  const int midY = 507;
  struct Case {
    const char* name;
    int x;
    int y;
    FrameZone expected;
  };
  const Case cases[] = {
      {"3 px inside the top-left corner", w.left + 3, w.top + 3, FrameZone::kTopLeft},
      {"5 px inside the top-left corner", w.left + 5, w.top + 5, FrameZone::kTopLeft},
      {"6 px inside the left edge, halfway down", w.left + 6, midY, FrameZone::kCaption},
      {"6 px inside the top-left corner", w.left + 6, w.top + 6, FrameZone::kCaption},
      {"the top-left pixel", w.left, w.top, FrameZone::kTopLeft},
      {"top-right corner", w.right - 1, w.top, FrameZone::kTopRight},
      {"bottom-left corner", w.left, w.bottom - 1, FrameZone::kBottomLeft},
      {"bottom-right corner", w.right - 1, w.bottom - 1, FrameZone::kBottomRight},
      {"left edge", w.left, midY, FrameZone::kLeft},
      {"left edge, 5 px in", w.left + 5, midY, FrameZone::kLeft},
      {"right edge", w.right - 1, midY, FrameZone::kRight},
      {"right edge, m px from right", w.right - 5, midY, FrameZone::kRight},
      {"right of the edge, m+1 px from right", w.right - 6, midY, FrameZone::kCaption},
      {"top edge", midX, w.top, FrameZone::kTop},
      {"top edge, 5 px in", midX, w.top + 5, FrameZone::kTop},
      {"bottom edge", midX, w.bottom - 1, FrameZone::kBottom},
      {"bottom edge, m px from bottom", midX, w.bottom - 5, FrameZone::kBottom},
      {"above the bottom edge", midX, w.bottom - 6, FrameZone::kCaption},
      {"the middle", midX, midY, FrameZone::kCaption},
      // The corners win over the edges along the whole margin square.
      {"left column near the bottom", w.left + 2, w.bottom - 3, FrameZone::kBottomLeft},
      {"top row near the right", w.right - 4, w.top + 1, FrameZone::kTopRight},
      // Points outside the window (a drag past the edge) fall into the nearest outer zone.
      {"left of the window", w.left - 20, midY, FrameZone::kLeft},
      {"below the window", midX, w.bottom + 20, FrameZone::kBottom},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HitTest(w, c.x, c.y), c.expected) << c.name;
  }
}

TEST(HitTest, TheRulesAreTakenInOrderOnATinyWindow) {
  // 8 × 8: every point is within the margin of two opposite edges.
  const ScreenRect w = {0, 0, 8, 8};
  EXPECT_EQ(HitTest(w, 4, 4), FrameZone::kTopLeft);     // all four corners apply
  EXPECT_EQ(HitTest(w, 6, 4), FrameZone::kTopRight);    // and bottom-right
  EXPECT_EQ(HitTest(w, 4, 6), FrameZone::kBottomLeft);  // and bottom-right
  EXPECT_EQ(HitTest(w, 6, 6), FrameZone::kBottomRight);
}

TEST(HitTest, CursorsOfTheZones) {
  struct Case {
    FrameZone zone;
    ResizeCursor cursor;
  };
  const Case cases[] = {
      {FrameZone::kLeft, ResizeCursor::kWestEast},
      {FrameZone::kRight, ResizeCursor::kWestEast},
      {FrameZone::kTop, ResizeCursor::kNorthSouth},
      {FrameZone::kBottom, ResizeCursor::kNorthSouth},
      {FrameZone::kTopLeft, ResizeCursor::kNorthWestSouthEast},
      {FrameZone::kBottomRight, ResizeCursor::kNorthWestSouthEast},
      {FrameZone::kTopRight, ResizeCursor::kNorthEastSouthWest},
      {FrameZone::kBottomLeft, ResizeCursor::kNorthEastSouthWest},
      {FrameZone::kCaption, ResizeCursor::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CursorFor(c.zone), c.cursor) << static_cast<int>(c.zone);
  }
}

}  // namespace
}  // namespace ostrevan::shell
