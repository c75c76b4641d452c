// Photo scenes drawn with cairo and stored as baseline JPEG with libjpeg.
#include <cairo.h>

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "media.h"
#include "random.h"

namespace demo_phone {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
  double r, g, b;
};

using Painter = std::function<void(cairo_t*, int, int, Rng&)>;

struct Scene {
  int width;
  int height;
  Painter paint;
};

void SetColor(cairo_t* cr, Rgb c, double alpha = 1.0) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// A vertical gradient over [y0, y1] filling the whole width.
void VerticalGradient(cairo_t* cr, int w, double y0, double y1, Rgb top, Rgb bottom) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
  cairo_pattern_add_color_stop_rgb(p, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(p, 1, bottom.r, bottom.g, bottom.b);
  cairo_rectangle(cr, 0, y0, w, y1 - y0);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

void Circle(cairo_t* cr, double x, double y, double r, Rgb c, double alpha = 1.0) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, r, 0, 2 * kPi);
  SetColor(cr, c, alpha);
  cairo_fill(cr);
}

void Ellipse(cairo_t* cr, double x, double y, double rx, double ry, Rgb c) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, rx, ry);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
  cairo_restore(cr);
  SetColor(cr, c);
  cairo_fill(cr);
}

void Box(cairo_t* cr, double x, double y, double w, double h, Rgb c, double alpha = 1.0) {
  cairo_rectangle(cr, x, y, w, h);
  SetColor(cr, c, alpha);
  cairo_fill(cr);
}

void RoundedBox(cairo_t* cr, double x, double y, double w, double h, double r, Rgb c) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
  SetColor(cr, c);
  cairo_fill(cr);
}

void Text(cairo_t* cr, double x, double y, double size, Rgb c, const char* text,
          bool bold = false) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  SetColor(cr, c);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text);
}

Rgb Jitter(Rgb c, Rng& rng, double amount) {
  auto j = [&](double v) { return std::clamp(v + rng.Real(-amount, amount), 0.0, 1.0); };
  return {j(c.r), j(c.g), j(c.b)};
}

void Cloud(cairo_t* cr, double x, double y, double s) {
  const Rgb white{1, 1, 1};
  Circle(cr, x, y, 18 * s, white, 0.9);
  Circle(cr, x + 20 * s, y - 8 * s, 22 * s, white, 0.9);
  Circle(cr, x + 42 * s, y, 16 * s, white, 0.9);
  Box(cr, x, y, 42 * s, 14 * s, white, 0.9);
}

void PaintSunset(cairo_t* cr, int w, int h, Rng& rng) {
  const double horizon = h * rng.Real(0.55, 0.65);
  VerticalGradient(cr, w, 0, horizon, {0.35, 0.2, 0.5}, Jitter({1.0, 0.55, 0.2}, rng, 0.05));
  Circle(cr, w * rng.Real(0.3, 0.7), horizon - h * 0.06, h * 0.09, {1.0, 0.85, 0.45});
  VerticalGradient(cr, w, horizon, h, {0.25, 0.2, 0.4}, {0.05, 0.08, 0.2});
  for (int i = 0; i < 14; ++i) {
    const double y = horizon + (h - horizon) * i / 14.0 + 4;
    Box(cr, w * 0.5 - 60 + rng.Real(-20, 20), y, 120 - i * 6, 2, {1.0, 0.7, 0.35}, 0.6);
  }
  cairo_move_to(cr, 0, horizon);
  cairo_curve_to(cr, w * 0.2, horizon - 40, w * 0.3, horizon - 10, w * 0.45, horizon);
  cairo_close_path(cr);
  SetColor(cr, {0.1, 0.06, 0.15});
  cairo_fill(cr);
}

