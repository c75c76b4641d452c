// What every host dialog draws with: the display scale, the image and font tables, the option
// colours and the catalogue, and the one way a link leaves the program.
//
// User-interface thread only.
#ifndef OSTREVAN_SHELL_DIALOGS_DIALOG_KIT_H_
#define OSTREVAN_SHELL_DIALOGS_DIALOG_KIT_H_

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>

#include <functional>
#include <string>

#include "pane/controls.h"
#include "shell/dialog_layout.h"
#include "shell/font_keys.h"

namespace ostrevan::shell {

// The host's tables as the dialogs reach them. The functions are set once and outlive every
// dialog; what they return is owned by the tables for the process.
struct DialogResources {
  float scale = 1.0f;
  // Never null (a missing image is a bitmap that draws nothing).
  std::function<const wxBitmap*(const std::string& name)> findImage;
  // Null when the table has no such key.
  std::function<const wxFont*(FontTable table, const std::string& key)> findFont;
};

// The image file names the dialogs use.
inline constexpr char kCloseNormalImage[] = "close-normal.png";
inline constexpr char kClosePressedImage[] = "close-pressed.png";
inline constexpr char kAlertImage[] = "alert.png";
inline constexpr char kApplicationImage[] = "application128x128.png";

// The translation of `key` in the host's domain (the key itself when there is none).
wxString Tr(const char* key);

// The font under `key`; the toolkit's normal font when the table lacks it.
wxFont FontOf(const DialogResources& resources, FontTable table, const char* key);

// The colour under `key` in the option set "url"; `fallback` when the set or the key is missing.
wxColour OptionColour(const char* key, const wxColour& fallback);

// Opens `url` with the desktop's opener when it is a web or mail address; anything else is
// refused and logged. Returns whether the opener was started.
bool OpenLink(const std::string& url);

// Gives a dialog's push button its caption and the option set's button colours (white text).
void InitPushButton(DhSwitchButton& button, const wxString& text);

// Places a push button at `box` (dialog client coordinates).
void MoveTo(DhSwitchButton& button, const Box& box);

// trunc(n × scale), the scaling rule of every dialog length.
int ScaleOf(const DialogResources& resources, int n);

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_DIALOGS_DIALOG_KIT_H_
