#include "row_id_set.h"

#include <algorithm>
#include <utility>

namespace fernhook {

RowIdSet::RowIdSet(std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty())
    return;
  first = ids.front();
  // The distance is computed without overflow for any two ids (unsigned wrap-around).
  const uint64_t distance = static_cast<uint64_t>(ids.back()) - static_cast<uint64_t>(first);
  // A bitmap when it takes no more than a word per id, the size of the sorted array.
  if (distance / 64 < ids.size()) {
    useBitmap = true;
    span = distance + 1;
    bits.assign(static_cast<size_t>(distance / 64 + 1), 0);
    for (int64_t id : ids) {
      const uint64_t offset = static_cast<uint64_t>(id) - static_cast<uint64_t>(first);
      bits[offset / 64] |= uint64_t{1} << (offset % 64);
    }
    return;
  }
  sorted = std::move(ids);
}

bool RowIdSet::Contains(int64_t id) const {
  if (!useBitmap)
    return std::binary_search(sorted.begin(), sorted.end(), id);
  const uint64_t offset = static_cast<uint64_t>(id) - static_cast<uint64_t>(first);
  return offset < span && (bits[offset / 64] >> (offset % 64) & 1) != 0;
}

}  // namespace fernhook