void PaintLake(cairo_t* cr, int w, int h, Rng& rng) {
  const double horizon = h * 0.55;
  VerticalGradient(cr, w, 0, horizon, {0.35, 0.6, 0.95}, {0.75, 0.88, 1.0});
  Cloud(cr, w * rng.Real(0.1, 0.4), h * 0.15, 1.0);
  Cloud(cr, w * rng.Real(0.55, 0.8), h * 0.22, 0.7);
  for (int i = 0; i < 4; ++i) {
    const double cx = w * (0.1 + 0.27 * i) + rng.Real(-20, 20);
    const double top = horizon - rng.Real(70, 150);
    cairo_move_to(cr, cx - 110, horizon);
    cairo_line_to(cr, cx, top);
    cairo_line_to(cr, cx + 110, horizon);
    cairo_close_path(cr);
    SetColor(cr, Jitter({0.3, 0.38, 0.45}, rng, 0.05));
    cairo_fill(cr);
    cairo_move_to(cr, cx - 22, top + 25);
    cairo_line_to(cr, cx, top);
    cairo_line_to(cr, cx + 22, top + 25);
    cairo_close_path(cr);
    SetColor(cr, {0.95, 0.97, 1.0});
    cairo_fill(cr);
  }
  Box(cr, 0, horizon - 12, w, 14, {0.2, 0.45, 0.2});
  VerticalGradient(cr, w, horizon, h, {0.25, 0.45, 0.6}, {0.1, 0.25, 0.4});
  Box(cr, w * 0.55, horizon + 40, w * 0.45, 14, {0.45, 0.3, 0.18});
  for (int i = 0; i < 5; ++i)
    Box(cr, w * 0.58 + i * 40, horizon + 54, 5, 30, {0.35, 0.22, 0.12});
}

void PaintPitch(cairo_t* cr, int w, int h, Rng& rng) {
  VerticalGradient(cr, w, 0, h * 0.3, {0.55, 0.7, 0.9}, {0.8, 0.85, 0.9});
  for (int i = 0; i < 8; ++i) {
    const double y = h * 0.3 + (h * 0.7) * i / 8.0;
    Box(cr, 0, y, w, h * 0.7 / 8 + 1, i % 2 ? Rgb{0.2, 0.55, 0.2} : Rgb{0.25, 0.62, 0.25});
  }
  cairo_set_line_width(cr, 3);
  SetColor(cr, {1, 1, 1});
  cairo_rectangle(cr, w * 0.3, h * 0.12, w * 0.4, h * 0.2);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 1);
  for (int i = 1; i < 10; ++i) {
    cairo_move_to(cr, w * 0.3 + w * 0.04 * i, h * 0.12);
    cairo_line_to(cr, w * 0.3 + w * 0.04 * i, h * 0.32);
  }
  cairo_stroke(cr);
  cairo_set_line_width(cr, 3);
  cairo_move_to(cr, 0, h * 0.5);
  cairo_line_to(cr, w, h * 0.5);
  cairo_stroke(cr);
  const Rgb kits[2] = {Jitter({0.8, 0.1, 0.1}, rng, 0.1), Jitter({0.1, 0.2, 0.7}, rng, 0.1)};
  for (int i = 0; i < 7; ++i) {
    const double x = rng.Real(20, w - 20);
    const double y = rng.Real(h * 0.45, h * 0.9);
    Box(cr, x - 6, y - 18, 12, 18, kits[i % 2]);
    Circle(cr, x, y - 24, 6, {0.85, 0.65, 0.5});
    Box(cr, x - 5, y, 4, 12, {0.1, 0.1, 0.1});
    Box(cr, x + 1, y, 4, 12, {0.1, 0.1, 0.1});
  }
  Circle(cr, rng.Real(w * 0.3, w * 0.7), rng.Real(h * 0.6, h * 0.9), 7, {1, 1, 1});
}

void PaintCake(cairo_t* cr, int w, int h, Rng& rng) {
  VerticalGradient(cr, w, 0, h, {0.95, 0.9, 0.85}, {0.85, 0.75, 0.65});
  Box(cr, 0, h * 0.7, w, h * 0.3, {0.55, 0.35, 0.2});
  Ellipse(cr, w * 0.5, h * 0.72, w * 0.42, h * 0.05, {0.95, 0.95, 0.95});
  const Rgb icing = Jitter({0.95, 0.6, 0.7}, rng, 0.1);
  Box(cr, w * 0.2, h * 0.45, w * 0.6, h * 0.25, {0.6, 0.35, 0.2});
  Box(cr, w * 0.2, h * 0.45, w * 0.6, h * 0.06, icing);
  Ellipse(cr, w * 0.5, h * 0.45, w * 0.3, h * 0.04, icing);
  for (int i = 0; i < 10; ++i)
    Circle(cr, w * 0.23 + i * w * 0.06, h * 0.52, 4, {0.9, 0.2, 0.3});
  const int candles = static_cast<int>(rng.Between(3, 6));
  for (int i = 0; i < candles; ++i) {
    const double x = w * 0.3 + i * (w * 0.4 / (candles - 1));
    Box(cr, x - 3, h * 0.34, 6, h * 0.1, i % 2 ? Rgb{0.3, 0.5, 0.9} : Rgb{1.0, 0.9, 0.3});
    Ellipse(cr, x, h * 0.32, 5, 10, {1.0, 0.7, 0.1});
    Ellipse(cr, x, h * 0.325, 2.5, 5, {1.0, 0.95, 0.6});
  }
}

