// File queries, human-readable sizes and SHA-1 of texts.
#include "marrow/utility_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glog/logging.h>
#include <openssl/evp.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "marrow/posix_internal.h"
#include "marrow/small_text.h"
#include "marrow/text_internal.h"

bool BASUtilityFile::IsFileExist(const char* utf8Path) {
  if (utf8Path == nullptr || utf8Path[0] == '\0')
    return false;
  struct stat info;
  // A dangling symbolic link still is something at that path.
  return ::stat(utf8Path, &info) == 0 || ::lstat(utf8Path, &info) == 0;
}

bool BASUtilityFile::IsFileExist(const wchar_t* path) {
  if (path == nullptr || path[0] == L'\0')
    return false;
  return IsFileExist(marrow::WideToUtf8(path).c_str());
}

int64_t BASUtilityFile::GetFileSize(const wchar_t* path) {
  if (path == nullptr || path[0] == L'\0')
    return -1;
  struct stat info;
  if (::stat(marrow::WideToUtf8(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return -1;
  }
  return static_cast<int64_t>(info.st_size);
}

BASFileReadResult BASUtilityFile::ReadRegularFile(const char* utf8Path, uint64_t maxBytes) {
  BASFileReadResult result;
  auto refuse = [&result](BASFileReadStatus status, std::string why) {
    result.status = status;
    result.contents.clear();
    result.error = std::move(why);
    return std::move(result);
  };
  if (utf8Path == nullptr || utf8Path[0] == '\0')
    return refuse(BASFileReadStatus::kMissing, "no path");
  // Looking first keeps devices and FIFOs from being opened at all in the usual case; the
  // fstat after the open decides, since the entry may be swapped in between. O_NONBLOCK makes
  // that open return at once even for a FIFO without a writer.
  struct stat info;
  if (::stat(utf8Path, &info) != 0) {
    const int error = errno;
    return refuse(error == ENOENT || error == ENOTDIR ? BASFileReadStatus::kMissing
                                                      : BASFileReadStatus::kFailed,
                  marrow::ErrnoText(error));
  }
  if (!S_ISREG(info.st_mode))
    return refuse(BASFileReadStatus::kNotRegular, "not a regular file");
  marrow::UniqueFd fd(::open(utf8Path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid()) {
    const int error = errno;
    return refuse(error == ENOENT ? BASFileReadStatus::kMissing : BASFileReadStatus::kFailed,
                  marrow::ErrnoText(error));
  }
  if (::fstat(fd.Get(), &info) != 0)
    return refuse(BASFileReadStatus::kFailed, marrow::ErrnoText(errno));
  if (!S_ISREG(info.st_mode))
    return refuse(BASFileReadStatus::kNotRegular, "not a regular file");
  const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
  if (static_cast<uint64_t>(info.st_size) > maxBytes)
    return refuse(BASFileReadStatus::kTooLarge, tooLarge);

  // The size is only a hint: the file may change while it is read, so read to its end but never
  // keep more than the bound.
  result.contents.reserve(static_cast<size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return refuse(BASFileReadStatus::kFailed, marrow::ErrnoText(errno));
    if (n == 0)
      break;
    if (static_cast<uint64_t>(n) > maxBytes - result.contents.size())
      return refuse(BASFileReadStatus::kTooLarge, tooLarge);
    result.contents.append(buffer, static_cast<size_t>(n));
  }
  result.status = BASFileReadStatus::kRead;
  return result;
}

bool BASUtilityFile::IsRelativePathInside(std::string_view relativePath) {
  constexpr char kSeparator = '/';
  if (!relativePath.empty() && relativePath.front() == kSeparator)
    return false;
  size_t begin = 0;
  while (begin <= relativePath.size()) {
    size_t end = relativePath.find(kSeparator, begin);
    if (end == std::string_view::npos)
      end = relativePath.size();
    if (relativePath.substr(begin, end - begin) == "..")
      return false;
    begin = end + 1;
  }
  return true;
}

bool BASUtilityFile::CreatePrivateDirectory(const wchar_t* path) {
  if (path == nullptr || path[0] == L'\0')
    return false;
  std::string folder = marrow::WideToUtf8(path);
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    LOG(WARNING) << "cannot create the folder " << folder << ": " << marrow::ErrnoText(errno);
    return false;
  }
  // Someone else may have created the name first (the parent is shared): use it only when it is
  // a real folder of ours. O_NOFOLLOW refuses a symbolic link in the last component.
  marrow::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0) {
    LOG(WARNING) << "the folder " << folder
                 << " is not a usable folder (a symbolic link?): " << marrow::ErrnoText(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    LOG(WARNING) << "the folder " << folder << " belongs to another user";
    return false;
  }
  if ((info.st_mode & 077) != 0 && ::fchmod(fd.Get(), 0700) != 0) {
    LOG(WARNING) << "cannot make the folder " << folder << " private: " << marrow::ErrnoText(errno);
    return false;
  }
  return true;
}

namespace {

// Keeps the first failure's reason.
void NoteFailure(std::string* error, const std::string& reason) {
  if (error != nullptr && error->empty())
    *error = reason;
}

// Takes group and other permissions from the entry `name` in the folder `parentFd` (AT_FDCWD
// for a path), never following a link; with `tree`, from everything below a folder too.
bool TightenAt(int parentFd, const std::string& name, const std::string& shownPath, bool tree,
               std::string* error) {
  struct stat info;
  if (::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT)
      return true;
    NoteFailure(error, "cannot look at " + shownPath + ": " + marrow::ErrnoText(errno));
    return false;
  }
  if (S_ISLNK(info.st_mode))
    return true;
  bool ok = true;
  if ((info.st_mode & 077) != 0 &&
      ::fchmodat(parentFd, name.c_str(), info.st_mode & 07700, 0) != 0) {
    NoteFailure(error, "cannot make " + shownPath + " private: " + marrow::ErrnoText(errno));
    ok = false;
  }
  if (!tree || !S_ISDIR(info.st_mode))
    return ok;
  const int folderFd =
      ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0) {
    NoteFailure(error, "cannot read the folder " + shownPath + ": " + marrow::ErrnoText(errno));
    return false;
  }
  DIR* folder = ::fdopendir(folderFd);
  if (folder == nullptr) {
    NoteFailure(error, "cannot read the folder " + shownPath + ": " + marrow::ErrnoText(errno));
    ::close(folderFd);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..")
      names.push_back(child);
  }
  for (const std::string& child : names)
    ok = TightenAt(::dirfd(folder), child, shownPath + "/" + child, true, error) && ok;
  ::closedir(folder);
  return ok;
}

}  // namespace

