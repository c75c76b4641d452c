#include "shell/dialog_layout.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "ostrevan/display_scale.h"
#include "shell/language.h"

namespace ostrevan::shell {
namespace {

int S(int n, float scale) {
  return ScaledLength(n, scale);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
      return false;
  }
  return true;
}

size_t FindNoCase(std::string_view text, std::string_view needle, size_t from) {
  for (size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (StartsWithNoCase(text.substr(at), needle))
      return at;
  }
  return std::string_view::npos;
}

// The two buttons at the bottom right, `margin` from the edges; a hidden second button leaves
// its place to the first.
void PlaceButtons(int width, int height, int margin, Extent first, Extent second, bool secondShown,
                  Box* firstBox, Box* secondBox) {
  *secondBox = Box{width - margin - second.width, height - margin - second.height, second.width,
                   second.height};
  const int secondLeft = secondShown ? secondBox->x : width;
  *firstBox = Box{secondLeft - margin - first.width, secondBox->y, first.width, second.height};
}

// The address in the attributes of an <a ...> tag; empty when it has none.
std::string HrefOf(std::string_view attributes) {
  const size_t at = FindNoCase(attributes, "href", 0);
  if (at == std::string_view::npos)
    return std::string();
  size_t i = at + 4;
  while (i < attributes.size() && attributes[i] == ' ')
    ++i;
  if (i >= attributes.size() || attributes[i] != '=')
    return std::string();
  ++i;
  while (i < attributes.size() && attributes[i] == ' ')
    ++i;
  if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
    const char quote = attributes[i];
    const size_t end = attributes.find(quote, i + 1);
    if (end == std::string_view::npos)
      return std::string();
    return std::string(attributes.substr(i + 1, end - i - 1));
  }
  size_t end = i;
  while (end < attributes.size() && attributes[end] != ' ')
    ++end;
  return std::string(attributes.substr(i, end - i));
}

void AppendText(std::vector<LinkRun>* runs, std::string_view text) {
  if (text.empty())
    return;
  if (!runs->empty() && !runs->back().isLink) {
    runs->back().text.append(text);
  } else {
    runs->push_back(LinkRun{std::string(text), std::string(), false});
  }
}

}  // namespace

DialogFrame DialogFrameLayout(float scale) {
  return DialogFrame{S(26, scale), S(8, scale), S(-8, scale), S(4, scale)};
}

int TitleTop(int titleBarHeight, int textHeight) {
  return static_cast<int>(std::abs(titleBarHeight - textHeight) * 0.5);
}

Box DialogBody(int width, int height, int titleBarHeight) {
  return Box{1, titleBarHeight, std::max(0, width - 2), std::max(0, height - 1 - titleBarHeight)};
}

Box CentreOver(const Box& owner, int width, int height) {
  return Box{owner.x + (owner.width - width) / 2, owner.y + (owner.height - height) / 2, width,
             height};
}

Box PlaceFromEdges(int parentWidth, int parentHeight, int x, int y, Extent size) {
  return Box{x < 0 ? parentWidth + x - size.width : x, y < 0 ? parentHeight + y - size.height : y,
             size.width, size.height};
}

int ClampRequestedLength(int64_t requested, float scale, int limit) {
  const int64_t lowest = S(200, scale);
  const int64_t highest = std::max<int64_t>(lowest, limit);
  return static_cast<int>(std::clamp(requested, lowest, highest));
}

AlertLayout LayOutAlert(const AlertInput& in) {
  const float scale = in.scale;
  const int margin = S(10, scale);
  const int top = S(16, scale);
  const int side = S(20, scale);
  AlertLayout out;
  out.icon = Box{side, in.titleBarHeight + top, S(in.icon.width, scale), S(in.icon.height, scale)};
  const bool hasIcon = out.icon.width > 0 && out.icon.height > 0;
  // Without an icon the message takes its place rather than leaving a gap.
  const int left = hasIcon ? out.icon.Right() + side : side;
  const int right = in.width - side;
  const int wrap = std::max(0, right - left);
  const int textHeight = in.measureMessage ? in.measureMessage(wrap) : 0;
  const int content = std::max(hasIcon ? out.icon.height : 0, textHeight);
  out.message = Box{left, out.icon.y + (content - textHeight) / 2, wrap, textHeight};
  out.height =
      in.autoHeight ? in.titleBarHeight + 4 * margin + in.secondButton.height + content : in.height;
  PlaceButtons(in.width, out.height, margin, in.firstButton, in.secondButton, in.secondShown,
               &out.first, &out.second);
  return out;
}