void PaintPizza(cairo_t* cr, int w, int h, Rng& rng) {
  Box(cr, 0, 0, w, h, {0.5, 0.32, 0.18});
  for (int i = 0; i < 12; ++i)
    Box(cr, 0, i * h / 12.0, w, 2, {0.42, 0.26, 0.14});
  const double cx = w * 0.5, cy = h * 0.5, r = std::min(w, h) * 0.4;
  Circle(cr, cx, cy, r + 10, {0.95, 0.95, 0.95});
  Circle(cr, cx, cy, r, {0.85, 0.6, 0.3});
  Circle(cr, cx, cy, r - 12, {0.85, 0.25, 0.15});
  for (int i = 0; i < 14; ++i) {
    const double a = rng.Real(0, 2 * kPi), d = rng.Real(0, r - 30);
    Circle(cr, cx + d * std::cos(a), cy + d * std::sin(a), rng.Real(10, 16), {0.98, 0.92, 0.75});
  }
  for (int i = 0; i < 10; ++i) {
    const double a = rng.Real(0, 2 * kPi), d = rng.Real(0, r - 25);
    Ellipse(cr, cx + d * std::cos(a), cy + d * std::sin(a), 7, 4, {0.15, 0.5, 0.15});
  }
}

void PaintSkyline(cairo_t* cr, int w, int h, Rng& rng) {
  VerticalGradient(cr, w, 0, h, {0.1, 0.12, 0.3}, {0.9, 0.5, 0.35});
  double x = 0;
  while (x < w) {
    const double bw = rng.Real(30, 70), bh = rng.Real(h * 0.25, h * 0.7);
    Box(cr, x, h - bh, bw, bh, Jitter({0.12, 0.12, 0.18}, rng, 0.04));
    for (double wy = h - bh + 8; wy < h - 10; wy += 14) {
      for (double wx = x + 6; wx < x + bw - 8; wx += 12) {
        if (rng.Chance(0.45))
          Box(cr, wx, wy, 6, 8, {1.0, 0.85, 0.45});
      }
    }
    x += bw + rng.Real(2, 8);
  }
  Box(cr, w * 0.7, h * 0.12, 6, h * 0.9, {0.15, 0.15, 0.2});
}

void PaintCat(cairo_t* cr, int w, int h, Rng& rng) {
  Box(cr, 0, 0, w, h, {0.82, 0.78, 0.72});
  RoundedBox(cr, -20, h * 0.55, w + 40, h * 0.5, 30, Jitter({0.3, 0.35, 0.55}, rng, 0.1));
  const Rgb fur = rng.Chance(0.5) ? Rgb{0.95, 0.6, 0.25} : Rgb{0.3, 0.3, 0.32};
  Ellipse(cr, w * 0.5, h * 0.62, w * 0.28, h * 0.14, fur);
  Circle(cr, w * 0.33, h * 0.48, h * 0.12, fur);
  for (int side : {-1, 1}) {
    cairo_move_to(cr, w * 0.33 + side * h * 0.1, h * 0.42);
    cairo_line_to(cr, w * 0.33 + side * h * 0.08, h * 0.3);
    cairo_line_to(cr, w * 0.33 + side * h * 0.02, h * 0.38);
    cairo_close_path(cr);
    SetColor(cr, fur);
    cairo_fill(cr);
  }
  cairo_set_line_width(cr, 2);
  SetColor(cr, {0.1, 0.1, 0.1});
  for (int side : {-1, 1}) {
    cairo_move_to(cr, w * 0.33 + side * h * 0.05 - 6, h * 0.47);
    cairo_curve_to(cr, w * 0.33 + side * h * 0.05 - 2, h * 0.49, w * 0.33 + side * h * 0.05 + 2,
                   h * 0.49, w * 0.33 + side * h * 0.05 + 6, h * 0.47);
  }
  cairo_stroke(cr);
  cairo_set_line_width(cr, 10);
  SetColor(cr, fur);
  cairo_move_to(cr, w * 0.75, h * 0.65);
  cairo_curve_to(cr, w * 0.9, h * 0.6, w * 0.85, h * 0.8, w * 0.7, h * 0.76);
  cairo_stroke(cr);
}

