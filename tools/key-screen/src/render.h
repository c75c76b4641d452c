// Rendering of a 64-digit backup key, bare or on a phone-screen-like page.
#ifndef KEY_SCREEN_RENDER_H_
#define KEY_SCREEN_RENDER_H_

#include <cstdint>
#include <string>

namespace key_screen {

enum class Style {
  kBare = 1,   // the four key lines on a plain background, nothing else
  kPhone = 2,  // a whole phone screen: status bar, title, texts, the key in a box, a button
};

struct RenderOptions {
  Style style = Style::kBare;
  // 64 hexadecimal digits, already in the case to draw.
  std::string key;
  std::string keyFont = "DejaVu Sans Mono";
  // Key text size. Bare: points at 96 dpi (times `scale`). Phone: dp (times `scale`).
  double keySize = 16.0;
  // Space between two groups of a line, in ems of the key font.
  double groupGapEm = 0.6;
  // Bare: a multiplier on every size. Phone: screen pixels per dp; 0 = width / 411.43.
  double scale = 0.0;
  // Image size in pixels. Bare: 0 = just big enough for the key plus a margin. Phone: 0 = the
  // default screen of 1080 x 2400.
  int width = 0;
  int height = 0;
  bool dark = false;
  // 0: write a PNG; 1 to 100: write a JPEG of that quality (what a phone's screenshot becomes
  // once shared through a messenger).
  int jpegQuality = 0;
  // Make the picture look like a photo of the screen: slightly rotated, lit unevenly, a little
  // soft and noisy. Everything random is drawn from `photoSeed`.
  bool photo = false;
  uint64_t photoSeed = 1;
};

// Draws the key and writes a PNG (or a JPEG, see jpegQuality) to `path`. Returns "" on success,
// else what went wrong. The result depends only on the options and the installed fonts.
std::string RenderKeyImage(const RenderOptions& options, const std::string& path);

// The 64 digits for `seed`, lower case; the same seed gives the same key everywhere.
std::string RandomKey(uint64_t seed);

}  // namespace key_screen

#endif  // KEY_SCREEN_RENDER_H_