InputRowLayout LayOutInputRow(float scale, int width, const AlertLayout& alert, Extent label,
                              const MeasureWrapped& measureHint) {
  const int editHeight = S(24, scale);
  const int gap = S(30, scale);
  const int buttonsTop = alert.second.y;
  const int row = std::max(editHeight, label.height);
  InputRowLayout out;
  out.label = Box{alert.message.x, buttonsTop - (row - label.height) / 2 - label.height - gap,
                  label.width, label.height};
  const int editLeft = out.label.Right() + S(20, scale);
  const int editRight = width - 2 * S(20, scale);
  out.edit = Box{editLeft, buttonsTop - (row - editHeight) / 2 - editHeight - gap,
                 std::max(0, editRight - editLeft), editHeight};
  if (measureHint) {
    const int hintHeight = measureHint(out.edit.width);
    const int above = std::max(out.edit.Bottom(), out.label.Bottom());
    out.hint =
        Box{out.edit.x, above + (buttonsTop - above - hintHeight) / 2, out.edit.width, hintHeight};
  }
  return out;
}

std::wstring TrimAnswer(std::wstring_view text) {
  auto trimmed = [](wchar_t c) { return (c >= 10 && c <= 13) || c == 32; };
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && trimmed(text[begin]))
    ++begin;
  while (end > begin && trimmed(text[end - 1]))
    --end;
  return std::wstring(text.substr(begin, end - begin));
}

LinkAlertLayout LayOutLinkAlert(const LinkAlertInput& in) {
  const float scale = in.scale;
  const int side = S(20, scale);
  const int contentTop = S(40, scale);
  LinkAlertLayout out;
  int x = side;
  if (in.icon.width > 0 && in.icon.height > 0) {
    out.icon = Box{side, contentTop, S(in.icon.width, scale), S(in.icon.height, scale)};
    x = side + side + out.icon.width;
  }
  int y = contentTop;
  if (in.heading.width > 0 || in.heading.height > 0) {
    out.heading = Box{x, contentTop, in.heading.width, in.heading.height};
    // The gap under the heading is fixed, whatever the scale.
    y = contentTop + in.heading.height + 16;
  }
  const int wrap = std::max(0, in.width - side - x);
  out.message = Box{x, y, wrap, in.measureMessage ? in.measureMessage(wrap) : 0};
  PlaceButtons(in.width, in.height, S(10, scale), in.firstButton, in.secondButton, in.secondShown,
               &out.first, &out.second);
  return out;
}

std::vector<LinkRun> ParseLinkMarkup(std::string_view markup) {
  std::vector<LinkRun> runs;
  size_t at = 0;
  while (at < markup.size()) {
    size_t open = FindNoCase(markup, "<a", at);
    // Only "<a" followed by a blank or '>' opens a link ("<abbr>" is text).
    while (open != std::string_view::npos && open + 2 < markup.size() && markup[open + 2] != ' ' &&
           markup[open + 2] != '>') {
      open = FindNoCase(markup, "<a", open + 1);
    }
    const size_t tagEnd =
        open == std::string_view::npos ? std::string_view::npos : markup.find('>', open);
    const size_t close = tagEnd == std::string_view::npos ? std::string_view::npos
                                                          : FindNoCase(markup, "</a>", tagEnd + 1);
    if (close == std::string_view::npos) {
      AppendText(&runs, markup.substr(at));
      break;
    }
    AppendText(&runs, markup.substr(at, open - at));
    const std::string_view inner = markup.substr(tagEnd + 1, close - tagEnd - 1);
    runs.push_back(
        LinkRun{std::string(inner), HrefOf(markup.substr(open + 2, tagEnd - open - 2)), true});
    at = close + 4;
  }
  return runs;
}

std::string LinkMarkupText(const std::vector<LinkRun>& runs) {
  std::string text;
  for (const LinkRun& run : runs)
    text += run.text;
  return text;
}