void PaintBeach(cairo_t* cr, int w, int h, Rng& rng) {
  VerticalGradient(cr, w, 0, h * 0.45, {0.3, 0.6, 0.95}, {0.7, 0.85, 1.0});
  Cloud(cr, w * rng.Real(0.1, 0.7), h * 0.12, 0.8);
  VerticalGradient(cr, w, h * 0.45, h * 0.65, {0.1, 0.45, 0.7}, {0.3, 0.7, 0.8});
  Box(cr, 0, h * 0.63, w, 4, {1, 1, 1}, 0.8);
  VerticalGradient(cr, w, h * 0.65, h, {0.95, 0.85, 0.6}, {0.9, 0.78, 0.5});
  const double ux = w * rng.Real(0.2, 0.8);
  Box(cr, ux - 2, h * 0.55, 4, h * 0.35, {0.4, 0.3, 0.2});
  cairo_move_to(cr, ux - 70, h * 0.58);
  cairo_curve_to(cr, ux - 50, h * 0.4, ux + 50, h * 0.4, ux + 70, h * 0.58);
  cairo_close_path(cr);
  SetColor(cr, Jitter({0.9, 0.3, 0.3}, rng, 0.1));
  cairo_fill(cr);
  Box(cr, ux + 20, h * 0.85, 90, 30, {0.2, 0.5, 0.8});
}

void PaintTram(cairo_t* cr, int w, int h, Rng& rng) {
  VerticalGradient(cr, w, 0, h, {0.55, 0.75, 0.95}, {0.85, 0.9, 0.95});
  for (int i = 0; i < 5; ++i) {
    const Rgb facade = Jitter(i % 2 ? Rgb{0.95, 0.85, 0.6} : Rgb{0.9, 0.6, 0.5}, rng, 0.05);
    Box(cr, i * w / 5.0, h * 0.1, w / 5.0 + 1, h * 0.6, facade);
    for (int r = 0; r < 3; ++r)
      Box(cr, i * w / 5.0 + 20, h * 0.15 + r * 60, 25, 35, {0.25, 0.3, 0.4});
  }
  cairo_move_to(cr, 0, h * 0.75);
  cairo_line_to(cr, w, h * 0.6);
  cairo_line_to(cr, w, h);
  cairo_line_to(cr, 0, h);
  cairo_close_path(cr);
  SetColor(cr, {0.55, 0.55, 0.55});
  cairo_fill(cr);
  const double tx = w * rng.Real(0.2, 0.4);
  RoundedBox(cr, tx, h * 0.38, w * 0.45, h * 0.3, 12, {1.0, 0.8, 0.1});
  Box(cr, tx, h * 0.56, w * 0.45, 8, {0.9, 0.9, 0.9});
  for (int i = 0; i < 4; ++i)
    Box(cr, tx + 12 + i * w * 0.1, h * 0.42, w * 0.07, h * 0.11, {0.3, 0.4, 0.5});
  Circle(cr, tx + 30, h * 0.69, 12, {0.15, 0.15, 0.15});
  Circle(cr, tx + w * 0.45 - 30, h * 0.69, 12, {0.15, 0.15, 0.15});
  cairo_set_line_width(cr, 2);
  SetColor(cr, {0.1, 0.1, 0.1});
  cairo_move_to(cr, tx + w * 0.2, h * 0.38);
  cairo_line_to(cr, tx + w * 0.28, h * 0.2);
  cairo_line_to(cr, 0, h * 0.22);
  cairo_stroke(cr);
}

void PaintFlowers(cairo_t* cr, int w, int h, Rng& rng) {
  VerticalGradient(cr, w, 0, h, {0.95, 0.95, 0.9}, {0.8, 0.85, 0.8});
  cairo_set_line_width(cr, 4);
  for (int i = 0; i < 9; ++i) {
    const double fx = w * 0.5 + rng.Real(-w * 0.3, w * 0.3);
    const double fy = h * rng.Real(0.15, 0.45);
    SetColor(cr, {0.2, 0.5, 0.2});
    cairo_move_to(cr, w * 0.5, h * 0.7);
    cairo_line_to(cr, fx, fy);
    cairo_stroke(cr);
    const Rgb petal = Jitter(i % 3 == 0   ? Rgb{0.95, 0.3, 0.4}
                             : i % 3 == 1 ? Rgb{1.0, 0.85, 0.2}
                                          : Rgb{0.7, 0.4, 0.9},
                             rng, 0.08);
    for (int p = 0; p < 6; ++p) {
      const double a = p * kPi / 3;
      Circle(cr, fx + 14 * std::cos(a), fy + 14 * std::sin(a), 10, petal);
    }
    Circle(cr, fx, fy, 8, {0.95, 0.75, 0.2});
  }
  cairo_move_to(cr, w * 0.35, h * 0.65);
  cairo_line_to(cr, w * 0.65, h * 0.65);
  cairo_line_to(cr, w * 0.6, h * 0.95);
  cairo_line_to(cr, w * 0.4, h * 0.95);
  cairo_close_path(cr);
  SetColor(cr, {0.4, 0.55, 0.75});
  cairo_fill(cr);
}

