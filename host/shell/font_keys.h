// The two font tables' keys: which sizes and weights exist, the key texts modules ask for, and
// the pixel size each font is made with.
//
// Pure functions; safe from any thread.
#ifndef OSTREVAN_SHELL_FONT_KEYS_H_
#define OSTREVAN_SHELL_FONT_KEYS_H_

#include <string>
#include <vector>

namespace ostrevan::shell {

// Every font of both tables uses this face (fontconfig maps it to a metric-compatible face).
inline constexpr char kFontFace[] = "Arial";

enum class FontTable {
  kGdiplus = 1,  // keys "font:gdiplus:<size>:<weight>", drawn with the graphics context
  kGdi,          // keys "font:<size>:<weight>", used by controls
};

struct FontEntry {
  std::string key;  // e.g. "font:gdiplus:16:bold", "font:22:normal"
  int size = 0;     // logical pixels
  bool bold = false;
};

// The table's key text for a size and weight.
std::string FontKey(FontTable table, int size, bool bold);

// The table's entries, by size, bold before normal. GDI+: 29 entries, sizes 12–21 and 29–31 in
// both weights, 22, 23 and 26 normal only. GDI: 27 entries, sizes 12–21 and 23–25 in both
// weights, 22 normal only.
std::vector<FontEntry> FontEntries(FontTable table);

// The pixel size a font of `size` logical pixels is made with at `scale`.
int FontPixelSize(int size, float scale);

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_FONT_KEYS_H_
