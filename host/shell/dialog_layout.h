// Where the dialogs put things: every rectangle of the host's dialogs as a function of the
// display scale and the sizes of the measured texts and images, and the small rules the dialogs
// follow (sheet-tip motion, owner disabling, which links open, the password answer, the
// language list). No window system here: the dialog classes measure, call these and paint.
//
// Pure functions and plain classes; the functions are safe from any thread, each object is used
// by one thread at a time (the user-interface thread in the program).
#ifndef OSTREVAN_SHELL_DIALOG_LAYOUT_H_
#define OSTREVAN_SHELL_DIALOG_LAYOUT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevan::shell {

// A rectangle in pixels: left, top, width, height.
struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int Right() const { return x + width; }
  int Bottom() const { return y + height; }
  friend bool operator==(const Box&, const Box&) = default;
};

struct Extent {
  int width = 0;
  int height = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};

// The height a text takes when wrapped to `wrapWidth` pixels (the dialog measures it with the
// font it draws with).
using MeasureWrapped = std::function<int(int wrapWidth)>;

// Result codes of the dialogs: the title-bar close button, the first and second push buttons.
inline constexpr int kCloseResult = 5050;
inline constexpr int kFirstButtonResult = 5051;
inline constexpr int kSecondButtonResult = 5052;

// ---- Every dialog: title bar, title, close button, centring.

struct DialogFrame {
  int titleBarHeight = 0;  // 26 scaled
  int titleX = 0;          // 8 scaled
  int closeX = 0;          // −8 scaled: counted from the right edge
  int closeY = 0;          // 4 scaled
};
DialogFrame DialogFrameLayout(float scale);

// The title's top: half the difference between the bar and the text heights.
int TitleTop(int titleBarHeight, int textHeight);

// The body a dialog paints its content into: inside the one-pixel frame, below the title bar.
Box DialogBody(int width, int height, int titleBarHeight);

// The top-left corner that centres a width × height dialog over `owner` (screen pixels; integer
// halves, so a dialog 0 high has its top at the owner's middle).
Box CentreOver(const Box& owner, int width, int height);

// A control of `size` placed at (x, y) in a parent of `parentWidth` × `parentHeight`, where a
// negative x or y counts from the right or bottom edge to the control's right or bottom edge.
Box PlaceFromEdges(int parentWidth, int parentHeight, int x, int y, Extent size);

// A size a module asked for (unscaled, unchecked), kept within [200 scaled, `limit`].
int ClampRequestedLength(int64_t requested, float scale, int limit);

// ---- Message box and confirmation.

struct AlertInput {
  float scale = 1.0f;
  int width = 0;
  int height = 0;          // used when !autoHeight
  bool autoHeight = true;  // the height follows from the content
  int titleBarHeight = 0;
  Extent icon;  // the icon image's pixel size; 0 × 0 without an icon
  Extent firstButton;
  Extent secondButton;
  bool secondShown = true;
  MeasureWrapped measureMessage;
};

struct AlertLayout {
  Box icon;
  Box message;
  Box first;
  Box second;
  int height = 0;
};

// Icon at the top left, the message beside it (centred on the icon when shorter), buttons at the
// bottom right 10 scaled from the edges; without an icon the message starts 20 scaled from the
// left. A hidden second button leaves its place to the first.
AlertLayout LayOutAlert(const AlertInput& input);

// ---- Password box: a label and an edit box in a row above the buttons, an optional hint.

struct InputRowLayout {
  Box label;
  Box edit;
  Box hint;  // empty without a hint
};
// `measureHint` is null when there is no hint.
InputRowLayout LayOutInputRow(float scale, int width, const AlertLayout& alert, Extent label,
                              const MeasureWrapped& measureHint);

// The edit box's limit: a 64-digit key written in groups of four with spaces is 79 characters.
inline constexpr int kInputMaxLength = 128;

// The answer of the password box: the text without line feeds, vertical tabs, form feeds,
// carriage returns and spaces at either end (tabs stay).
std::wstring TrimAnswer(std::wstring_view text);

// ---- Message with links.

struct LinkAlertInput {
  float scale = 1.0f;
  int width = 0;
  int height = 0;
  Extent icon;     // 0 × 0 without an icon
  Extent heading;  // 0 × 0 without a heading
  Extent firstButton;
  Extent secondButton;
  bool secondShown = false;
  MeasureWrapped measureMessage;
};

struct LinkAlertLayout {
  Box icon;
  Box heading;
  Box message;
  Box first;
  Box second;
};
LinkAlertLayout LayOutLinkAlert(const LinkAlertInput& input);

// One run of a message in link markup: plain text, or the text of <a href="url">text</a>.
struct LinkRun {
  std::string text;
  std::string url;  // empty for plain text
  bool isLink = false;
  friend bool operator==(const LinkRun&, const LinkRun&) = default;
};
// The runs of `markup` (UTF-8). Tags are case-insensitive; the address may be in double or
// single quotes or none; an unterminated tag is plain text.
std::vector<LinkRun> ParseLinkMarkup(std::string_view markup);
// What the message shows: the runs' texts joined.
std::string LinkMarkupText(const std::vector<LinkRun>& runs);

// Only web and mail addresses are opened: "http://", "https://" (with a host) and "mailto:",
// in any letter case, without spaces or control characters. Anything else (file:, custom
// schemes, a leading "-") is refused.
bool IsOpenableLink(std::string_view url);

// ---- Sheet tip: a strip that slides down under the top of the view.