void PaintBalloons(cairo_t* cr, int w, int h, Rng& rng) {
  VerticalGradient(cr, w, 0, h, {0.98, 0.95, 0.85}, {0.9, 0.85, 0.95});
  cairo_set_line_width(cr, 1.5);
  for (int i = 0; i < 8; ++i) {
    const double bx = rng.Real(40, w - 40), by = rng.Real(50, h * 0.5);
    SetColor(cr, {0.4, 0.4, 0.4});
    cairo_move_to(cr, bx, by + 34);
    cairo_curve_to(cr, bx - 15, by + 80, bx + 15, by + 120, bx, h);
    cairo_stroke(cr);
    Ellipse(cr, bx, by, 26, 34, Jitter({rng.Real(0.3, 1), rng.Real(0.2, 0.8), 0.5}, rng, 0.2));
    Ellipse(cr, bx - 8, by - 12, 5, 8, {1, 1, 1});
  }
  for (int i = 0; i < 40; ++i)
    Box(cr, rng.Real(0, w), rng.Real(0, h), 5, 3,
        {rng.Real(0.3, 1), rng.Real(0.3, 1), rng.Real(0.3, 1)});
}

void PaintLeak(cairo_t* cr, int w, int h, Rng& rng) {
  Box(cr, 0, 0, w, h, {0.85, 0.85, 0.8});
  Box(cr, 0, h * 0.75, w, h * 0.25, {0.6, 0.5, 0.4});
  Box(cr, w * 0.45, 0, 28, h * 0.45, {0.75, 0.75, 0.78});
  Box(cr, w * 0.45, h * 0.45 - 14, w * 0.35, 28, {0.75, 0.75, 0.78});
  Box(cr, w * 0.43, h * 0.4, 40, 20, {0.6, 0.55, 0.3});
  for (int i = 0; i < 6; ++i)
    Ellipse(cr, w * 0.47 + rng.Real(-6, 6), h * (0.5 + i * 0.04), 4, 6, {0.4, 0.6, 0.9});
  Ellipse(cr, w * 0.5, h * 0.82, 80, 12, {0.45, 0.55, 0.7});
  cairo_move_to(cr, w * 0.3, h * 0.65);
  cairo_line_to(cr, w * 0.6, h * 0.65);
  cairo_line_to(cr, w * 0.57, h * 0.85);
  cairo_line_to(cr, w * 0.33, h * 0.85);
  cairo_close_path(cr);
  SetColor(cr, {0.2, 0.4, 0.8}, 0.8);
  cairo_fill(cr);
  Box(cr, w * 0.1, h * 0.1, w * 0.2, h * 0.3, {0.6, 0.55, 0.45}, 0.3);
}

void PaintClimbing(cairo_t* cr, int w, int h, Rng& rng) {
  Box(cr, 0, 0, w, h, {0.78, 0.78, 0.8});
  for (int i = 0; i < 4; ++i) {
    cairo_move_to(cr, i * w / 4.0, 0);
    cairo_line_to(cr, i * w / 4.0 + rng.Real(-30, 30), h);
  }
  cairo_set_line_width(cr, 1);
  SetColor(cr, {0.6, 0.6, 0.62});
  cairo_stroke(cr);
  const Rgb colors[] = {{0.9, 0.2, 0.2}, {0.2, 0.6, 0.9}, {0.95, 0.8, 0.1},
                        {0.3, 0.8, 0.3}, {0.9, 0.4, 0.8}, {0.1, 0.1, 0.1}};
  for (int i = 0; i < 45; ++i) {
    const Rgb c = colors[rng.Index(6)];
    Ellipse(cr, rng.Real(10, w - 10), rng.Real(10, h - 10), rng.Real(6, 14), rng.Real(5, 10), c);
  }
  SetColor(cr, {0.9, 0.9, 0.9});
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, w * 0.6, 0);
  cairo_line_to(cr, w * 0.62, h * 0.55);
  cairo_stroke(cr);
  Circle(cr, w * 0.62, h * 0.58, 10, {0.85, 0.65, 0.5});
  Box(cr, w * 0.62 - 10, h * 0.6, 20, 30, {0.2, 0.3, 0.6});
}