bool IsOpenableLink(std::string_view url) {
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f)
      return false;
  }
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (StartsWithNoCase(url, scheme))
      return url.size() > scheme.size() && url[scheme.size()] != '/';
  }
  constexpr std::string_view kMail = "mailto:";
  return StartsWithNoCase(url, kMail) && url.size() > kMail.size();
}

int SheetHeight(float scale) {
  return S(40, scale);
}

SheetPlace LayOutSheet(float scale, const Box& owner, int topOffset, Extent closeButton) {
  SheetPlace out;
  const int height = SheetHeight(scale);
  out.strip = Box{owner.x, owner.y + topOffset, owner.width, height};
  out.close = PlaceFromEdges(owner.width, height, S(-8, scale), S(8, scale), closeButton);
  // The text ends before the close button so that a click on the button is never a click on
  // the text.
  const int linkLeft = S(16, scale);
  const int linkRight = std::min(owner.width - S(20, scale), out.close.x - S(8, scale));
  out.link = Box{linkLeft, S(8, scale), std::max(0, linkRight - linkLeft), height - S(20, scale)};
  return out;
}

SheetMotion::SheetMotion(float scale, TipClock* clock)
    : clock_(clock), fullHeight_(SheetHeight(scale)), height_(SheetHeight(scale) / 5) {}

void SheetMotion::Show(int displayMs) {
  displayMs_ = displayMs;
  visible_ = true;
  clock_->Stop(TipTimer::kDisplay);
  clock_->Start(TipTimer::kSlide, kSheetSlideStepMs);
}

void SheetMotion::Hide() {
  visible_ = false;
  clock_->Stop(TipTimer::kSlide);
  clock_->Stop(TipTimer::kDisplay);
}

void SheetMotion::OnTimer(TipTimer timer) {
  if (timer == TipTimer::kDisplay) {
    Hide();
    return;
  }
  if (height_ < fullHeight_) {
    height_ = std::min(fullHeight_, height_ + fullHeight_ / 5);
    return;
  }
  clock_->Stop(TipTimer::kSlide);
  clock_->Start(TipTimer::kDisplay, displayMs_);
  settled_ = true;
  height_ = fullHeight_;
}

bool OwnerDisableCount::Acquire(const void* owner) {
  return ++counts_[owner] == 1;
}

bool OwnerDisableCount::Release(const void* owner) {
  const auto found = counts_.find(owner);
  if (found == counts_.end())
    return false;
  if (--found->second > 0)
    return false;
  counts_.erase(found);
  return true;
}

int OwnerDisableCount::Count(const void* owner) const {
  const auto found = counts_.find(owner);
  return found == counts_.end() ? 0 : found->second;
}

AboutLayout LayOutAbout(const AboutInput& in) {
  const float scale = in.scale;
  AboutLayout out;
  const int iconSide = S(96, scale);
  out.icon = Box{(in.width - iconSide) / 2, S(28, scale), iconSide, iconSide};
  out.name = Box{0, S(136, scale), in.width, in.nameHeight};
  out.version = Box{0, out.name.Bottom() + S(16, scale), in.width, in.versionHeight};
  out.moreInfo = Box{0, out.version.Bottom() + S(40, scale), in.width, in.moreInfoHeight};
  out.rights = Box{0, out.moreInfo.Bottom() + S(40, scale), in.width, in.rightsHeight};
  out.link = Box{(in.width - in.link.width) / 2, out.moreInfo.Bottom() + S(8, scale), in.link.width,
                 in.link.height};
  out.button = PlaceFromEdges(in.width, in.height, S(-10, scale), S(-10, scale), in.button);
  out.bandBottom = S(196, scale);
  return out;
}

SettingsLayout LayOutSettings(const SettingsInput& in) {
  const float scale = in.scale;
  SettingsLayout out;
  PlaceButtons(in.width, in.height, S(10, scale), in.firstButton, in.secondButton, true, &out.first,
               &out.second);
  const int grow = S(6, scale);
  out.tab = Box{S(30, scale) - grow, in.titleBarHeight + S(16, scale) - grow,
                in.generalText.width + 2 * grow, in.generalText.height + 2 * grow};
  const int groupBottom = out.second.y - S(30, scale);
  out.group = Box{out.tab.x, out.tab.Bottom(), in.width - 2 * S(20, scale),
                  std::max(0, groupBottom - out.tab.Bottom())};
  const int insetX = S(16, scale);
  const int insetY = S(24, scale);
  out.round =
      Box{out.group.x + insetX, out.group.y + insetY, std::max(0, out.group.width - 2 * insetX),
          std::max(0, out.group.height - 2 * insetY)};
  out.roundRadius = S(4, scale);
  out.label = Box{out.round.x + S(10, scale), out.round.y - in.languageText.height / 2,
                  in.languageText.width, in.languageText.height};
  const int comboHeight = S(22, scale);
  out.combo = Box{out.round.x + S(24, scale), out.round.y + (out.round.height - comboHeight) / 2,
                  S(158, scale), comboHeight};
  return out;
}

