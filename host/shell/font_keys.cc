/*
 * Builds the key texts and entry lists of the two font tables from fixed, inclusive size ranges,
 * and gives the pixel size a font of a given size is made with at a given scale.
 */
#include "shell/font_keys.h"

#include <iterator>

#include "ostrevan/display_scale.h"

namespace ostrevan::shell {
namespace {

// kBoth yields a bold and a normal entry for each size; kNormalOnly yields only the normal entry.
enum class Weights { kBoth = 1, kNormalOnly };

struct SizeRange {
  int first;
  int last;
  Weights weights;
};

// The tables' contents as the dialogs and modules expect them.
constexpr SizeRange kGdiplusSizes[] = {
    {12, 21, Weights::kBoth},
    {22, 23, Weights::kNormalOnly},
    {26, 26, Weights::kNormalOnly},
    {29, 31, Weights::kBoth},
};
constexpr SizeRange kGdiSizes[] = {
    {12, 21, Weights::kBoth},
    {22, 22, Weights::kNormalOnly},
    {23, 25, Weights::kBoth},
};

}  // namespace

std::string FontKey(FontTable table, int size, bool bold) {
  // For example, size 22 and normal give "font:22:normal" in the GDI table and
  // "font:gdiplus:22:normal" in the GDI+ table.
  return std::string(table == FontTable::kGdiplus ? "font:gdiplus:" : "font:") +
         std::to_string(size) + (bold ? ":bold" : ":normal");
}

std::vector<FontEntry> FontEntries(FontTable table) {
  std::vector<FontEntry> entries;
  auto add = [&](const SizeRange* begin, const SizeRange* end) {
    for (const SizeRange* range = begin; range != end; ++range) {
      for (int size = range->first; size <= range->last; ++size) {
        // Bold is pushed first, so each size lists bold before normal, for example
        // "font:gdiplus:12:bold" then "font:gdiplus:12:normal".
        if (range->weights == Weights::kBoth)
          entries.push_back({FontKey(table, size, true), size, true});
        entries.push_back({FontKey(table, size, false), size, false});
      }
    }
  };
  if (table == FontTable::kGdiplus) {
    add(std::begin(kGdiplusSizes), std::end(kGdiplusSizes));
  } else {
    add(std::begin(kGdiSizes), std::end(kGdiSizes));
  }
  return entries;
}

int FontPixelSize(int size, float scale) {
  return ScaledLength(size, scale);
}

}  // namespace ostrevan::shell
