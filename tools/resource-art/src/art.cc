// The drawings. Each square picture is drawn in a unit square (cairo scaled to the picture's
// size), so the same code serves every size; colours are the product's calm teal, a slate grey
// for outlines and text, amber for warnings.
#include "art.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <functional>
#include <memory>

namespace resource_art {
namespace {

// Renders the program's image resources with cairo and writes them as PNG files. Pictures() lists
// each file name with its pixel size, including the application icon at six sizes, and Draw makes
// an ARGB32 surface for one entry, chooses the drawing by file name and saves it. Square drawings
// use unit coordinates because Draw first scales the context to the picture size, while the
// non-square logo is laid out in pixels. Helper functions only build paths or set the source, and
// the caller fills or strokes them, so colour, width, cap and join settings carry over to the
// drawing steps that follow.
constexpr double kPi = 3.14159265358979323846;

struct Rgb {
  double r, g, b;
};

// Splits 0xRRGGBB into three channels in the range 0 to 1, for example 0xFF8000 gives {1, 0.502,
// 0}.
constexpr Rgb Hex(unsigned value) {
  return {((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

constexpr Rgb kTealLight = Hex(0x2FA89E);
constexpr Rgb kTealDark = Hex(0x1D7485);
constexpr Rgb kSlate = Hex(0x3A4657);
constexpr Rgb kGrey = Hex(0x7D8794);
constexpr Rgb kPaleGrey = Hex(0xC9D1DB);
constexpr Rgb kWhite = Hex(0xFFFFFF);
constexpr Rgb kRed = Hex(0xE5484D);
constexpr Rgb kAmberLight = Hex(0xF7B23B);
constexpr Rgb kAmberDark = Hex(0xE98A15);
constexpr Rgb kBlue = Hex(0x2F7FD8);
constexpr Rgb kBlueDark = Hex(0x1F5FA8);

void SetColour(cairo_t* cr, Rgb c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// A vertical gradient from `top` to `bottom` between y0 and y1 as the source.
void SetGradient(cairo_t* cr, double y0, double y1, Rgb top, Rgb bottom) {
  // cairo_set_source keeps its own reference, so destroying the pattern right away leaves the
  // source in use.
  cairo_pattern_t* pattern = cairo_pattern_create_linear(0, y0, 0, y1);
  cairo_pattern_add_color_stop_rgb(pattern, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(pattern, 1, bottom.r, bottom.g, bottom.b);
  cairo_set_source(cr, pattern);
  cairo_pattern_destroy(pattern);
}

void RoundedRect(cairo_t* cr, double x0, double y0, double x1, double y1, double radius) {
  // Starting a new sub-path stops a line being drawn from the current point to the first arc. Each
  // quarter arc is joined to the next by a straight edge, going clockwise from the top-right
  // corner, so radius should not exceed half the width or height.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - radius, y0 + radius, radius, -kPi / 2, 0);
  cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, kPi / 2);
  cairo_arc(cr, x0 + radius, y1 - radius, radius, kPi / 2, kPi);
  cairo_arc(cr, x0 + radius, y0 + radius, radius, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

void Line(cairo_t* cr, double x0, double y0, double x1, double y1) {
  // Only adds a segment to the path, so several calls can share one stroke.
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
}

// An anticlockwise circular arrow ("bring back"): open at the upper right, its head on the
// right pointing up.
void RestoreArrow(cairo_t* cr, double cx, double cy, double radius, double width, Rgb colour) {
  // With y pointing down, -π/2 is the top, so the arc starts 0.3 rad clockwise of the top. It then
  // runs 1.62π anticlockwise to about -0.078 rad, just above the rightmost point, which leaves a
  // gap of about 0.38π at the upper right.
  const double start = -kPi / 2 + 0.3;
  const double end = start - 1.62 * kPi;
  SetColour(cr, colour);
  cairo_set_line_width(cr, width);
  // A butt cap ends the stroke flush at the arc's end, where the base of the head sits.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_new_path(cr);
  cairo_arc_negative(cr, cx, cy, radius, start, end);
  cairo_stroke(cr);
  // The head: a triangle on the arc's end, along the direction of travel.
  const double px = cx + radius * std::cos(end);
  const double py = cy + radius * std::sin(end);
  // The derivative of (cos θ, sin θ) taken with θ decreasing is (sin θ, -cos θ); near θ = 0 this
  // points up the screen.
  const double tx = std::sin(end);  // tangent of a decreasing angle
  const double ty = -std::cos(end);
  const double nx = std::cos(end);  // outward normal
  const double ny = std::sin(end);
  // The head's base spans 2.5 line widths across the stroke, and its tip lies 1.6 widths ahead of
  // the arc's end.
  const double half = width * 1.25;
  const double length = width * 1.6;
  cairo_move_to(cr, px + nx * half, py + ny * half);
  cairo_line_to(cr, px + tx * length, py + ty * length);
  cairo_line_to(cr, px - nx * half, py - ny * half);
  cairo_close_path(cr);
  cairo_fill(cr);
}

// The application icon: a teal rounded square holding a white speech bubble with the restore
// arrow.
void AppIcon(cairo_t* cr) {
  // A 0.03 margin keeps the antialiased edge inside the picture.
  RoundedRect(cr, 0.03, 0.03, 0.97, 0.97, 0.22);
  SetGradient(cr, 0.03, 0.97, kTealLight, kTealDark);
  cairo_fill(cr);

  SetColour(cr, kWhite);
  RoundedRect(cr, 0.17, 0.2, 0.83, 0.68, 0.14);
  cairo_fill(cr);
  // The tail starts at y 0.62, inside the bubble, which ends at 0.68, so the two fills overlap
  // with no seam.
  cairo_move_to(cr, 0.3, 0.62);
  cairo_line_to(cr, 0.25, 0.83);
  cairo_line_to(cr, 0.47, 0.66);
  cairo_close_path(cr);
  cairo_fill(cr);

  // The bubble spans y 0.2 to 0.68, so y 0.44 centres the arrow in it.
  RestoreArrow(cr, 0.5, 0.44, 0.13, 0.06, kTealDark);
}

void CloseCross(cairo_t* cr, Rgb colour) {
  SetColour(cr, colour);
  cairo_set_line_width(cr, 0.11);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  Line(cr, 0.3, 0.3, 0.7, 0.7);
  Line(cr, 0.7, 0.3, 0.3, 0.7);
  cairo_stroke(cr);
}

void CloseNormal(cairo_t* cr) {
  CloseCross(cr, kGrey);
}

void ClosePressed(cairo_t* cr) {
  // A red disc nearly filling the square, with the cross then drawn over it in white.
  cairo_arc(cr, 0.5, 0.5, 0.48, 0, 2 * kPi);
  SetColour(cr, kRed);
  cairo_fill(cr);
  CloseCross(cr, kWhite);
}

// An amber warning triangle with rounded corners and a white "!".
void Alert(cairo_t* cr) {
  cairo_move_to(cr, 0.5, 0.12);
  cairo_line_to(cr, 0.91, 0.84);
  cairo_line_to(cr, 0.09, 0.84);
  cairo_close_path(cr);
  // The gradient reaches slightly past the triangle because the 0.1-wide stroke extends 0.05
  // beyond the path. Filling and then stroking the same path with a round join is what rounds the
  // corners.
  SetGradient(cr, 0.08, 0.88, kAmberLight, kAmberDark);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, 0.1);
  cairo_fill_preserve(cr);
  cairo_stroke(cr);

  SetColour(cr, kWhite);
  cairo_set_line_width(cr, 0.09);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  Line(cr, 0.5, 0.37, 0.5, 0.6);
  cairo_stroke(cr);
  cairo_arc(cr, 0.5, 0.72, 0.055, 0, 2 * kPi);
  cairo_fill(cr);
}

// A page with a folded corner and lines of text, and a pencil across it.
void PreviewEdit(cairo_t* cr) {
  // The outline is filled white and then stroked slate from the preserved path, and the fold is
  // stroked separately.
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, 0.16, 0.08);
  cairo_line_to(cr, 0.56, 0.08);
  cairo_line_to(cr, 0.72, 0.24);
  cairo_line_to(cr, 0.72, 0.9);
  cairo_line_to(cr, 0.16, 0.9);
  cairo_close_path(cr);
  SetColour(cr, kWhite);
  cairo_fill_preserve(cr);
  SetColour(cr, kSlate);
  cairo_set_line_width(cr, 0.045);
  cairo_stroke(cr);
  cairo_move_to(cr, 0.56, 0.08);
  cairo_line_to(cr, 0.56, 0.24);
  cairo_line_to(cr, 0.72, 0.24);
  cairo_stroke(cr);

  SetColour(cr, kPaleGrey);
  cairo_set_line_width(cr, 0.05);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  Line(cr, 0.26, 0.38, 0.6, 0.38);
  Line(cr, 0.26, 0.52, 0.56, 0.52);
  Line(cr, 0.26, 0.66, 0.44, 0.66);
  cairo_stroke(cr);

  // The pencil: a body from the upper right down to a dark tip at the lower left.
  cairo_save(cr);
  cairo_translate(cr, 0.56, 0.78);
  cairo_rotate(cr, -kPi / 4);
  SetColour(cr, kAmberLight);
  cairo_rectangle(cr, 0.1, -0.07, 0.36, 0.14);
  cairo_fill(cr);
  SetColour(cr, kAmberDark);
  cairo_rectangle(cr, 0.4, -0.07, 0.06, 0.14);
  cairo_fill(cr);
  cairo_move_to(cr, 0.1, -0.07);
  cairo_line_to(cr, 0.0, 0.0);
  cairo_line_to(cr, 0.1, 0.07);
  cairo_close_path(cr);
  SetColour(cr, kSlate);
  cairo_fill(cr);
  cairo_restore(cr);
}

// A phone whose screen shows the restore arrow.
void BackupRestore(cairo_t* cr) {
  // The home dot at y 0.88 sits below the screen, which ends at 0.82.
  RoundedRect(cr, 0.27, 0.06, 0.73, 0.94, 0.09);
  SetColour(cr, kSlate);
  cairo_fill(cr);
  RoundedRect(cr, 0.31, 0.14, 0.69, 0.82, 0.03);
  SetGradient(cr, 0.14, 0.82, kTealLight, kTealDark);
  cairo_fill(cr);
  SetColour(cr, kWhite);
  cairo_arc(cr, 0.5, 0.88, 0.025, 0, 2 * kPi);
  cairo_fill(cr);
  RestoreArrow(cr, 0.5, 0.48, 0.11, 0.05, kWhite);
}

// A blue toolbox with a handle and a clasp.
void SuperToolkit(cairo_t* cr) {
  // The handle is stroked first so the box fill, starting at y 0.34, covers its lower end.
  SetColour(cr, kSlate);
  cairo_set_line_width(cr, 0.06);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  RoundedRect(cr, 0.34, 0.18, 0.66, 0.4, 0.06);
  cairo_stroke(cr);

  RoundedRect(cr, 0.08, 0.34, 0.92, 0.86, 0.08);
  SetGradient(cr, 0.34, 0.86, kBlue, kBlueDark);
  cairo_fill(cr);
  SetColour(cr, kBlueDark);
  // A darker band from y 0.5 to 0.55, with the white clasp centred over it.
  cairo_rectangle(cr, 0.08, 0.5, 0.84, 0.05);
  cairo_fill(cr);
  SetColour(cr, kWhite);
  RoundedRect(cr, 0.43, 0.46, 0.57, 0.6, 0.02);
  cairo_fill(cr);
}

// The application icon beside the product's name.
void LogoTitle(cairo_t* cr, int width, int height) {
  // Works in pixels: the icon is height-8 square with a 4 px margin. At 168×40 that gives a 32 px
  // icon, text starting at x 46, a 22 px font and a 120 px layout width, with longer text
  // ellipsised. The pixel height is measured before the width is set and is used to centre the
  // text vertically.
  const double icon = height - 8.0;
  cairo_save(cr);
  cairo_translate(cr, 4, 4);
  cairo_scale(cr, icon, icon);
  AppIcon(cr);
  cairo_restore(cr);

  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Liberation Sans Bold");
  pango_font_description_set_absolute_size(font, (height * 0.55) * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, "Ostrevan", -1);
  int textWidth = 0;
  int textHeight = 0;
  pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
  const double x = 4 + icon + 10;
  pango_layout_set_width(layout, static_cast<int>((width - x - 2) * PANGO_SCALE));
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  SetColour(cr, kSlate);
  cairo_move_to(cr, x, (height - textHeight) / 2.0);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

using SquareDrawing = void (*)(cairo_t*);

// Any name not listed here, including the application icons, gets AppIcon.
SquareDrawing SquareDrawingFor(const std::string& fileName) {
  if (fileName == "close-normal.png")
    return CloseNormal;
  if (fileName == "close-pressed.png")
    return ClosePressed;
  if (fileName == "alert.png")
    return Alert;
  if (fileName == "preview-edit.png")
    return PreviewEdit;
  if (fileName == "backup-restore.png")
    return BackupRestore;
  if (fileName == "super-toolkit.png")
    return SuperToolkit;
  return AppIcon;  // application128x128.png and app-icon-<size>.png
}

}  // namespace

// Eight fixed entries plus six icon sizes make 14 pictures.
std::vector<Picture> Pictures() {
  std::vector<Picture> pictures = {
      {"close-normal.png", 16, 16},
      {"close-pressed.png", 16, 16},
      {"alert.png", 48, 48},
      {"preview-edit.png", 64, 64},
      {"backup-restore.png", 64, 64},
      {"super-toolkit.png", 64, 64},
      {"application128x128.png", 128, 128},
      {"logo-title.png", 168, 40},
  };
  for (int size : {32, 48, 64, 96, 128, 256})
    pictures.push_back({"app-icon-" + std::to_string(size) + ".png", size, size});
  return pictures;
}

bool Draw(const Picture& picture, const std::string& path, std::string* error) {
  // The destroy functions run on every return, and because the context is declared after the
  // surface it is destroyed first.
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width, picture.height),
      cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()),
                                                             cairo_destroy);
  cairo_t* cr = context.get();
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
  // The logo is special-cased because scaling a non-square picture to a unit square would stretch
  // it.
  if (picture.fileName == "logo-title.png") {
    LogoTitle(cr, picture.width, picture.height);
  } else {
    cairo_scale(cr, picture.width, picture.height);
    SquareDrawingFor(picture.fileName)(cr);
  }
  // cairo records drawing errors in the context's status instead of returning them, so one check
  // after drawing covers every call above.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    *error = std::string("drawing failed: ") + cairo_status_to_string(cairo_status(cr));
    return false;
  }
  // Flushing completes any pending drawing before the PNG writer reads the pixels.
  cairo_surface_flush(surface.get());
  const cairo_status_t status = cairo_surface_write_to_png(surface.get(), path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    *error = "cannot write " + path + ": " + cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace resource_art