const char* LanguageName(int code) {
  switch (code) {
    case kLanguageChinese:
      return "简体中文";
    case kLanguageChineseTraditional:
      return "繁體中文";
    case kLanguageGerman:
      return "Deutsch";
    case kLanguageEnglish:
      return "English";
    case kLanguageFrench:
      return "Français";
    case kLanguageItalian:
      return "Italiano";
    case kLanguageSpanish:
      return "Español";
    case kLanguagePortuguese:
      return "Português";
    case kLanguageJapanese:
      return "日本語";
    default:
      return "";
  }
}

LanguageChoices LanguageChoicesFor(int currentCode) {
  LanguageChoices choices;
  // Chinese first, as the product has always listed them.
  choices.codes = {kLanguageChinese, kLanguageEnglish};
  const auto found = std::find(choices.codes.begin(), choices.codes.end(), currentCode);
  if (found == choices.codes.end()) {
    choices.codes.push_back(currentCode);
    choices.selected = static_cast<int>(choices.codes.size()) - 1;
  } else {
    choices.selected = static_cast<int>(found - choices.codes.begin());
  }
  return choices;
}

int ChosenLanguageCode(const LanguageChoices& choices, int chosenIndex, int currentCode) {
  if (chosenIndex < 0 || chosenIndex >= static_cast<int>(choices.codes.size()))
    return currentCode;
  return choices.codes[static_cast<size_t>(chosenIndex)];
}

ProgressLayout LayOutProgress(const ProgressInput& input) {
  const auto scaled = [&input](int n) { return ScaledLength(n, input.scale); };
  const int margin = scaled(20);
  const int gap = scaled(12);
  ProgressLayout layout;
  layout.second = Box{input.client.width - margin - input.secondButton.width,
                      input.client.height - scaled(10) - input.secondButton.height,
                      input.secondButton.width, input.secondButton.height};
  layout.first = Box{layout.second.x - margin - input.firstButton.width, layout.second.y,
                     input.firstButton.width, input.firstButton.height};
  int barLeft = margin;
  if (input.image.width > 0 && input.image.height > 0) {
    layout.image = Box{gap, scaled(44), input.image.width, input.image.height};
    barLeft = input.image.width + 2 * gap;
  }
  const int barTop = scaled(70);
  layout.bar = Box{barLeft, barTop, layout.second.Right() - barLeft, gap};
  layout.text = Box{barLeft, 0, layout.second.Right() - barLeft, barTop};
  layout.statusTop = scaled(50);
  return layout;
}

UpdateListLayout LayOutUpdateList(const UpdateListInput& input) {
  const auto scaled = [&input](int n) { return ScaledLength(n, input.scale); };
  const int margin = scaled(20);
  UpdateListLayout layout;
  layout.bandHeight = scaled(280);
  layout.heading = Box{scaled(40), scaled(40), 0, 0};
  layout.notes =
      Box{scaled(15), scaled(80), input.client.width - scaled(40) - scaled(15), scaled(150)};
  layout.link =
      Box{scaled(40), input.client.height - scaled(120), input.link.width, input.link.height};
  layout.remind = Box{input.client.width - margin - input.remindButton.width,
                      input.client.height - margin - input.remindButton.height,
                      input.remindButton.width, input.remindButton.height};
  layout.update = Box{layout.remind.x - margin - input.updateButton.width, layout.remind.y,
                      input.updateButton.width, layout.remind.height};
  return layout;
}

bool UpdateNotesNeedScrollBar(int lineCount, float scale) {
  return lineCount > ScaledLength(9, scale);
}

}  // namespace ostrevan::shell
