// Drawing with cairo and pango. All sizes are computed in pixels from the options; fonts are
// rendered with fixed font options (grey antialiasing, slight hinting, unhinted metrics) so that
// the picture does not depend on the desktop's font settings.
#include "render.h"

#include <cairo.h>
#include <pango/pangocairo.h>
// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>
#include <cstdio>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace key_screen {
namespace {

constexpr int kGroupsPerLine = 4;
constexpr int kLines = 4;
constexpr int kDigitsPerGroup = 4;
constexpr double kLineSpacing = 0.5;  // extra space between key lines, in line heights
constexpr int kPhoneWidth = 1080;
constexpr int kPhoneHeight = 2400;
constexpr double kPhoneWidthDp = 411.43;  // a 1080-pixel screen at 2.625 pixels per dp
constexpr const char* kUiFont = "Roboto";

struct Color {
  double r, g, b;
};

constexpr Color Rgb(uint32_t rgb) {
  return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0};
}

struct Palette {
  Color background, statusBar, text, secondary, accent, box, boxBorder, buttonText;
};

constexpr Palette kLight = {Rgb(0xffffff), Rgb(0xf7f8fa), Rgb(0x111b21), Rgb(0x667781),
                            Rgb(0x008069), Rgb(0xf0f2f5), Rgb(0xd1d7db), Rgb(0xffffff)};
constexpr Palette kDark = {Rgb(0x111b21), Rgb(0x0b141a), Rgb(0xe9edef), Rgb(0x8696a0),
                           Rgb(0x00a884), Rgb(0x202c33), Rgb(0x2a3942), Rgb(0x111b21)};

void SetColor(cairo_t* cr, Color c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

struct CairoDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct GObjectDeleter {
  void operator()(void* object) const { g_object_unref(object); }
};
struct FontDescriptionDeleter {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};

using LayoutPtr = std::unique_ptr<PangoLayout, GObjectDeleter>;

// One text to lay out: font, size in pixels, weight, wrapping width (0 = one line) and alignment.
struct TextStyle {
  std::string family;
  double sizePx;
  PangoWeight weight = PANGO_WEIGHT_NORMAL;
  double wrapWidthPx = 0;
  PangoAlignment align = PANGO_ALIGN_LEFT;
};

class Painter {
 public:
  explicit Painter(cairo_t* cr) : cr_(cr), context_(pango_cairo_create_context(cr)) {
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_subpixel_order(fo, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    pango_cairo_context_set_font_options(context_.get(), fo);
    cairo_font_options_destroy(fo);
    pango_cairo_context_set_resolution(context_.get(), 72.0);
  }

  LayoutPtr Layout(const std::string& text, const TextStyle& style) const {
    LayoutPtr layout(pango_layout_new(context_.get()));
    std::unique_ptr<PangoFontDescription, FontDescriptionDeleter> desc(
        pango_font_description_new());
    pango_font_description_set_family(desc.get(), style.family.c_str());
    pango_font_description_set_weight(desc.get(), style.weight);
    pango_font_description_set_absolute_size(desc.get(), style.sizePx * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), desc.get());
    if (style.wrapWidthPx > 0) {
      pango_layout_set_width(layout.get(), static_cast<int>(style.wrapWidthPx * PANGO_SCALE));
      pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
    }
    pango_layout_set_alignment(layout.get(), style.align);
    pango_layout_set_text(layout.get(), text.c_str(), -1);
    return layout;
  }

  static void Size(PangoLayout* layout, double* width, double* height) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    *width = static_cast<double>(logical.width) / PANGO_SCALE;
    *height = static_cast<double>(logical.height) / PANGO_SCALE;
  }

  void Draw(PangoLayout* layout, double x, double y, Color color) const {
    cairo_save(cr_);
    SetColor(cr_, color);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout);
    cairo_restore(cr_);
  }

  // Draws a text block with its top left corner at (x, y); returns its height.
  double Text(const std::string& text, const TextStyle& style, double x, double y,
              Color color) const {
    LayoutPtr layout = Layout(text, style);
    double w = 0, h = 0;
    Size(layout.get(), &w, &h);
    Draw(layout.get(), x, y, color);
    return h;
  }

  void RoundedRect(double x, double y, double w, double h, double r) const {
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr_, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr_, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr_, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr_);
  }

  cairo_t* cr() const { return cr_; }

 private:
  cairo_t* cr_;
  std::unique_ptr<PangoContext, GObjectDeleter> context_;
};

