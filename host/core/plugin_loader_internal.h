// Pieces of the loader exposed to its tests. Private to this library.
#ifndef OSTREVAN_HOST_CORE_PLUGIN_LOADER_INTERNAL_H_
#define OSTREVAN_HOST_CORE_PLUGIN_LOADER_INTERNAL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace ostrevan::internal {

// A descriptor is a few hundred bytes; a larger "plugin.load" is refused unread.
inline constexpr uint64_t kMaxDescriptorBytes = uint64_t{1} << 20;

// Orders the version folder names (in enumeration order) into the order the loader tries them:
// a name that compares (BASUtilityString::CompareVersion) at least equal to the best so far goes
// to the front and becomes the best; any other name is appended. So the first candidate is the
// highest version, of equal versions the one enumerated later comes first, and the rest keep
// their enumeration order.
std::vector<std::string> OrderCandidates(const std::vector<std::string>& versionNames);

}  // namespace ostrevan::internal

#endif  // OSTREVAN_HOST_CORE_PLUGIN_LOADER_INTERNAL_H_