bool BASUtilityFile::CreatePrivateFolders(const char* utf8Path, std::string* error) {
  if (utf8Path == nullptr || utf8Path[0] == '\0') {
    NoteFailure(error, "no folder given");
    return false;
  }
  std::string folder = utf8Path;
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  // Each missing level from the top down; mkdir's mode is cut by the umask, so a level made
  // here gets its mode set afterwards (only a level this call made, never one that existed).
  size_t end = folder.front() == '/' ? 1 : 0;
  while (end != std::string::npos) {
    end = folder.find('/', end + 1);
    const std::string level = folder.substr(0, end);
    if (::mkdir(level.c_str(), 0700) == 0) {
      if (::chmod(level.c_str(), 0700) != 0) {
        NoteFailure(error,
                    "cannot make the folder " + level + " private: " + marrow::ErrnoText(errno));
        return false;
      }
    } else if (errno != EEXIST) {
      NoteFailure(error, "cannot create the folder " + level + ": " + marrow::ErrnoText(errno));
      return false;
    }
  }
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    NoteFailure(error, folder + " exists and is not a folder");
    return false;
  }
  return true;
}

bool BASUtilityFile::MakePrivate(const char* utf8Path, BASPrivateScope scope, std::string* error) {
  if (utf8Path == nullptr || utf8Path[0] == '\0')
    return true;
  std::string path = utf8Path;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return TightenAt(AT_FDCWD, path, path, scope == BASPrivateScope::kTree, error);
}

bool BASUtilityFile::CreatePrivateFile(const char* utf8Path, std::string* error) {
  if (utf8Path == nullptr || utf8Path[0] == '\0') {
    NoteFailure(error, "no file given");
    return false;
  }
  marrow::UniqueFd fd(
      ::open(utf8Path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) {
    NoteFailure(error, std::string("cannot create ") + utf8Path + ": " + marrow::ErrnoText(errno));
    return false;
  }
  // An existing file keeps its mode through O_CREAT, and a new one got 0600 less the umask.
  if (::fchmod(fd.Get(), 0600) != 0) {
    NoteFailure(error,
                std::string("cannot make ") + utf8Path + " private: " + marrow::ErrnoText(errno));
    return false;
  }
  return true;
}

wchar_t* BASUtilityFile::ZLGetFormatSizeFromBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  char text[64];
  if (bytes < 1024) {
    std::snprintf(text, sizeof(text), "%llu B", static_cast<unsigned long long>(bytes));
    return marrow::WideHeapCopy(marrow::Utf8ToWide(text));
  }
  // Integer tenths, rounded half up, so the text does not depend on the locale's decimal
  // point. A value that rounds up to 1024.0 moves to the next unit ("1.0 MB", not "1024.0 KB").
  size_t unit = 0;
  uint64_t divisor = 1024;
  uint64_t tenths = 0;
  for (;;) {
    // rem * 10 cannot overflow: rem < divisor <= 2^60.
    const uint64_t rem = bytes % divisor;
    tenths = bytes / divisor * 10 + (rem * 10 + divisor / 2) / divisor;
    if (tenths < 10240 || unit + 1 == sizeof(kUnits) / sizeof(kUnits[0]))
      break;
    ++unit;
    divisor *= 1024;
  }
  std::snprintf(text, sizeof(text), "%llu.%llu %s", static_cast<unsigned long long>(tenths / 10),
                static_cast<unsigned long long>(tenths % 10), kUnits[unit]);
  return marrow::WideHeapCopy(marrow::Utf8ToWide(text));
}

char* BASUtilityFile::CalcStringToSha1Hash(const char* text) {
  const char* data = text != nullptr ? text : "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, std::strlen(data), digest, &length, EVP_sha1(), nullptr) != 1) {
    return nullptr;
  }
  return marrow::NarrowHeapCopy(BASHexOfBytes(digest, length));
}
