// What the workspace's panels share for their display: the catalogue's texts, the geometry in
// logical pixels and the controls made the same way on every page. User-interface thread only.
#ifndef WORKSPACE_UI_KIT_H_
#define WORKSPACE_UI_KIT_H_

#include <wx/string.h>

#include <initializer_list>
#include <string>
#include <utility>

class wxButton;
class wxListCtrl;
class wxStaticText;
class wxWindow;

namespace workspace {

// The catalogue of the workspace's texts (Workspace.mo).
inline constexpr char kDomain[] = "Workspace";

// ---- Geometry, all in logical pixels; Kit::Scaled turns them into the display's.
inline constexpr int kGap = 8;
inline constexpr int kMargin = 12;
inline constexpr int kPhoneListHeight = 110;
inline constexpr int kKeyPictureWidth = 120;
inline constexpr int kKeyPictureHeight = 200;
inline constexpr int kThumbnailSide = 160;
inline constexpr int kAdviceWidth = 300;
inline constexpr int kAlertWidth = 420;
inline constexpr int kColumnName = 180;
inline constexpr int kColumnState = 110;
inline constexpr int kColumnDate = 140;
inline constexpr int kColumnSize = 90;
// Wide enough for its heading ("Messages"), which the numbers below it are not.
inline constexpr int kColumnCount = 76;
inline constexpr int kColumnText = 330;
inline constexpr int kColumnSender = 130;
// The messages' first column: the sender in a chat, the chat in search results.
inline constexpr int kColumnFrom = 70;
inline constexpr int kColumnChat = 120;
inline constexpr int kColumnLast = 104;
inline constexpr int kColumnDay = 90;
inline constexpr int kChatListWidth = kColumnChat + kColumnLast + kColumnDay + kColumnCount + kGap;

// The catalogue's text for `key`.
wxString Tr(const char* key);
// A catalogue text with its {name} placeholders filled (never a printf format).
wxString Fill(const char* key, std::initializer_list<std::pair<const char*, wxString>> values);
wxString Utf8(const std::string& text);

// Makes controls at the display's scale.
class Kit {
 public:
  explicit Kit(float scale) : scale_(scale) {}

  int Scaled(int n) const { return static_cast<int>(n * scale_); }

  // A fixed label with the catalogue's text for `key`.
  wxStaticText* Label(wxWindow* parent, const char* key) const;
  // A step's heading, in the host's heading font.
  wxStaticText* Heading(wxWindow* parent, const char* key) const;
  // An empty text named `name` that wraps at `wrapWidth`.
  wxStaticText* Note(wxWindow* parent, const char* name, int wrapWidth) const;
  wxButton* Button(wxWindow* parent, const char* name, const char* key) const;
  // A one-choice report list with the columns (catalogue key, logical width).
  wxListCtrl* List(wxWindow* parent, const char* name,
                   std::initializer_list<std::pair<const char*, int>> columns) const;

 private:
  float scale_;
};

}  // namespace workspace

#endif  // WORKSPACE_UI_KIT_H_
