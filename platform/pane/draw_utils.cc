#include "pane/draw_utils.h"

#include <wx/dc.h>
#include <wx/graphics.h>
#include <wx/window.h>

namespace {

// Ideographs and the punctuation around them break anywhere; other scripts at blanks.
bool BreaksAnywhere(wxUniChar c) {
  const auto code = c.GetValue();
  return code >= 0x2E80 && code <= 0xFFEF;
}

// Appends the pieces of one paragraph (no line feeds) to `lines`, each no wider than `width`.
void WrapParagraph(wxDC& dc, const wxString& paragraph, int width, std::vector<wxString>* lines) {
  // Tokens: a run of non-blank letters (or one ideograph), with the blanks that follow it.
  std::vector<wxString> tokens;
  wxString token;
  for (size_t i = 0; i < paragraph.length(); ++i) {
    const wxUniChar c = paragraph[i];
    const bool blank = c == ' ';
    if (!token.IsEmpty() && !blank &&
        (token.Last() == ' ' || BreaksAnywhere(c) || BreaksAnywhere(token.Last()))) {
      tokens.push_back(token);
      token.clear();
    }
    token += c;
  }
  if (!token.IsEmpty())
    tokens.push_back(token);

  wxString line;
  for (const wxString& piece : tokens) {
    const wxString candidate = line + piece;
    if (line.IsEmpty() ||
        dc.GetTextExtent(candidate.Strip(wxString::trailing)).GetWidth() <= width) {
      line = candidate;
    } else {
      lines->push_back(line.Strip(wxString::trailing));
      line = piece;
    }
    // A word wider than the whole line is broken between its letters.
    while (dc.GetTextExtent(line.Strip(wxString::trailing)).GetWidth() > width &&
           line.length() > 1) {
      size_t fit = 1;
      while (fit < line.length() && dc.GetTextExtent(line.Left(fit + 1)).GetWidth() <= width)
        ++fit;
      lines->push_back(line.Left(fit));
      line = line.Mid(fit);
    }
  }
  lines->push_back(line.Strip(wxString::trailing));
}

}  // namespace

void PaneUtils::DrawTextCenter(wxGraphicsContext* graphics, const wxRect2DDouble& rect,
                               const wxString& text, const wxFont& font, const wxColour& colour) {
  if (graphics == nullptr)
    return;
  graphics->SetFont(font, colour);
  double width = 0;
  double height = 0;
  graphics->GetTextExtent(text, &width, &height);
  graphics->DrawText(text, rect.m_x + (rect.m_width - width) / 2,
                     rect.m_y + (rect.m_height - height) / 2);
}

void PaneUtils::DrawTextInRect(wxGraphicsContext* graphics, const wxRect2DDouble& rect,
                               const wxString& text, const wxFont& font, const wxColour& colour) {
  if (graphics == nullptr)
    return;
  graphics->SetFont(font, colour);
  graphics->Clip(rect.m_x, rect.m_y, rect.m_width, rect.m_height);
  graphics->DrawText(text, rect.m_x, rect.m_y);
  graphics->ResetClip();
}

void PaneUtils::DrawImage(wxGraphicsContext* graphics, const wxBitmap& image,
                          const wxRect2DDouble& rect) {
  DrawImage(graphics, image, rect.m_x, rect.m_y, rect.m_width, rect.m_height);
}

void PaneUtils::DrawImage(wxGraphicsContext* graphics, const wxBitmap& image, double x, double y,
                          double width, double height) {
  if (graphics == nullptr || !image.IsOk())
    return;
  graphics->DrawBitmap(image, x, y, width, height);
}

void PaneUtils::CreateRoundRect(wxGraphicsPath* path, const wxRect2DDouble& rect, double radius) {
  if (path != nullptr)
    path->AddRoundedRectangle(rect.m_x, rect.m_y, rect.m_width, rect.m_height, radius);
}

wxRect PaneUtils::GetWindowRelativeRect(wxWindow* window) {
  return window == nullptr ? wxRect() : window->GetRect();
}

wxFont PaneUtils::GetFont(wxDC* /*dc*/, int size, int localeFlag, bool bold, const wxString& face) {
  return GetHFONT(size, localeFlag, bold, face);
}

wxFont PaneUtils::GetHFONT(int size, int localeFlag, bool bold, const wxString& face) {
  // With the locale flag the face is left to fontconfig, which picks one that has the script's
  // glyphs; otherwise the named face (fontconfig still falls back per glyph).
  wxFontInfo info(wxSize(0, size));
  if (localeFlag == 0)
    info.FaceName(face);
  return wxFont(info.Bold(bold));
}

std::vector<wxString> PaneUtils::WrapText(wxDC& dc, const wxString& text, int width) {
  std::vector<wxString> lines;
  wxString paragraph;
  for (size_t i = 0; i <= text.length(); ++i) {
    if (i == text.length() || text[i] == '\n') {
      WrapParagraph(dc, paragraph, width, &lines);
      paragraph.clear();
    } else if (text[i] != '\r') {
      paragraph += text[i];
    }
  }
  return lines;
}

int PaneUtils::MeasureWrapped(wxDC& dc, const wxString& text, int width) {
  if (text.IsEmpty())
    return 0;
  return static_cast<int>(WrapText(dc, text, width).size()) * dc.GetCharHeight();
}

void PaneUtils::DrawWrapped(wxDC& dc, const wxString& text, const wxRect& rect) {
  const int lineHeight = dc.GetCharHeight();
  int y = rect.GetTop();
  for (const wxString& line : WrapText(dc, text, rect.GetWidth())) {
    if (y > rect.GetTop() && y + lineHeight > rect.GetTop() + rect.GetHeight())
      break;
    dc.DrawText(line, rect.GetLeft(), y);
    y += lineHeight;
  }
}