// The key as a grid of 4 x 4 groups; every column as wide as the widest group so that the
// groups line up even in a proportional font.
class KeyGrid {
 public:
  KeyGrid(const Painter& painter, const std::string& key, const std::string& family, double sizePx,
          double gapEm) {
    const TextStyle style{family, sizePx};
    for (int i = 0; i < kLines * kGroupsPerLine; ++i) {
      groups_.push_back(painter.Layout(key.substr(i * kDigitsPerGroup, kDigitsPerGroup), style));
      double w = 0, h = 0;
      Painter::Size(groups_.back().get(), &w, &h);
      columnWidth_ = std::max(columnWidth_, w);
      lineHeight_ = std::max(lineHeight_, h);
    }
    gap_ = gapEm * sizePx;
  }

  double Width() const { return kGroupsPerLine * columnWidth_ + (kGroupsPerLine - 1) * gap_; }
  double Height() const { return lineHeight_ * (kLines + (kLines - 1) * kLineSpacing); }

  void Draw(const Painter& painter, double x, double y, Color color) const {
    for (int line = 0; line < kLines; ++line) {
      for (int g = 0; g < kGroupsPerLine; ++g) {
        painter.Draw(groups_[line * kGroupsPerLine + g].get(), x + g * (columnWidth_ + gap_),
                     y + line * lineHeight_ * (1 + kLineSpacing), color);
      }
    }
  }

 private:
  std::vector<LayoutPtr> groups_;
  double columnWidth_ = 0;
  double lineHeight_ = 0;
  double gap_ = 0;
};

double PointsToPixels(double points) {
  return points * 96.0 / 72.0;
}

std::string WritePng(cairo_surface_t* surface, const std::string& path) {
  cairo_surface_flush(surface);
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    return "cannot write " + path + ": " + cairo_status_to_string(status);
  }
  return "";
}

std::string WriteJpeg(cairo_surface_t* surface, int quality, const std::string& path) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file)
    return "cannot write " + path;

  // libjpeg reports errors through a callback that must not return; the picture is ours and
  // well formed, so the only failure left is the file, which is checked when it is closed.
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file.get());
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const auto* pixels = reinterpret_cast<const uint32_t*>(data + cinfo.next_scanline * stride);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<unsigned char>(pixels[x] >> 16);
      row[3 * x + 1] = static_cast<unsigned char>(pixels[x] >> 8);
      row[3 * x + 2] = static_cast<unsigned char>(pixels[x]);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  if (std::fclose(file.release()) != 0)
    return "cannot write " + path;
  return "";
}

