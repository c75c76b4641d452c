// The view library's drawing and text helpers.
//
// (Named PaneUtils so that it never collides with the utility library's Utils class.)
// User-interface thread only (they use fonts and device contexts).
#ifndef PANE_DRAW_UTILS_H_
#define PANE_DRAW_UTILS_H_

#include <string>
#include <vector>

#include "pane/export.h"

class wxBitmap;
class wxColour;
class wxDC;
class wxFont;
class wxGraphicsContext;
class wxGraphicsPath;
class wxRect;
class wxRect2DDouble;
class wxString;
class wxWindow;

class PANE_API PaneUtils {
 public:
  PaneUtils() = delete;

  // Draws `text` centred horizontally and vertically in `rect`.
  static void DrawTextCenter(wxGraphicsContext* graphics, const wxRect2DDouble& rect,
                             const wxString& text, const wxFont& font, const wxColour& colour);
  // Draws `text` on one line from the top-left of `rect`, clipped to it.
  static void DrawTextInRect(wxGraphicsContext* graphics, const wxRect2DDouble& rect,
                             const wxString& text, const wxFont& font, const wxColour& colour);
  // Draws `image` scaled into the rectangle. A bitmap that failed to load draws nothing.
  static void DrawImage(wxGraphicsContext* graphics, const wxBitmap& image,
                        const wxRect2DDouble& rect);
  static void DrawImage(wxGraphicsContext* graphics, const wxBitmap& image, double x, double y,
                        double width, double height);
  // Adds a rounded rectangle with corner radius `radius` to `path`.
  static void CreateRoundRect(wxGraphicsPath* path, const wxRect2DDouble& rect, double radius);
  // The window's rectangle in its parent's client coordinates.
  static wxRect GetWindowRelativeRect(wxWindow* window);
  // `text` broken into lines no wider than `width` pixels in `dc`'s current font: at blanks,
  // between ideographs, at line feeds, and inside a word that alone is wider than the line.
  static std::vector<wxString> WrapText(wxDC& dc, const wxString& text, int width);
  // The height the wrapped text takes (lines × the font's line height).
  static int MeasureWrapped(wxDC& dc, const wxString& text, int width);
  // Draws the wrapped text from the top-left of `rect` in the current font and text colour,
  // clipped to the rectangle's height (whole lines only). No '&' is taken as a mnemonic.
  static void DrawWrapped(wxDC& dc, const wxString& text, const wxRect& rect);
  // A font of `size` pixels of face `face` for drawing on `dc` (null: the screen).
  // `localeFlag` is 1 when the current locale asks for its own script's fonts, else 0.
  static wxFont GetFont(wxDC* dc, int size, int localeFlag, bool bold, const wxString& face);
  // The same font for controls (the other font kind on other platforms).
  static wxFont GetHFONT(int size, int localeFlag, bool bold, const wxString& face);
};

#endif  // PANE_DRAW_UTILS_H_