struct SheetPlace {
  Box strip;  // screen pixels
  Box close;  // in the strip
  Box link;   // in the strip
};
// `owner` is the view's screen rectangle, `topOffset` (unscaled) the strip's distance below it.
SheetPlace LayOutSheet(float scale, const Box& owner, int topOffset, Extent closeButton);
// The strip's full height (40 scaled) and the anchor the frame gives it.
int SheetHeight(float scale);
inline constexpr int kSheetTopOffset = 32;
inline constexpr int kSheetSlideStepMs = 50;
inline constexpr int kSheetDisplayMs = 5000;
inline constexpr int kServerCrashDisplayMs = 10000;

// The two timers of the sheet tip: one clock source the tests replace.
enum class TipTimer { kSlide = 1, kDisplay = 2 };
class TipClock {
 public:
  virtual ~TipClock() = default;
  // (Re)starts `timer`: it fires every `periodMs` until stopped (the display timer is stopped by
  // its own first firing).
  virtual void Start(TipTimer timer, int periodMs) = 0;
  virtual void Stop(TipTimer timer) = 0;
};

// What the strip does over time. The window calls Show/Hide/OnTimer and applies Height() and
// Visible(); the clock only ever sees Start/Stop.
class SheetMotion {
 public:
  SheetMotion(float scale, TipClock* clock);

  // Shows the strip for `displayMs` once it has slid in (the first time it grows from a fifth of
  // its height; later it is at once full). A new Show while shown restarts the slide, and with
  // it the display time.
  void Show(int displayMs);
  // Hides the strip (its close button, a click, a new hide request).
  void Hide();
  void OnTimer(TipTimer timer);

  int Height() const { return height_; }
  bool Visible() const { return visible_; }
  // True once the strip is full and its text and close button show.
  bool Settled() const { return settled_; }

 private:
  TipClock* clock_;
  const int fullHeight_;
  int height_;
  int displayMs_ = kSheetDisplayMs;
  bool visible_ = false;
  bool settled_ = false;
};

// ---- Owner disabling shared by the dialogs that act modal while shown.

// Counts the shown dialogs per owner so that the owner is disabled while any one of them shows.
class OwnerDisableCount {
 public:
  // A dialog of `owner` shows: true when the owner must be disabled now (the first one).
  bool Acquire(const void* owner);
  // A dialog of `owner` hides: true when the owner must be enabled now (the last one). A release
  // without an acquire changes nothing and answers false.
  bool Release(const void* owner);
  int Count(const void* owner) const;

 private:
  std::map<const void*, int> counts_;
};

// ---- About box.

struct AboutInput {
  float scale = 1.0f;
  int width = 0;
  int height = 0;
  int nameHeight = 0;
  int versionHeight = 0;
  int moreInfoHeight = 0;
  int rightsHeight = 0;
  Extent link;
  Extent button;
};
struct AboutLayout {
  Box icon;
  Box name;
  Box version;
  Box moreInfo;
  Box rights;
  Box link;
  Box button;
  int bandBottom = 0;
};
AboutLayout LayOutAbout(const AboutInput& input);

// ---- Settings box.

struct SettingsInput {
  float scale = 1.0f;
  int width = 0;
  int height = 0;
  int titleBarHeight = 0;
  Extent firstButton;
  Extent secondButton;
  Extent generalText;
  Extent languageText;
};
struct SettingsLayout {
  Box first;
  Box second;
  Box tab;
  Box group;
  Box round;
  int roundRadius = 0;
  Box label;
  Box combo;
};
SettingsLayout LayOutSettings(const SettingsInput& input);

// The language list of the settings box: the languages the product has catalogues for, and the
// current one when it has none (so that a user who does not change it keeps it).
struct LanguageChoices {
  std::vector<int> codes;
  int selected = 0;  // index into codes: the current language
};
LanguageChoices LanguageChoicesFor(int currentCode);
// The name a language is listed under, in its own language (UTF-8).
const char* LanguageName(int code);
// The code of the item chosen; the current code when nothing valid is chosen.
int ChosenLanguageCode(const LanguageChoices& choices, int chosenIndex, int currentCode);

// ---- The progress dialog: the second button at the bottom right (M = 20 scaled from the right,
// 10 scaled from the bottom), the first to its left (M apart), the image (when there is one) at
// (B, 44 scaled) with B = 12 scaled, the bar from the image's right + B (or from M) to the
// second button's right at 70 scaled, B high; the status text above it.
struct ProgressInput {
  float scale = 1.0f;
  Extent client;
  Extent firstButton;
  Extent secondButton;
  Extent image;  // 0 × 0 without an image
};
struct ProgressLayout {
  Box first;
  Box second;
  Box image;
  Box bar;
  Box text;           // from the bar's left to its right, 0 to the bar's top
  int statusTop = 0;  // the status line's top, 50 scaled
};
ProgressLayout LayOutProgress(const ProgressInput& input);

// ---- The update list: a coloured band 280 scaled high with the heading at (40, 40) scaled,
// the notes box from (15, 80) to (width − 40, 230) scaled, the history link at (40, height −
// 120) scaled, "remind-me-later" M = 20 scaled from the right and bottom edges, "update-now" M to
// its left. More than 9 scaled lines of notes get a vertical scroll bar.
struct UpdateListInput {
  float scale = 1.0f;
  Extent client;
  Extent remindButton;
  Extent updateButton;
  Extent link;
};
struct UpdateListLayout {
  int bandHeight = 0;
  Box heading;  // its top left; the text's own extent
  Box notes;
  Box link;
  Box remind;
  Box update;
};
UpdateListLayout LayOutUpdateList(const UpdateListInput& input);
// Whether notes of `lineCount` lines show a vertical scroll bar.
bool UpdateNotesNeedScrollBar(int lineCount, float scale);

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_DIALOG_LAYOUT_H_
