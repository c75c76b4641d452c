/*
 * Helpers that every host dialog draws with: translations from the host's catalogue domain, fonts
 * and option colours that fall back to defaults, link opening gated by the address check,
 * push-button setup and placement, and the scaling of lengths. The functions are independent of
 * each other, and none keeps mutable state between calls.
 */
#include "shell/dialogs/dialog_kit.h"

#include <glog/logging.h>
#include <wx/translation.h>

#include "marrow/user_defaults.h"
#include "marrow/utility_app.h"
#include "ostrevan/display_scale.h"
#include "ostrevan/host_settings.h"
#include "shell/catalogue.h"
#include "shell/dialog_layout.h"

namespace ostrevan::shell {
namespace {

constexpr char kOptionSet[] = "url";

}  // namespace

wxString Tr(const char* key) {
  return wxGetTranslation(wxString::FromUTF8(key), kTranslationDomain);
}

wxFont FontOf(const DialogResources& resources, FontTable table, const char* key) {
  // findFont may be an empty std::function, so it is tested before the call. A null or not-ok font
  // falls back to the toolkit's normal font, and the result is returned by value.
  const wxFont* font = resources.findFont ? resources.findFont(table, key) : nullptr;
  return font != nullptr && font->IsOk() ? *font : *wxNORMAL_FONT;
}

wxColour OptionColour(const char* key, const wxColour& fallback) {
  const BASUserDefaults* options = BASUserDefaults::GetUserDefaults(kOptionSet);
  if (options == nullptr || !options->IsOk() || !options->HasMember(key))
    return fallback;
  // GetRGB packs red in the low byte and blue in the third byte, so 0x00FF0000 becomes wxColour(0,
  // 0, 255).
  const uint32_t bgr = options->GetRGB(key);
  return wxColour(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

bool OpenLink(const std::string& url) {
  // The address check runs first, so only web and mail addresses ever reach the desktop opener. A
  // refusal and a failed opener both log and answer false.
  if (!IsOpenableLink(url)) {
    LOG(WARNING) << "Refused to open the link \"" << url
                 << "\": only http, https and mailto addresses are opened";
    return false;
  }
  if (!BASUtilityApp::OpenUrl(url.c_str())) {
    LOG(WARNING) << "Cannot start the opener for " << url;
    return false;
  }
  return true;
}

void InitPushButton(DhSwitchButton& button, const wxString& text) {
  // The default button colours when the option set has none.
  static const wxColour kButtonNormal(47, 127, 216);
  static const wxColour kButtonPressed(31, 95, 168);
  // The text is white both normal and pressed; only the two background colours come from the
  // option set.
  button.Init(0, 0, text, OptionColour(kColorButtonNormal, kButtonNormal), *wxWHITE,
              OptionColour(kColorButtonPressed, kButtonPressed), *wxWHITE);
}

void MoveTo(DhSwitchButton& button, const Box& box) {
  button.MoveWindow(box.x, box.y, box.width, box.height);
}

int ScaleOf(const DialogResources& resources, int n) {
  return ScaledLength(n, resources.scale);
}

}  // namespace ostrevan::shell