void PaintBooks(cairo_t* cr, int w, int h, Rng& rng) {
  Box(cr, 0, 0, w, h, {0.45, 0.3, 0.2});
  for (int shelf = 0; shelf < 3; ++shelf) {
    const double base = h * (0.33 * shelf + 0.31);
    Box(cr, 0, base, w, 10, {0.35, 0.22, 0.12});
    double x = 10;
    while (x < w - 30) {
      const double bw = rng.Real(12, 28), bh = rng.Real(h * 0.18, h * 0.27);
      Box(cr, x, base - bh, bw, bh,
          Jitter({rng.Real(0.1, 0.9), 0.3, rng.Real(0.2, 0.8)}, rng, 0.1));
      Box(cr, x + 2, base - bh + 10, bw - 4, 3, {0.9, 0.85, 0.6});
      x += bw + 2;
    }
  }
}

void PaintTree(cairo_t* cr, int w, int h, Rng& rng) {
  VerticalGradient(cr, w, 0, h, {0.2, 0.12, 0.1}, {0.35, 0.2, 0.15});
  for (int level = 0; level < 4; ++level) {
    const double top = h * (0.1 + level * 0.16), half = w * (0.12 + level * 0.07);
    cairo_move_to(cr, w * 0.5, top);
    cairo_line_to(cr, w * 0.5 + half, top + h * 0.22);
    cairo_line_to(cr, w * 0.5 - half, top + h * 0.22);
    cairo_close_path(cr);
    SetColor(cr, {0.1, 0.4, 0.2});
    cairo_fill(cr);
  }
  Box(cr, w * 0.46, h * 0.8, w * 0.08, h * 0.1, {0.4, 0.25, 0.1});
  for (int i = 0; i < 18; ++i) {
    const double y = rng.Real(h * 0.2, h * 0.75);
    const double spread = (y - h * 0.1) / (h * 0.72) * w * 0.3;
    Circle(cr, w * 0.5 + rng.Real(-spread, spread), y, 6,
           i % 2 ? Rgb{0.9, 0.15, 0.15} : Rgb{0.95, 0.8, 0.2});
  }
  Circle(cr, w * 0.5, h * 0.1, 10, {1.0, 0.9, 0.3});
  for (int i = 0; i < 6; ++i)
    Box(cr, rng.Real(w * 0.1, w * 0.8), h * 0.88, rng.Real(30, 50), 30,
        {rng.Real(0.4, 1), 0.2, rng.Real(0.2, 0.9)});
}

void PaintRings(cairo_t* cr, int w, int h, Rng& rng) {
  VerticalGradient(cr, w, 0, h, {0.95, 0.92, 0.9}, {0.85, 0.8, 0.78});
  Ellipse(cr, w * 0.5, h * 0.6, w * 0.35, h * 0.2, Jitter({0.9, 0.85, 0.9}, rng, 0.03));
  cairo_set_line_width(cr, 9);
  for (int i = 0; i < 2; ++i) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, w * (0.42 + i * 0.16), h * 0.52, 34, 0, 2 * kPi);
    SetColor(cr, {0.85, 0.68, 0.25});
    cairo_stroke(cr);
  }
  Circle(cr, w * 0.42, h * 0.52 - 38, 7, {0.9, 0.95, 1.0});
}

void PaintTicket(cairo_t* cr, int w, int h, Rng& rng) {
  Box(cr, 0, 0, w, h, {0.97, 0.97, 0.97});
  Box(cr, 0, 0, w, 28, {0.1, 0.1, 0.1});
  Text(cr, 10, 19, 12, {1, 1, 1}, "09:41");
  Box(cr, 0, 28, w, 70, {0.0, 0.45, 0.35});
  Text(cr, 20, 72, 22, {1, 1, 1}, "Boarding pass", true);
  const char* rows[][2] = {{"From", "London Gatwick (LGW)"},
                           {"To", "Lisbon (LIS)"},
                           {"Flight", "TP 1337"},
                           {"Seat", "14C"},
                           {"Gate", "closes 30 min before"}};
  double y = 140;
  for (const auto& row : rows) {
    Text(cr, 20, y, 13, {0.45, 0.45, 0.45}, row[0]);
    Text(cr, 20, y + 22, 17, {0.1, 0.1, 0.1}, row[1], true);
    y += 58;
  }
  for (int i = 0; i < 40; ++i) {
    const double bw = rng.Chance(0.5) ? 2 : 5;
    Box(cr, 40 + i * 7, h - 110, bw, 70, {0, 0, 0});
  }
}