// How a photo of the screen differs from a screenshot, drawn from one seed: the page turned by
// up to 1.5 degrees on a grey table, a light that falls off across the picture with a brighter
// spot, a slight blur and sensor noise.
void MakePhotoLike(cairo_surface_t* surface, uint64_t seed) {
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  std::mt19937_64 random(seed * 0x9e3779b97f4a7c15ULL + 17);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double angle = (unit(random) * 3.0 - 1.5) * M_PI / 180.0;
  const double lightAngle = unit(random) * 2 * M_PI;
  const double darkest = 0.55 + 0.15 * unit(random);
  const double spotX = unit(random) * width, spotY = unit(random) * height;
  const double spotRadius = (0.3 + 0.3 * unit(random)) * std::max(width, height);

  // The turned page.
  std::unique_ptr<cairo_surface_t, CairoDeleter> turned(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  {
    std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(turned.get()));
    SetColor(cr.get(), Rgb(0x8a8a86));
    cairo_paint(cr.get());
    cairo_translate(cr.get(), width / 2.0, height / 2.0);
    cairo_rotate(cr.get(), angle);
    cairo_translate(cr.get(), -width / 2.0, -height / 2.0);
    cairo_set_source_surface(cr.get(), surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr.get());
  }
  cairo_surface_flush(turned.get());
  cairo_surface_flush(surface);

  const int inStride = cairo_image_surface_get_stride(turned.get());
  const int outStride = cairo_image_surface_get_stride(surface);
  const unsigned char* in = cairo_image_surface_get_data(turned.get());
  unsigned char* out = cairo_image_surface_get_data(surface);
  auto channel = [&](int x, int y, int shift) {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return static_cast<double>((reinterpret_cast<const uint32_t*>(in + y * inStride)[x] >> shift) &
                               0xff);
  };
  std::normal_distribution<double> noise(0.0, 5.0);
  const double dx = std::cos(lightAngle), dy = std::sin(lightAngle);
  const double reach = std::abs(dx) * width + std::abs(dy) * height;
  const double start = std::min(0.0, dx * width) + std::min(0.0, dy * height);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(out + y * outStride);
    for (int x = 0; x < width; ++x) {
      const double along = (dx * x + dy * y - start) / reach;  // 0 .. 1 across the picture
      const double sx = (x - spotX) / spotRadius, sy = (y - spotY) / spotRadius;
      const double light =
          std::min(1.05, darkest + (1.0 - darkest) * along + 0.15 * std::exp(-(sx * sx + sy * sy)));
      uint32_t pixel = 0;
      for (const int shift : {16, 8, 0}) {
        // A 3 x 3 binomial blur: the softness of a phone camera's lens.
        const double soft = (4 * channel(x, y, shift) +
                             2 * (channel(x - 1, y, shift) + channel(x + 1, y, shift) +
                                  channel(x, y - 1, shift) + channel(x, y + 1, shift)) +
                             channel(x - 1, y - 1, shift) + channel(x + 1, y - 1, shift) +
                             channel(x - 1, y + 1, shift) + channel(x + 1, y + 1, shift)) /
                            16.0;
        const double value = std::clamp(soft * light + noise(random), 0.0, 255.0);
        pixel |= static_cast<uint32_t>(std::lround(value)) << shift;
      }
      row[x] = pixel;
    }
  }
  cairo_surface_mark_dirty(surface);
}

// The last steps every rendering shares: the photo look, then the file format.
std::string Finish(cairo_surface_t* surface, const RenderOptions& o, const std::string& path) {
  if (o.photo)
    MakePhotoLike(surface, o.photoSeed);
  return o.jpegQuality > 0 ? WriteJpeg(surface, o.jpegQuality, path) : WritePng(surface, path);
}

