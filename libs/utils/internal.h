// Helpers shared by the utility library's sources; not exported.
#ifndef GANTLET_INTERNAL_H_
#define GANTLET_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace gantlet {

// The one local path separator every path helper uses.
inline constexpr char kPathSeparator = '/';
inline constexpr wchar_t kPathSeparatorW = L'/';

// A malloc'ed, NUL-terminated copy of `text` in a block of at least `minBlockSize` bytes (the
// rest zero-filled). Null when memory runs out.
char* MallocCopy(std::string_view text, size_t minBlockSize = 0);

// Wide local path -> filesystem path (through UTF-8, stored byte for byte). Null gives "".
std::filesystem::path ToFsPath(const wchar_t* path);

// Earliest and latest instants (seconds since 1970 UTC) the local-time conversion accepts:
// 1970-01-01 00:00:00 and 3000-12-31 23:59:59 UTC.
inline constexpr int64_t kEarliestInstant = 0;
inline constexpr int64_t kLatestInstant = 32535215999;

// Broken-down local time of the instant; false outside [kEarliestInstant, kLatestInstant] or
// when the run-time library cannot convert it.
bool LocalTimeOf(int64_t instant, std::tm* out);

}  // namespace gantlet

#endif  // GANTLET_INTERNAL_H_
