// The phone's file system: a host folder that stands for the phone's "/".
#ifndef PHONE_SIM_PHONE_FS_H_
#define PHONE_SIM_PHONE_FS_H_

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace phonesim {

// What a phone path turned into. When `error` is 0 the path lies inside the phone tree; the
// host file itself may or may not exist. Otherwise `error` is an errno value (EACCES for a path
// that would leave the tree) and the other members are empty.
struct ResolvedPath {
  int error = 0;
  std::string phonePath;  // normalized, absolute: "/", "/sdcard/x"
  std::filesystem::path hostPath;

  bool ok() const { return error == 0; }
};

// One entry of a folder, with lstat() data (links are not followed).
struct FolderEntry {
  std::string name;
  std::filesystem::path hostPath;
  struct stat st {};
};

// Whether a listing starts with "." and ".." as readdir() gives them on a phone.
enum class DotEntries { kInclude = 1, kOmit = 2 };

// Whether the last path component is followed when it is a symbolic link.
enum class LastLink { kFollow = 1, kNoFollow = 2 };

// Maps phone paths to host paths below one root folder. Paths are taken relative to the phone's
// working directory "/"; "." and ".." are resolved lexically and a ".." above "/" is refused.
// Symbolic links inside the tree are followed while they stay inside it; a relative target is
// taken from the link's folder, an absolute one must name a host path below the root. The host
// path returned contains no links, except the last component with LastLink::kNoFollow.
// Immutable after construction, so safe to use from any thread.
class PhoneFs {
 public:
  // `root` must name an existing folder.
  explicit PhoneFs(const std::filesystem::path& root);

  ResolvedPath Resolve(std::string_view phonePath, LastLink last) const;

  const std::filesystem::path& root() const { return root_; }

  // Lists the folder at `hostPath`, a path Resolve() returned, in no particular order. ".." of
  // the phone's "/" is "/" itself. Returns 0, or an errno value when it is no readable folder.
  int ListFolder(const std::filesystem::path& hostPath, DotEntries dots,
                 std::vector<FolderEntry>* entries) const;

  // Normalizes `phonePath` against "/" without touching the disk. Returns false when ".."
  // climbs above "/".
  static bool Normalize(std::string_view phonePath, std::string* normalized);

 private:
  std::filesystem::path root_;  // canonical
};

// Reads a whole host file. Returns false when it cannot be opened.
bool ReadHostFile(const std::filesystem::path& path, std::string* data);

}  // namespace phonesim

#endif  // PHONE_SIM_PHONE_FS_H_