void PaintWhiteboard(cairo_t* cr, int w, int h, Rng& rng) {
  Box(cr, 0, 0, w, h, {0.6, 0.6, 0.62});
  Box(cr, 20, 20, w - 40, h - 50, {0.98, 0.98, 0.97});
  const char* labels[] = {"api", "queue", "worker", "db", "cache"};
  double bx[5], by[5];
  for (int i = 0; i < 5; ++i) {
    bx[i] = 50 + (i % 3) * (w - 140) / 2.0 + rng.Real(-10, 10);
    by[i] = 60 + (i / 3) * 140 + rng.Real(-10, 10);
    cairo_set_line_width(cr, 2.5);
    SetColor(cr, i % 2 ? Rgb{0.1, 0.3, 0.8} : Rgb{0.1, 0.1, 0.1});
    cairo_rectangle(cr, bx[i], by[i], 80, 44);
    cairo_stroke(cr);
    Text(cr, bx[i] + 12, by[i] + 28, 15, {0.1, 0.1, 0.1}, labels[i]);
  }
  SetColor(cr, {0.8, 0.1, 0.1});
  for (int i = 0; i < 4; ++i) {
    cairo_move_to(cr, bx[i] + 80, by[i] + 22);
    cairo_line_to(cr, bx[i + 1], by[i + 1] + 22);
  }
  cairo_stroke(cr);
  Box(cr, 30, h - 28, 60, 8, {0.2, 0.2, 0.8});
}

void PaintDog(cairo_t* cr, int w, int h, Rng& rng) {
  VerticalGradient(cr, w, 0, h * 0.5, {0.5, 0.7, 0.95}, {0.8, 0.9, 1.0});
  VerticalGradient(cr, w, h * 0.5, h, {0.35, 0.65, 0.3}, {0.25, 0.5, 0.2});
  for (int i = 0; i < 3; ++i) {
    const double tx = rng.Real(20, w - 20);
    Box(cr, tx - 5, h * 0.3, 10, h * 0.22, {0.4, 0.28, 0.15});
    Circle(cr, tx, h * 0.28, 40, {0.2, 0.5, 0.2});
  }
  const Rgb coat = Jitter({0.75, 0.55, 0.3}, rng, 0.1);
  const double dx = w * 0.45, dy = h * 0.7;
  Ellipse(cr, dx, dy, 60, 28, coat);
  Circle(cr, dx + 60, dy - 30, 24, coat);
  Ellipse(cr, dx + 48, dy - 38, 9, 18, {0.4, 0.25, 0.1});
  Circle(cr, dx + 80, dy - 26, 4, {0.05, 0.05, 0.05});
  for (int i = 0; i < 4; ++i)
    Box(cr, dx - 45 + i * 28, dy + 15, 10, 30, coat);
  Circle(cr, dx - 100, dy + 30, 8, {0.9, 0.9, 0.2});
}

void PaintCoffee(cairo_t* cr, int w, int h, Rng& rng) {
  Box(cr, 0, 0, w, h, Jitter({0.8, 0.7, 0.6}, rng, 0.05));
  Ellipse(cr, w * 0.35, h * 0.55, 90, 60, {0.97, 0.97, 0.97});
  Circle(cr, w * 0.35, h * 0.52, 52, {0.95, 0.95, 0.95});
  Circle(cr, w * 0.35, h * 0.52, 44, {0.45, 0.28, 0.15});
  Circle(cr, w * 0.35, h * 0.52, 18, {0.85, 0.7, 0.55});
  Ellipse(cr, w * 0.72, h * 0.6, 85, 45, {0.97, 0.97, 0.97});
  cairo_move_to(cr, w * 0.62, h * 0.62);
  cairo_line_to(cr, w * 0.82, h * 0.62);
  cairo_line_to(cr, w * 0.8, h * 0.45);
  cairo_close_path(cr);
  SetColor(cr, {0.95, 0.85, 0.6});
  cairo_fill(cr);
  Box(cr, w * 0.62, h * 0.45, w * 0.19, 8, {0.55, 0.2, 0.3});
}