// Measures with a scratch surface first: the bare picture's size follows from the text.
std::string RenderBare(const RenderOptions& o, const std::string& path) {
  const double scale = o.scale > 0 ? o.scale : 1.0;
  const double sizePx = PointsToPixels(o.keySize) * scale;
  const Palette& palette = o.dark ? kDark : kLight;

  std::unique_ptr<cairo_surface_t, CairoDeleter> scratch(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
  std::unique_ptr<cairo_t, CairoDeleter> scratchCr(cairo_create(scratch.get()));
  double gridW = 0, gridH = 0, margin = 0;
  {
    Painter painter(scratchCr.get());
    KeyGrid grid(painter, o.key, o.keyFont, sizePx, o.groupGapEm);
    gridW = grid.Width();
    gridH = grid.Height();
    margin = sizePx * 1.5;
  }
  const int width = o.width > 0 ? o.width : static_cast<int>(std::ceil(gridW + 2 * margin));
  const int height = o.height > 0 ? o.height : static_cast<int>(std::ceil(gridH + 2 * margin));

  std::unique_ptr<cairo_surface_t, CairoDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
  SetColor(cr.get(), palette.background);
  cairo_paint(cr.get());
  Painter painter(cr.get());
  KeyGrid grid(painter, o.key, o.keyFont, sizePx, o.groupGapEm);
  grid.Draw(painter, std::round((width - grid.Width()) / 2),
            std::round((height - grid.Height()) / 2), palette.text);
  return Finish(surface.get(), o, path);
}

void DrawStatusBar(const Painter& p, const Palette& c, double s, double widthPx) {
  cairo_t* cr = p.cr();
  SetColor(cr, c.statusBar);
  cairo_rectangle(cr, 0, 0, widthPx, 24 * s);
  cairo_fill(cr);
  p.Text("12:30", {kUiFont, 14 * s, PANGO_WEIGHT_MEDIUM}, 16 * s, 3 * s, c.text);
  // Battery: outline, fill and cap.
  const double bx = widthPx - 16 * s - 22 * s, by = 7 * s;
  SetColor(cr, c.text);
  cairo_set_line_width(cr, 1.5 * s);
  p.RoundedRect(bx, by, 20 * s, 10 * s, 2 * s);
  cairo_stroke(cr);
  cairo_rectangle(cr, bx + 2.5 * s, by + 2.5 * s, 13 * s, 5 * s);
  cairo_rectangle(cr, bx + 20.5 * s, by + 3 * s, 1.5 * s, 4 * s);
  cairo_fill(cr);
  // Signal: a filled triangle.
  const double tx = bx - 26 * s;
  cairo_move_to(cr, tx, by + 11 * s);
  cairo_line_to(cr, tx + 14 * s, by + 11 * s);
  cairo_line_to(cr, tx + 14 * s, by - 2 * s);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void DrawAppBar(const Painter& p, const Palette& c, double s, double widthPx) {
  cairo_t* cr = p.cr();
  const double top = 24 * s, mid = top + 28 * s;
  // Back arrow.
  SetColor(cr, c.text);
  cairo_set_line_width(cr, 2 * s);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, 36 * s, mid);
  cairo_line_to(cr, 20 * s, mid);
  cairo_move_to(cr, 27 * s, mid - 7 * s);
  cairo_line_to(cr, 20 * s, mid);
  cairo_line_to(cr, 27 * s, mid + 7 * s);
  cairo_stroke(cr);
  p.Text("End-to-end encrypted backup", {kUiFont, 20 * s, PANGO_WEIGHT_MEDIUM, widthPx - 88 * s},
         72 * s, mid - 13 * s, c.text);
}

void DrawLockBadge(const Painter& p, const Palette& c, double s, double centerX, double top) {
  cairo_t* cr = p.cr();
  const double r = 32 * s, cy = top + r;
  cairo_save(cr);
  SetColor(cr, c.accent);
  cairo_arc(cr, centerX, cy, r, 0, 2 * M_PI);
  cairo_fill(cr);
  SetColor(cr, c.background);
  p.RoundedRect(centerX - 11 * s, cy - 3 * s, 22 * s, 16 * s, 3 * s);
  cairo_fill(cr);
  cairo_set_line_width(cr, 3 * s);
  cairo_arc(cr, centerX, cy - 5 * s, 7 * s, M_PI, 2 * M_PI);
  cairo_line_to(cr, centerX + 7 * s, cy - 2 * s);
  cairo_move_to(cr, centerX - 7 * s, cy - 5 * s);
  cairo_line_to(cr, centerX - 7 * s, cy - 2 * s);
  cairo_stroke(cr);
  cairo_restore(cr);
}

std::string RenderPhone(const RenderOptions& o, const std::string& path) {
  const int width = o.width > 0 ? o.width : kPhoneWidth;
  const int height = o.height > 0 ? o.height : kPhoneHeight;
  const double s = o.scale > 0 ? o.scale : width / kPhoneWidthDp;
  const Palette& c = o.dark ? kDark : kLight;

  std::unique_ptr<cairo_surface_t, CairoDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  std::unique_ptr<cairo_t, CairoDeleter> crPtr(cairo_create(surface.get()));
  cairo_t* cr = crPtr.get();
  SetColor(cr, c.background);
  cairo_paint(cr);
  Painter p(cr);

  DrawStatusBar(p, c, s, width);
  DrawAppBar(p, c, s, width);

  const double side = 24 * s;
  const double textWidth = width - 2 * side;
  double y = 80 * s + 24 * s;
  DrawLockBadge(p, c, s, width / 2.0, y);
  y += 64 * s + 24 * s;

  y += p.Text("Your 64-digit encryption key",
              {kUiFont, 22 * s, PANGO_WEIGHT_MEDIUM, textWidth, PANGO_ALIGN_CENTER}, side, y,
              c.text);
  y += 12 * s;
  y += p.Text(
      "Your messages and media are backed up with end-to-end encryption. Keep this key "
      "somewhere safe: you will need it to restore your backup on a new phone.",
      {kUiFont, 15 * s, PANGO_WEIGHT_NORMAL, textWidth, PANGO_ALIGN_CENTER}, side, y, c.secondary);
  y += 28 * s;

  // The key in a rounded box, the grid centred in it.
  KeyGrid grid(p, o.key, o.keyFont, o.keySize * s, o.groupGapEm);
  const double padding = 20 * s;
  const double boxH = grid.Height() + 2 * padding;
  SetColor(cr, c.box);
  p.RoundedRect(side, y, textWidth, boxH, 12 * s);
  cairo_fill_preserve(cr);
  SetColor(cr, c.boxBorder);
  cairo_set_line_width(cr, 1 * s);
  cairo_stroke(cr);
  grid.Draw(p, std::round((width - grid.Width()) / 2), std::round(y + padding), c.text);
  y += boxH + 28 * s;

  y += p.Text(
      "Without this key nobody can restore your backup, not even us. Write it down or save it "
      "in a password manager, and never share it with anyone.",
      {kUiFont, 15 * s, PANGO_WEIGHT_NORMAL, textWidth, PANGO_ALIGN_CENTER}, side, y, c.secondary);
  y += 20 * s;
  p.Text("Copy key", {kUiFont, 15 * s, PANGO_WEIGHT_MEDIUM, textWidth, PANGO_ALIGN_CENTER}, side, y,
         c.accent);

  // "Done" button above the gesture bar.
  const double navH = 48 * s, buttonH = 40 * s;
  const double buttonTop = height - navH - 24 * s - buttonH;
  SetColor(cr, c.accent);
  p.RoundedRect(side, buttonTop, textWidth, buttonH, buttonH / 2);
  cairo_fill(cr);
  {
    LayoutPtr done = p.Layout("Done", {kUiFont, 15 * s, PANGO_WEIGHT_MEDIUM});
    double w = 0, h = 0;
    Painter::Size(done.get(), &w, &h);
    p.Draw(done.get(), (width - w) / 2, buttonTop + (buttonH - h) / 2, c.buttonText);
  }
  SetColor(cr, c.secondary);
  p.RoundedRect(width / 2.0 - 54 * s, height - navH / 2 - 2 * s, 108 * s, 4 * s, 2 * s);
  cairo_fill(cr);

  return Finish(surface.get(), o, path);
}

}  // namespace

std::string RenderKeyImage(const RenderOptions& options, const std::string& path) {
  if (options.key.size() != static_cast<size_t>(kLines * kGroupsPerLine * kDigitsPerGroup)) {
    return "the key must have 64 digits";
  }
  return options.style == Style::kPhone ? RenderPhone(options, path) : RenderBare(options, path);
}

std::string RandomKey(uint64_t seed) {
  static constexpr std::array<char, 16> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                   '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::mt19937_64 generator(seed);
  std::string key;
  for (int i = 0; i < 64; ++i) {
    key += kDigits[generator() >> 60];
  }
  return key;
}

}  // namespace key_screen
