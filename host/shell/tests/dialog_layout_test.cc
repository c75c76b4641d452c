// The dialogs' geometry at the three display scales the product meets, and the rules the dialogs
// follow (sheet-tip motion on a virtual clock, owner disabling, links, the password answer, the
// language list).
#include "shell/dialog_layout.h"

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrevan/display_scale.h"
#include "shell/language.h"

namespace ostrevan::shell {

// Lets gtest print a Box in failed expectations as (x,y WxH), for example (376,4 16x16).
std::ostream& operator<<(std::ostream& out, const Box& box) {
  return out << "(" << box.x << "," << box.y << " " << box.width << "x" << box.height << ")";
}

namespace {

TEST(DialogLayout, FrameAtEachScale) {
  struct Case {
    float scale;
    DialogFrame expected;
  };
  const Case cases[] = {
      {.scale = 1.0f, .expected = {26, 8, -8, 4}},
      {.scale = 1.25f, .expected = {32, 10, -10, 5}},
      {.scale = 1.5f, .expected = {39, 12, -12, 6}},
  };
  for (const Case& c : cases) {
    // Each field is compared on its own, so a failure names the one figure that moved.
    const DialogFrame frame = DialogFrameLayout(c.scale);
    EXPECT_EQ(frame.titleBarHeight, c.expected.titleBarHeight) << c.scale;
    EXPECT_EQ(frame.titleX, c.expected.titleX) << c.scale;
    EXPECT_EQ(frame.closeX, c.expected.closeX) << c.scale;
    EXPECT_EQ(frame.closeY, c.expected.closeY) << c.scale;
  }
  // The title sits in the middle of the bar; a text taller than the bar still starts inside it.
  EXPECT_EQ(TitleTop(26, 18), 4);
  // (39 − 28) / 2 = 5.5 gives 5.
  EXPECT_EQ(TitleTop(39, 28), 5);
  // Here the middle would be (20 − 30) / 2 = −5; the expected 5 keeps the text's top below the
  // bar's top.
  EXPECT_EQ(TitleTop(20, 30), 5);
  // The close button (16 px) counted from the right edge of a 400 px dialog.
  EXPECT_EQ(PlaceFromEdges(400, 200, -8, 4, {16, 16}), (Box{376, 4, 16, 16}));
  // Negative offsets count from the far edges: x = 400 − 10 − 80 = 310 and y = 200 − 10 − 30 =
  // 160.
  EXPECT_EQ(PlaceFromEdges(400, 200, -10, -10, {80, 30}), (Box{310, 160, 80, 30}));
  // The body starts under the 26 px bar and leaves a 1 px border on the other sides: 400 − 2 = 398
  // wide and 200 − 26 − 1 = 173 high.
  EXPECT_EQ(DialogBody(400, 200, 26), (Box{1, 26, 398, 173}));
}

TEST(DialogLayout, CentringOverTheOwner) {
  const Box owner{100, 50, 950, 610};
  // x = 100 + (950 − 400) / 2 = 375 and y = 50 + (610 − 200) / 2 = 255.
  EXPECT_EQ(CentreOver(owner, 400, 200), (Box{375, 255, 400, 200}));
  // A dialog that sizes itself later starts 0 high: its top at the owner's middle.
  EXPECT_EQ(CentreOver(owner, 400, 0).y, 50 + 305);
  // Odd differences round toward zero, also when the dialog is larger than the owner.
  EXPECT_EQ(CentreOver(Box{0, 0, 101, 101}, 50, 50).x, 25);
  // (100 − 201) / 2 = −50.5 becomes −50, not −51.
  EXPECT_EQ(CentreOver(Box{0, 0, 100, 100}, 201, 201).x, -50);
}

TEST(DialogLayout, RequestedLengthsAreClamped) {
  struct Case {
    // int64_t lets requests beyond int's range, such as 2^40, reach the clamp as they are.
    int64_t requested;
    float scale;
    int limit;
    int expected;
  };
  // A request of zero or less becomes 200 × scale (300 at 1.5), a larger one is capped at the
  // screen limit, and on a screen smaller than 200 the 200 still wins over the limit.
  const Case cases[] = {
      {.requested = 400, .scale = 1.5f, .limit = 1920, .expected = 400},  // never multiplied
      {.requested = 0, .scale = 1.0f, .limit = 1920, .expected = 200},
      {.requested = -5, .scale = 1.5f, .limit = 1920, .expected = 300},
      {.requested = 1LL << 40, .scale = 1.0f, .limit = 1920, .expected = 1920},
      {.requested = 5000, .scale = 1.0f, .limit = 1080, .expected = 1080},
      {.requested = 500, .scale = 1.0f, .limit = 100, .expected = 200},  // a tiny screen
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClampRequestedLength(c.requested, c.scale, c.limit), c.expected)
        << c.requested << " at " << c.scale;
  }
}

// A message of `lines` lines of 20 px each when wrapped narrower than 300 px, else one line.
MeasureWrapped Lines(int lines) {
  // Any wrap width under 300 gives 20 × lines; the message widths of the icon cases below (238 to
  // 292) stay under it, so the line count shows in the height.
  return [lines](int wrap) { return wrap < 300 ? 20 * lines : 20; };
}

// At scale 1 the icon sits 20 from the left and 16 below the 26 px bar at (20, 42); the message
// starts 20 past the icon at 88 and ends 20 from the right, 292 wide; one 20 px line is centred on
// the 48 px icon at 42 + (48 − 20) / 2 = 56; the buttons sit 10 from the right and bottom, the
// second at 400 − 10 − 90 = 300 and the first 10 before it at 210.
TEST(DialogLayout, Alert) {
  struct Case {
    const char* name;
    float scale;
    Extent icon;
    int lines;
    bool secondShown;
    // Expected icon box; the trailing underscore keeps it apart from the input extent `icon`.
    Box icon_;
    Box message;
    Box first;
    Box second;
    // At scale 1 the height is the buttons' top plus 30 + 10: 104 + 40 = 144, and at 1.5 the
    // buttons' top is 209 − 15 − 30 = 164.
    int height;
  };
  // Width 400, buttons 80 × 30 (first) and 90 × 30 (second); icon 48 × 48.
  const Case cases[] = {
      {.name = "one line beside a taller icon is centred on it",
       .scale = 1.0f,
       .icon = {48, 48},
       .lines = 1,
       .secondShown = true,
       .icon_ = {20, 42, 48, 48},
       .message = {88, 56, 292, 20},
       .first = {210, 104, 80, 30},
       .second = {300, 104, 90, 30},
       .height = 26 + 40 + 30 + 48},
      {.name = "a long message grows the dialog",
       .scale = 1.0f,
       .icon = {48, 48},
       .lines = 5,
       .secondShown = true,
       .icon_ = {20, 42, 48, 48},
       .message = {88, 42, 292, 100},
       .first = {210, 156, 80, 30},
       .second = {300, 156, 90, 30},
       .height = 26 + 40 + 30 + 100},
      {.name = "a hidden second button leaves the first 10 px from the right",
       .scale = 1.0f,
       .icon = {48, 48},
       .lines = 1,
       .secondShown = false,
       .icon_ = {20, 42, 48, 48},
       .message = {88, 56, 292, 20},
       .first = {310, 104, 80, 30},
       .second = {300, 104, 90, 30},
       .height = 144},
      {.name = "without an icon the message starts at the margin",
       .scale = 1.0f,
       .icon = {0, 0},
       .lines = 1,
       .secondShown = true,
       .icon_ = {20, 42, 0, 0},
       .message = {20, 42, 360, 20},
       .first = {210, 76, 80, 30},
       .second = {300, 76, 90, 30},
       .height = 26 + 40 + 30 + 20},
      {.name = "scale 1.25",
       .scale = 1.25f,
       .icon = {48, 48},
       .lines = 1,
       .secondShown = false,
       .icon_ = {25, 52, 60, 60},
       .message = {110, 72, 265, 20},
       .first = {308, 128, 80, 30},
       .second = {298, 128, 90, 30},
       .height = 32 + 48 + 30 + 60},
      {.name = "scale 1.5",
       .scale = 1.5f,
       .icon = {48, 48},
       .lines = 4,
       .secondShown = true,
       .icon_ = {30, 63, 72, 72},
       .message = {132, 63, 238, 80},
       .first = {200, 164, 80, 30},
       .second = {295, 164, 90, 30},
       .height = 39 + 60 + 30 + 80},
  };
  for (const Case& c : cases) {
    AlertInput input;
    input.scale = c.scale;
    input.width = 400;
    // The bar height comes from DialogFrameLayout, so these cases follow the frame figures tested
    // above (26, 32, 39).
    input.titleBarHeight = DialogFrameLayout(c.scale).titleBarHeight;
    input.icon = c.icon;
    input.firstButton = {80, 30};
    input.secondButton = {90, 30};
    input.secondShown = c.secondShown;
    // The message is taller than one line only when wrapped under 300 px, which every case with an
    // icon does.
    input.measureMessage = Lines(c.lines);
    const AlertLayout layout = LayOutAlert(input);
    EXPECT_EQ(layout.icon, c.icon_) << c.name;
    EXPECT_EQ(layout.message, c.message) << c.name;
    EXPECT_EQ(layout.first, c.first) << c.name;
    EXPECT_EQ(layout.second, c.second) << c.name;
    EXPECT_EQ(layout.height, c.height) << c.name;
  }

  // A fixed-height dialog keeps its height; the buttons follow it.
  AlertInput fixed;
  fixed.width = 470;
  fixed.height = 180;
  // With autoHeight off, LayOutAlert keeps the given height instead of growing the dialog to fit
  // the message.
  fixed.autoHeight = false;
  fixed.titleBarHeight = 26;
  fixed.icon = {48, 48};
  fixed.firstButton = {80, 30};
  fixed.secondButton = {90, 30};
  fixed.measureMessage = Lines(1);
  EXPECT_EQ(LayOutAlert(fixed).height, 180);
  // The buttons still sit 10 from the edges: 470 − 10 − 90 = 370 and 180 − 10 − 30 = 140.
  EXPECT_EQ(LayOutAlert(fixed).second, (Box{370, 140, 90, 30}));
}

// At scale 1 the row ends at 110, 30 above the buttons' top of 140: the 24 px edit box starts at
// 86 and an 18 px label is centred on it at 89, while a 30 px label starts at 80 with the edit box
// centred at 83. The edit box starts 20 past the label (88 + 70 + 20 = 178) and ends 40 from the
// right (470 − 178 − 40 = 252); a hint goes 5 below it at 115.
TEST(DialogLayout, InputRow) {
  struct Case {
    float scale;
    Extent label;
    bool hint;
    Box labelBox;
    Box edit;
    Box hintBox;
  };
  // The alert part: message left 88 (×scale), buttons' top 140 (×scale), width 470 (×scale).
  const Case cases[] = {
      {.scale = 1.0f,
       .label = {70, 18},
       .hint = false,
       .labelBox = {88, 89, 70, 18},
       .edit = {178, 86, 252, 24},
       .hintBox = {}},
      {.scale = 1.0f,
       .label = {70, 18},
       .hint = true,
       .labelBox = {88, 89, 70, 18},
       .edit = {178, 86, 252, 24},
       .hintBox = {178, 115, 252, 20}},
      // A label taller than the edit box sets the row's height.
      {.scale = 1.0f,
       .label = {70, 30},
       .hint = false,
       .labelBox = {88, 80, 70, 30},
       .edit = {178, 83, 252, 24},
       .hintBox = {}},
      {.scale = 1.25f,
       .label = {87, 22},
       .hint = true,
       .labelBox = {110, 112, 87, 22},
       .edit = {222, 108, 315, 30},
       .hintBox = {222, 146, 315, 20}},
      {.scale = 1.5f,
       .label = {105, 27},
       .hint = true,
       .labelBox = {132, 134, 105, 27},
       .edit = {267, 129, 378, 36},
       .hintBox = {267, 177, 378, 20}},
  };
  for (const Case& c : cases) {
    AlertLayout alert;
    // The alert is reduced to the two figures the row is measured from: the message's left and the
    // second button's top.
    alert.message = Box{static_cast<int>(88 * c.scale), 0, 0, 0};
    alert.second = Box{0, static_cast<int>(140 * c.scale), 90, 30};
    const int width = static_cast<int>(470 * c.scale);
    // An empty function stands for no hint; the expected hint box is then all zero.
    MeasureWrapped hint;
    if (c.hint)
      hint = [](int) { return 20; };
    const InputRowLayout row = LayOutInputRow(c.scale, width, alert, c.label, hint);
    EXPECT_EQ(row.label, c.labelBox) << c.scale;
    EXPECT_EQ(row.edit, c.edit) << c.scale;
    EXPECT_EQ(row.hint, c.hintBox) << c.scale;
  }
}

// Spaces and the \r \n \v \f characters go at both ends while inner spaces stay; a lone tab is
// kept, so it counts as an answer.
TEST(DialogLayout, PasswordAnswer) {
  struct Case {
    const wchar_t* typed;
    const wchar_t* answer;
  };
  const Case cases[] = {
      {L"  pw  ", L"pw"},
      {L"   ", L""},
      {L"\t", L"\t"},  // a tab is an answer
      {L"\r\n\v\fpw pw\n", L"pw pw"},
      {L"", L""},
      {L"1234 5678 9012", L"1234 5678 9012"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TrimAnswer(c.typed), c.answer);
  // A 64-digit key written in groups of four fits the edit box.
  EXPECT_GE(kInputMaxLength, 64 + 15);
}

TEST(DialogLayout, LinkAlert) {
  struct Case {
    float scale;
    Extent icon;
    Extent heading;
    Box icon_;
    Box heading_;
    Box message;
    Box first;
  };
  // At scale 1 the heading starts level with the icon's top at 40 and 20 past it at 88, and the
  // message follows 16 below it, 40 + 20 + 16 = 76; with no heading the message takes its place,
  // and with no icon it starts at the 20 px margin and spans 360. The first button sits 10 from
  // the right and bottom: 400 − 10 − 80 = 310, 300 − 10 − 30 = 260.
  const Case cases[] = {
      {.scale = 1.0f,
       .icon = {48, 48},
       .heading = {120, 20},
       .icon_ = {20, 40, 48, 48},
       .heading_ = {88, 40, 120, 20},
       .message = {88, 76, 292, 40},
       .first = {310, 260, 80, 30}},
      {.scale = 1.0f,
       .icon = {},
       .heading = {},
       .icon_ = {},
       .heading_ = {},
       .message = {20, 40, 360, 40},
       .first = {310, 260, 80, 30}},
      // The gap under the heading stays 16 px at every scale.
      {.scale = 1.5f,
       .icon = {48, 48},
       .heading = {150, 30},
       .icon_ = {30, 60, 72, 72},
       .heading_ = {132, 60, 150, 30},
       .message = {132, 106, 238, 40},
       .first = {305, 255, 80, 30}},
      {.scale = 1.25f,
       .icon = {48, 48},
       .heading = {},
       .icon_ = {25, 50, 60, 60},
       .heading_ = {},
       .message = {110, 50, 265, 40},
       .first = {308, 258, 80, 30}},
  };
  for (const Case& c : cases) {
    // The dialog is a fixed 400 × 300 and no bar height is given; the icon row still starts at 40
    // × scale (50 at 1.25, 60 at 1.5).
    LinkAlertInput input;
    input.scale = c.scale;
    input.width = 400;
    input.height = 300;
    input.icon = c.icon;
    input.heading = c.heading;
    input.firstButton = {80, 30};
    input.secondButton = {90, 30};
    // A constant 40 px message keeps the message height the same at every wrap width, so only
    // positions vary between cases.
    input.measureMessage = [](int) { return 40; };
    const LinkAlertLayout layout = LayOutLinkAlert(input);
    EXPECT_EQ(layout.icon, c.icon_) << c.scale;
    EXPECT_EQ(layout.heading, c.heading_) << c.scale;
    EXPECT_EQ(layout.message, c.message) << c.scale;
    EXPECT_EQ(layout.first, c.first) << c.scale;
  }
}

// Only an element named a, in either case, makes a link run; href may be double-quoted,
// single-quoted or bare; an a with no href or an empty one is still a link with an empty address;
// an unclosed a or a longer tag name such as abbr leaves the whole text plain; empty markup gives
// no runs.
TEST(DialogLayout, LinkMarkup) {
  struct Case {
    const char* markup;
    std::vector<LinkRun> runs;
  };
  const Case cases[] = {
      {"plain", {{"plain", "", false}}},
      {"Read <a href=\"https://x.example/a\">the guide</a> first.",
       {{"Read ", "", false}, {"the guide", "https://x.example/a", true}, {" first.", "", false}}},
      {"<A HREF='mailto:s@x.example'>mail</A>", {{"mail", "mailto:s@x.example", true}}},
      {"<a href=http://x.example>bare</a>", {{"bare", "http://x.example", true}}},
      {"<a>no address</a>", {{"no address", "", true}}},
      {"<a href=\"\">whole notice</a>", {{"whole notice", "", true}}},
      {"open <a href=\"x\">never closed", {{"open <a href=\"x\">never closed", "", false}}},
      {"<abbr>not a link</abbr>", {{"<abbr>not a link</abbr>", "", false}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseLinkMarkup(c.markup), c.runs) << c.markup;
  }
  // LinkMarkupText joins the runs' texts without the tags: "a ", "b" and " c" give "a b c".
  EXPECT_EQ(LinkMarkupText(ParseLinkMarkup("a <a href=\"u\">b</a> c")), "a b c");
}

// Only http and https, in any case, with a host, and mailto with an address open; refused are
// other schemes, text starting with '-', hostless http(s), an empty mailto, whitespace inside or
// before the address, and text with no scheme.
TEST(DialogLayout, OnlyWebAndMailLinksOpen) {
  const char* opened[] = {"http://x.example", "https://x.example/a?b=c", "HTTPS://X.EXAMPLE",
                          "mailto:support@x.example"};
  const char* refused[] = {"",
                           "file:///etc/passwd",
                           "-x",
                           "--help",
                           "javascript:alert(1)",
                           "ftp://x.example",
                           "http://",
                           "https:///etc/passwd",
                           "mailto:",
                           "http://x.example/a b",
                           "http://x.example/\n",
                           "x.example",
                           "smb://host/share",
                           " https://x.example"};
  for (const char* url : opened)
    EXPECT_TRUE(IsOpenableLink(url)) << url;
  for (const char* url : refused)
    EXPECT_FALSE(IsOpenableLink(url)) << url;
}

// The strip spans the view's width at y 232 for a view whose top is 200 and is 40 × scale high;
// the close box is in strip coordinates, 8 × scale from its right and top, 950 − 8 − 16 = 926 at
// scale 1.
TEST(DialogLayout, SheetPlace) {
  struct Case {
    float scale;
    Box strip;
    Box close;
  };
  // The view at (100, 200), 950 wide; a 16 × 16 close image scaled with the dialog.
  const Case cases[] = {
      {.scale = 1.0f, .strip = {100, 232, 950, 40}, .close = {926, 8, 16, 16}},
      {.scale = 1.25f, .strip = {100, 232, 950, 50}, .close = {920, 10, 20, 20}},
      {.scale = 1.5f, .strip = {100, 232, 950, 60}, .close = {914, 12, 24, 24}},
  };
  for (const Case& c : cases) {
    // The close image's side scales with the dialog, 16 × 1.25 = 20, matching the expected close
    // boxes.
    const int closeSide = static_cast<int>(16 * c.scale);
    const SheetPlace place =
        LayOutSheet(c.scale, Box{100, 200, 950, 600}, kSheetTopOffset, {closeSide, closeSide});
    EXPECT_EQ(place.strip, c.strip) << c.scale;
    EXPECT_EQ(place.close, c.close) << c.scale;
    EXPECT_LE(place.link.Right(), place.close.x) << c.scale;
    // The link is 20 × scale shorter than the strip: 40 − 20 = 20 at scale 1.
    EXPECT_EQ(place.link.height, SheetHeight(c.scale) - static_cast<int>(20 * c.scale));
  }
}

// A virtual clock: timers fire in time order when the test advances it.
class FakeClock : public TipClock {
 public:
  // Starting a timer that already runs replaces its due time, so a restart counts its first period
  // from now.
  void Start(TipTimer timer, int periodMs) override { due_[timer] = {now_ + periodMs, periodMs}; }
  void Stop(TipTimer timer) override { due_.erase(timer); }

  // Advances to `until`, firing each due timer into `motion`; records the heights seen.
  void RunUntil(int until, SheetMotion* motion) {
    // Each pass fires the one earliest timer due at or before `until`; on a tie the first in map
    // order wins, since only a strictly earlier time replaces the pick.
    for (;;) {
      auto next = due_.end();
      for (auto it = due_.begin(); it != due_.end(); ++it) {
        if (it->second.at <= until && (next == due_.end() || it->second.at < next->second.at))
          next = it;
      }
      if (next == due_.end())
        break;
      now_ = next->second.at;
      const TipTimer timer = next->first;
      // Rescheduled before OnTimer, so a Stop or Start made inside the handler overrides this next
      // due time.
      next->second.at += next->second.period;
      motion->OnTimer(timer);
      heights.push_back(motion->Height());
      // Only the first settle and the first hide are recorded; a test resets these fields to catch
      // a later one.
      if (motion->Settled() && settledAt < 0)
        settledAt = now_;
      if (!motion->Visible() && hiddenAt < 0)
        hiddenAt = now_;
    }
    // The clock ends at `until` even when nothing fired, so the next Start counts from there.
    now_ = until;
  }
  bool Running(TipTimer timer) const { return due_.count(timer) != 0; }
  int Now() const { return now_; }

  // Height after every fired timer, slide and display alike, in firing order.
  std::vector<int> heights;
  int settledAt = -1;
  int hiddenAt = -1;

 private:
  struct Due {
    int at;
    int period;
  };
  // One entry per timer kind; the ordered map gives the fixed tie order the firing loop depends
  // on.
  std::map<TipTimer, Due> due_;
  int now_ = 0;
};

// At scale 1 the sheet starts at 40 / 5 = 8 and grows by 8 each 50 ms tick, reaching 40 at 200;
// the fifth tick at 250 finds it full, which is when it counts as settled and its display time
// begins.
TEST(SheetMotion, SlidesInOnceThenShowsForItsTime) {
  struct Case {
    float scale;
    std::vector<int> heights;  // after each slide tick
  };
  const Case cases[] = {
      {.scale = 1.0f, .heights = {16, 24, 32, 40, 40}},
      {.scale = 1.25f, .heights = {20, 30, 40, 50, 50}},
      {.scale = 1.5f, .heights = {24, 36, 48, 60, 60}},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    // Built against the fake clock, so its timers fire only inside RunUntil.
    SheetMotion motion(c.scale, &clock);
    EXPECT_EQ(motion.Height(), SheetHeight(c.scale) / 5) << "starts a fifth high";
    motion.Show(kSheetDisplayMs);
    EXPECT_TRUE(motion.Visible());
    clock.RunUntil(250, &motion);
    EXPECT_EQ(clock.heights, c.heights) << c.scale;
    EXPECT_TRUE(motion.Settled());
    EXPECT_EQ(clock.settledAt, 250);
    clock.RunUntil(250 + kSheetDisplayMs - 1, &motion);
    EXPECT_TRUE(motion.Visible()) << "still there just before its time";
    clock.RunUntil(250 + kSheetDisplayMs, &motion);
    // Hidden exactly kSheetDisplayMs after settling at 250, not after Show at 0.
    EXPECT_FALSE(motion.Visible()) << "gone once its time after the slide has passed";
    EXPECT_FALSE(clock.Running(TipTimer::kSlide));
    EXPECT_FALSE(clock.Running(TipTimer::kDisplay));

    // A second notice does not slide again: full height at the first tick, then its own time.
    clock.heights.clear();
    // settledAt stays set from the first notice; only the hide time is checked again.
    clock.hiddenAt = -1;
    const int start = clock.Now();
    // A sheet that has already slid in is full height at its first tick, 50 ms after Show, and its
    // display time counts from that tick.
    motion.Show(kServerCrashDisplayMs);
    clock.RunUntil(start + 50, &motion);
    EXPECT_EQ(clock.heights, std::vector<int>{SheetHeight(c.scale)});
    clock.RunUntil(start + 50 + kServerCrashDisplayMs, &motion);
    EXPECT_EQ(clock.hiddenAt, start + 50 + kServerCrashDisplayMs);
  }
}

// Show while visible restarts the display time from the next slide tick; Hide mid-way stops both
// timers at once.
TEST(SheetMotion, ShowAgainRestartsTheTimeAndHideStopsEverything) {
  FakeClock clock;
  SheetMotion motion(1.0f, &clock);
  motion.Show(kSheetDisplayMs);
  clock.RunUntil(3000, &motion);
  EXPECT_TRUE(motion.Visible());
  // Shown again at 3000: the slide timer settles at 3050 and the time counts from there.
  motion.Show(kSheetDisplayMs);
  clock.RunUntil(3050 + kSheetDisplayMs - 1, &motion);
  EXPECT_TRUE(motion.Visible());
  clock.RunUntil(3050 + kSheetDisplayMs, &motion);
  EXPECT_FALSE(motion.Visible());

  motion.Show(kSheetDisplayMs);
  clock.RunUntil(clock.Now() + 20, &motion);
  // Hide 20 ms after Show, before the first 50 ms slide tick, still stops both timers.
  motion.Hide();
  EXPECT_FALSE(motion.Visible());
  EXPECT_FALSE(clock.Running(TipTimer::kSlide));
  EXPECT_FALSE(clock.Running(TipTimer::kDisplay));
}

// Acquire and Release answer true only when one owner's count goes from 0 to 1 or from 1 to 0;
// counts are kept per owner pointer, and a Release at zero leaves zero.
TEST(OwnerDisableCount, TheLastDialogToHideEnablesTheOwner) {
  OwnerDisableCount count;
  int view = 0;
  int other = 0;
  EXPECT_TRUE(count.Acquire(&view));  // first: disable
  EXPECT_FALSE(count.Acquire(&view));
  EXPECT_TRUE(count.Acquire(&other));  // owners are counted apart
  EXPECT_FALSE(count.Release(&view));  // one still shows: stay disabled
  EXPECT_EQ(count.Count(&view), 1);
  EXPECT_TRUE(count.Release(&view));  // the last: enable
  EXPECT_FALSE(count.Release(&view)) << "a release without a show changes nothing";
  EXPECT_EQ(count.Count(&view), 0);
  EXPECT_TRUE(count.Acquire(&view));
  EXPECT_EQ(count.Count(&other), 1);
}

// The icon and the link are centred across the width, (500 − 96) / 2 = 202 and (500 − 200) / 2 =
// 150 at scale 1, with halves dropped at 1.25 ((625 − 120) / 2 = 252); the name starts 12 × scale
// below the icon (28 + 96 + 12 = 136); the button sits 10 × scale from the right and bottom, 500 −
// 10 − 90 = 400 and 360 − 10 − 30 = 320.
TEST(DialogLayout, About) {
  struct Case {
    float scale;
    Box icon;
    int nameTop;
    int versionTop;
    int moreInfoTop;
    int rightsTop;
    Box link;
    Box button;
    int band;
  };
  // Texts 20 px high each; link 200 × 18; button 90 × 30; dialog 500 × 360 scaled.
  const Case cases[] = {
      {.scale = 1.0f,
       .icon = {202, 28, 96, 96},
       .nameTop = 136,
       .versionTop = 172,
       .moreInfoTop = 232,
       .rightsTop = 292,
       .link = {150, 260, 200, 18},
       .button = {400, 320, 90, 30},
       .band = 196},
      {.scale = 1.25f,
       .icon = {252, 35, 120, 120},
       .nameTop = 170,
       .versionTop = 210,
       .moreInfoTop = 280,
       .rightsTop = 350,
       .link = {212, 310, 200, 18},
       .button = {523, 408, 90, 30},
       .band = 245},
      {.scale = 1.5f,
       .icon = {303, 42, 144, 144},
       .nameTop = 204,
       .versionTop = 248,
       .moreInfoTop = 328,
       .rightsTop = 408,
       .link = {275, 360, 200, 18},
       .button = {645, 495, 90, 30},
       .band = 294},
  };
  for (const Case& c : cases) {
    AboutInput input;
    input.scale = c.scale;
    // Sizes are truncated after scaling: 500 × 1.25 = 625 and 360 × 1.25 = 450.
    input.width = static_cast<int>(500 * c.scale);
    input.height = static_cast<int>(360 * c.scale);
    // Every text is 20 px high, so the gaps between tops are the spacing plus 20.
    input.nameHeight = input.versionHeight = input.moreInfoHeight = input.rightsHeight = 20;
    input.link = {200, 18};
    input.button = {90, 30};
    const AboutLayout layout = LayOutAbout(input);
    EXPECT_EQ(layout.icon, c.icon) << c.scale;
    EXPECT_EQ(layout.name.y, c.nameTop) << c.scale;
    EXPECT_EQ(layout.version.y, c.versionTop) << c.scale;
    EXPECT_EQ(layout.moreInfo.y, c.moreInfoTop) << c.scale;
    EXPECT_EQ(layout.rights.y, c.rightsTop) << c.scale;
    EXPECT_EQ(layout.name.width, input.width) << "texts are centred over the whole width";
    EXPECT_EQ(layout.link, c.link) << c.scale;
    EXPECT_EQ(layout.button, c.button) << c.scale;
    EXPECT_EQ(layout.bandBottom, c.band) << c.scale;
  }
}

// At scale 1 the tab is the general text plus 12 wide (72) and the group box starts at its bottom,
// 36 + 30 = 66; the round box is inset 16 from the group on each side (40, and 560 − 32 = 528);
// the language label straddles the round box's top edge, 90 − 18 / 2 = 81; and the first button
// sits left of the 80 px second one, 600 − 10 − 80 − 10 − 70 = 430.
TEST(DialogLayout, Settings) {
  struct Case {
    float scale;
    Box tab;
    Box group;
    Box round;
    Box label;
    Box combo;
    Box first;
  };
  // "general" 60 × 18, "language" 70 × 18; buttons 70 × 30 and 80 × 30; 600 × 240 scaled.
  const Case cases[] = {
      {.scale = 1.0f,
       .tab = {24, 36, 72, 30},
       .group = {24, 66, 560, 104},
       .round = {40, 90, 528, 56},
       .label = {50, 81, 70, 18},
       .combo = {64, 107, 158, 22},
       .first = {430, 200, 70, 30}},
      {.scale = 1.25f,
       .tab = {30, 45, 74, 32},
       .group = {30, 77, 700, 144},
       .round = {50, 107, 660, 84},
       .label = {62, 98, 70, 18},
       .combo = {80, 135, 197, 27},
       .first = {576, 258, 70, 30}},
      {.scale = 1.5f,
       .tab = {36, 54, 78, 36},
       .group = {36, 90, 840, 180},
       .round = {60, 126, 792, 108},
       .label = {75, 117, 70, 18},
       .combo = {96, 163, 237, 33},
       .first = {720, 315, 70, 30}},
  };
  for (const Case& c : cases) {
    SettingsInput input;
    input.scale = c.scale;
    input.width = static_cast<int>(600 * c.scale);
    input.height = static_cast<int>(240 * c.scale);
    input.titleBarHeight = DialogFrameLayout(c.scale).titleBarHeight;
    input.firstButton = {70, 30};
    input.secondButton = {80, 30};
    input.generalText = {60, 18};
    input.languageText = {70, 18};
    const SettingsLayout layout = LayOutSettings(input);
    EXPECT_EQ(layout.tab, c.tab) << c.scale;
    EXPECT_EQ(layout.group, c.group) << c.scale;
    EXPECT_EQ(layout.round, c.round) << c.scale;
    EXPECT_EQ(layout.label, c.label) << c.scale;
    EXPECT_EQ(layout.combo, c.combo) << c.scale;
    EXPECT_EQ(layout.first, c.first) << c.scale;
  }
}

// Chinese (0) and English (3) are always listed; a current language without a catalogue is
// appended and selected, so OK without a change keeps it, and −1 or an index past the list keeps
// the current language too.
TEST(DialogLayout, LanguageListKeepsALanguageTheUserDidNotChange) {
  struct Case {
    int current;
    std::vector<int> codes;
    int selected;
  };
  const Case cases[] = {
      {.current = kLanguageChinese, .codes = {0, 3}, .selected = 0},
      {.current = kLanguageEnglish, .codes = {0, 3}, .selected = 1},
      // German has no catalogue: listed under its own name and pre-selected, not English.
      {.current = kLanguageGerman, .codes = {0, 3, 2}, .selected = 2},
      {.current = kLanguageJapanese, .codes = {0, 3, 8}, .selected = 2},
  };
  for (const Case& c : cases) {
    const LanguageChoices choices = LanguageChoicesFor(c.current);
    EXPECT_EQ(choices.codes, c.codes) << c.current;
    EXPECT_EQ(choices.selected, c.selected) << c.current;
    // OK without touching the list keeps the language.
    EXPECT_EQ(ChosenLanguageCode(choices, choices.selected, c.current), c.current);
    EXPECT_EQ(ChosenLanguageCode(choices, -1, c.current), c.current) << "nothing chosen";
    EXPECT_EQ(ChosenLanguageCode(choices, 99, c.current), c.current);
    EXPECT_EQ(ChosenLanguageCode(choices, 1, c.current), kLanguageEnglish);
  }
  // Each language is named in its own language, not in the interface's.
  EXPECT_STREQ(LanguageName(kLanguageChinese), "简体中文");
  EXPECT_STREQ(LanguageName(kLanguageEnglish), "English");
  EXPECT_STREQ(LanguageName(kLanguageGerman), "Deutsch");
}

}  // namespace
}  // namespace ostrevan::shell

namespace ostrevan::shell {
namespace {

// The progress dialog of 500 × 130 (scaled) with buttons of 80 × 30 and 70 × 30.
TEST(ProgressLayoutTest, ButtonsBarAndImageAtEachScale) {
  // At scale 1 the bar runs 20 from each side (460 wide) at y 70 with the status 20 above it; an
  // image moves the bar's left to 12 + 48 + 12 = 72; the second button sits 20 from the right and
  // 10 from the bottom, 500 − 20 − 70 = 410 and 130 − 10 − 30 = 90, with the first 20 before it at
  // 320.
  struct Case {
    float scale;
    Extent image;
    Box first;
    Box second;
    Box imageBox;
    Box bar;
    int statusTop;
  };
  const Case cases[] = {
      {.scale = 1.0f,
       .image = {},
       .first = {320, 90, 70, 30},
       .second = {410, 90, 70, 30},
       .imageBox = {},
       .bar = {20, 70, 460, 12},
       .statusTop = 50},
      {.scale = 1.0f,
       .image = {48, 48},
       .first = {320, 90, 70, 30},
       .second = {410, 90, 70, 30},
       .imageBox = {12, 44, 48, 48},
       .bar = {72, 70, 408, 12},
       .statusTop = 50},
      {.scale = 1.5f,
       .image = {},
       .first = {550, 150, 70, 30},
       .second = {650, 150, 70, 30},
       .imageBox = {},
       .bar = {30, 105, 690, 18},
       .statusTop = 75},
      {.scale = 1.25f,
       .image = {60, 60},
       .first = {435, 120, 70, 30},
       .second = {530, 120, 70, 30},
       .imageBox = {15, 55, 60, 60},
       .bar = {90, 87, 510, 15},
       .statusTop = 62},
  };
  for (const Case& c : cases) {
    ProgressInput input;
    input.scale = c.scale;
    // The client is sized with ScaledLength: 500 × 1.5 = 750, from which the 1.5 case's second
    // button is at 750 − 30 − 70 = 650.
    input.client = Extent{ScaledLength(500, c.scale), ScaledLength(130, c.scale)};
    input.firstButton = Extent{70, 30};
    input.secondButton = Extent{70, 30};
    input.image = c.image;
    const ProgressLayout layout = LayOutProgress(input);
    EXPECT_EQ(layout.second, c.second) << c.scale;
    EXPECT_EQ(layout.first, c.first) << c.scale;
    EXPECT_EQ(layout.image, c.imageBox) << c.scale;
    EXPECT_EQ(layout.bar, c.bar) << c.scale;
    // The text area fills everything above the bar, from the client's top, over the bar's own
    // columns.
    EXPECT_EQ(layout.text, (Box{c.bar.x, 0, c.bar.width, c.bar.y})) << c.scale;
    EXPECT_EQ(layout.statusTop, c.statusTop) << c.scale;
  }
}

// The update list at 500 × 360: the band 280 high, the notes from y 80 to 230, the history link
// at y 240, the buttons 20 from the right and bottom edges and 20 apart.
TEST(DialogLayoutTest, UpdateListPlacesNotesLinkAndButtons) {
  // At scale 1 the buttons sit 20 from the right and bottom, 500 − 20 − 110 = 370 and 360 − 20 −
  // 30 = 310, with the update button 20 before it at 240; at 1.5 the margins and gap become 30
  // (750 − 30 − 110 = 610).
  struct Case {
    float scale;
    int band;
    Box notes;
    Box link;
    Box remind;
    Box update;
  };
  const Case cases[] = {
      {.scale = 1.0f,
       .band = 280,
       .notes = {15, 80, 445, 150},
       .link = {40, 240, 120, 16},
       .remind = {370, 310, 110, 30},
       .update = {240, 310, 110, 30}},
      {.scale = 1.5f,
       .band = 420,
       .notes = {22, 120, 668, 225},
       .link = {60, 360, 120, 16},
       .remind = {610, 480, 110, 30},
       .update = {470, 480, 110, 30}},
  };
  for (const Case& c : cases) {
    UpdateListInput input;
    input.scale = c.scale;
    input.client = Extent{ScaledLength(500, c.scale), ScaledLength(360, c.scale)};
    input.remindButton = Extent{110, 30};
    input.updateButton = Extent{110, 30};
    input.link = Extent{120, 16};
    const UpdateListLayout layout = LayOutUpdateList(input);
    EXPECT_EQ(layout.bandHeight, c.band) << c.scale;
    EXPECT_EQ(layout.notes, c.notes) << c.scale;
    // The notes' bottom is pinned to the scaled 230 whatever their top and height.
    EXPECT_EQ(layout.notes.Bottom(), ScaledLength(230, c.scale)) << c.scale;
    EXPECT_EQ(layout.link, c.link) << c.scale;
    EXPECT_EQ(layout.remind, c.remind) << c.scale;
    EXPECT_EQ(layout.update, c.update) << c.scale;
  }
  // Nine note lines fit the 150 px notes box at scale 1 and ten need a scroll bar; in the 225 px
  // box at 1.5 the threshold is fourteen lines.
  EXPECT_FALSE(UpdateNotesNeedScrollBar(9, 1.0f));
  EXPECT_TRUE(UpdateNotesNeedScrollBar(10, 1.0f));
  EXPECT_FALSE(UpdateNotesNeedScrollBar(13, 1.5f));
  EXPECT_TRUE(UpdateNotesNeedScrollBar(14, 1.5f));
}

}  // namespace
}  // namespace ostrevan::shell