const std::map<std::string_view, Scene>& Scenes() {
  static const std::map<std::string_view, Scene> scenes = {
      {"sunset", {480, 360, PaintSunset}},     {"lake", {480, 360, PaintLake}},
      {"pitch", {480, 360, PaintPitch}},       {"cake", {360, 480, PaintCake}},
      {"pizza", {480, 360, PaintPizza}},       {"skyline", {480, 360, PaintSkyline}},
      {"cat", {480, 360, PaintCat}},           {"beach", {480, 360, PaintBeach}},
      {"tram", {480, 360, PaintTram}},         {"flowers", {360, 480, PaintFlowers}},
      {"balloons", {360, 480, PaintBalloons}}, {"leak", {360, 480, PaintLeak}},
      {"climbing", {360, 480, PaintClimbing}}, {"books", {480, 360, PaintBooks}},
      {"tree", {360, 480, PaintTree}},         {"rings", {480, 360, PaintRings}},
      {"ticket", {360, 640, PaintTicket}},     {"whiteboard", {480, 360, PaintWhiteboard}},
      {"dog", {480, 360, PaintDog}},           {"coffee", {480, 360, PaintCoffee}},
  };
  return scenes;
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Everything one compression needs. It lives in the caller of CompressJpeg, so nothing that
// CompressJpeg changes is a local of the function that called setjmp.
struct JpegJob {
  jpeg_compress_struct cinfo{};
  struct Error {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
  } error;
  const unsigned char* rgb = nullptr;  // rows of width * 3 bytes
  int width = 0;
  int height = 0;
  int quality = 0;
  unsigned char* out = nullptr;  // malloc'ed by libjpeg
  unsigned long outSize = 0;
};

// libjpeg reports fatal errors through a callback that must not return: jump back to
// CompressJpeg, which holds only trivially destructible objects, as setjmp requires.
[[noreturn]] void JpegErrorExit(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegJob::Error*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

bool CompressJpeg(JpegJob* job) {
  job->cinfo.err = jpeg_std_error(&job->error.manager);
  job->error.manager.error_exit = JpegErrorExit;
  jpeg_create_compress(&job->cinfo);
  if (setjmp(job->error.jump)) {
    jpeg_destroy_compress(&job->cinfo);
    return false;
  }
  jpeg_mem_dest(&job->cinfo, &job->out, &job->outSize);
  job->cinfo.image_width = static_cast<JDIMENSION>(job->width);
  job->cinfo.image_height = static_cast<JDIMENSION>(job->height);
  job->cinfo.input_components = 3;
  job->cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&job->cinfo);
  jpeg_set_quality(&job->cinfo, job->quality, TRUE);
  jpeg_start_compress(&job->cinfo, TRUE);
  while (job->cinfo.next_scanline < job->cinfo.image_height) {
    JSAMPROW row[1] = {const_cast<unsigned char*>(job->rgb) +
                       static_cast<size_t>(job->cinfo.next_scanline) * job->width * 3};
    jpeg_write_scanlines(&job->cinfo, row, 1);
  }
  jpeg_finish_compress(&job->cinfo);
  jpeg_destroy_compress(&job->cinfo);
  return true;
}

Bytes EncodeJpeg(cairo_surface_t* surface, int quality) {
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    // cairo's RGB24 pixels are native-endian 32-bit words 0x00RRGGBB.
    const auto* px = reinterpret_cast<const std::uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      unsigned char* out = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      out[0] = static_cast<unsigned char>(px[x] >> 16);
      out[1] = static_cast<unsigned char>(px[x] >> 8);
      out[2] = static_cast<unsigned char>(px[x]);
    }
  }
  JpegJob job;
  job.rgb = rgb.data();
  job.width = w;
  job.height = h;
  job.quality = quality;
  const bool ok = CompressJpeg(&job);
  std::unique_ptr<unsigned char, decltype(&std::free)> out(job.out, &std::free);
  if (!ok)
    throw std::runtime_error(std::string("libjpeg: ") + job.error.message);
  return Bytes(job.out, job.out + job.outSize);
}

}  // namespace

std::vector<std::string_view> PhotoScenes() {
  std::vector<std::string_view> names;
  for (const auto& [name, scene] : Scenes())
    names.push_back(name);
  return names;
}

Picture PhotoJpeg(std::string_view scene, std::uint64_t seed) {
  const auto found = Scenes().find(scene);
  if (found == Scenes().end())
    throw std::runtime_error("no photo scene named \"" + std::string(scene) + "\"");
  const Scene& s = found->second;
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, s.width, s.height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cairo could not create a surface");
  {
    std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
    Rng rng(seed);
    s.paint(cr.get(), s.width, s.height, rng);
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
      throw std::runtime_error(std::string("cairo: ") +
                               cairo_status_to_string(cairo_status(cr.get())));
  }
  cairo_surface_flush(surface.get());
  Picture picture;
  picture.bytes = EncodeJpeg(surface.get(), 82);
  picture.width = s.width;
  picture.height = s.height;
  return picture;
}

}  // namespace demo_phone
