// A fixed set of 64-bit row ids that answers "is this one of them?" quickly.
//
// The export asks it once for every message that is not a text (does it have a media item?).
// A node-based hash set costs two or three cache misses a question on a large database; this set
// is either a bitmap over the ids' range, when the ids lie close together (as row ids of one
// table do), or a sorted array searched by halves, when they are spread so thinly that a bitmap
// would take more than a word per id.
#ifndef FERNHOOK_CHAT_ROW_ID_SET_H_
#define FERNHOOK_CHAT_ROW_ID_SET_H_

#include <cstdint>
#include <vector>

namespace fernhook {

// Not changed after construction; safe to read from several threads.
class RowIdSet {
 public:
  RowIdSet() = default;
  // The set of `ids`, in any order, repeats allowed.
  explicit RowIdSet(std::vector<int64_t> ids);

  bool Contains(int64_t id) const;

 private:
  // Bitmap: bit (id - first) of `bits` is set for each id. Otherwise `sorted` holds the ids.
  bool useBitmap = false;
  int64_t first = 0;
  uint64_t span = 0;
  std::vector<uint64_t> bits;
  std::vector<int64_t> sorted;
};

}  // namespace fernhook

#endif  // FERNHOOK_CHAT_ROW_ID_SET_H_
