#include "report/media_path.h"

#include <system_error>

#include "marrow/utility_file.h"

namespace ostrevan::report {
namespace fs = std::filesystem;

bool IsAcceptableMediaPath(std::string_view relativePath) {
  if (relativePath.empty() || !BASUtilityFile::IsRelativePathInside(relativePath))
    return false;
  for (const char c : relativePath) {
    const auto byte = static_cast<unsigned char>(c);
    // A backslash is a separator elsewhere; control characters have no place in a file name a
    // person reads.
    if (c == '\\' || byte < 0x20 || byte == 0x7f)
      return false;
  }
  return true;
}

ResolvedMediaPath ResolveMediaPath(const fs::path& deviceFolder, std::string_view relativePath) {
  ResolvedMediaPath resolved;
  if (!IsAcceptableMediaPath(relativePath))
    return resolved;
  resolved.state = MediaPathState::kMissing;
  std::error_code error;
  const fs::path folder = fs::canonical(deviceFolder, error);
  if (error)
    return resolved;
  // The text rule keeps ".." out, but a link anywhere along the path may still lead elsewhere:
  // judge the real path.
  const fs::path file = fs::canonical(folder / fs::path(std::string(relativePath)), error);
  if (error)
    return resolved;
  auto part = file.begin();
  for (auto base = folder.begin(); base != folder.end(); ++base, ++part) {
    if (part == file.end() || *part != *base) {
      resolved.state = MediaPathState::kRefused;
      return resolved;
    }
  }
  if (!fs::is_regular_file(file, error))
    return resolved;
  resolved.state = MediaPathState::kFound;
  resolved.file = file;
  return resolved;
}

}  // namespace ostrevan::report
