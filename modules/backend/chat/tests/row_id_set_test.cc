// RowIdSet in both of its forms (a bitmap over a dense range, a sorted array for thinly spread
// ids) against the ids it was given, including the extremes of the 64-bit range.
#include "row_id_set.h"

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using fernhook::RowIdSet;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

struct Case {
  std::string name;
  std::vector<int64_t> ids;
};

TEST(RowIdSetTest, HoldsExactlyItsIds) {
  std::vector<int64_t> dense;
  for (int64_t id = 1000; id < 1000 + 3 * 64 * 100; id += 3)
    dense.push_back(id);
  std::vector<int64_t> sparse;
  for (int64_t id = -5; id < 5; ++id)
    sparse.push_back(id * 1000003);
  const std::vector<Case> cases = {
      {"empty", {}},
      {"one", {42}},
      {"dense, unordered, repeated", {7, 3, 5, 3, 9, 7, 4}},
      {"dense, across zero", {-3, -1, 0, 2, 64, 65, 127}},
      {"every third of a range (bitmap)", dense},
      {"spread thinly (sorted array)", sparse},
      {"the extremes", {kMin, kMax, 0}},
      {"next to the extremes", {kMax - 1, kMax, kMax - 64}},
      {"next to the minimum", {kMin, kMin + 1, kMin + 63}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RowIdSet set(c.ids);
    const std::set<int64_t> expected(c.ids.begin(), c.ids.end());
    std::set<int64_t> probes = {kMin, kMin + 1, -1, 0, 1, kMax - 1, kMax};
    for (int64_t id : c.ids) {
      for (int64_t delta : {-65, -64, -1, 0, 1, 63, 64}) {
        // Neighbours that would overflow are left out.
        if ((delta < 0 && id < kMin - delta) || (delta > 0 && id > kMax - delta))
          continue;
        probes.insert(id + delta);
      }
    }
    for (int64_t probe : probes)
      EXPECT_EQ(set.Contains(probe), expected.count(probe) == 1) << probe;
  }
}

}  // namespace
