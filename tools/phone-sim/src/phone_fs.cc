#include "phone_fs.h"

#include <cerrno>
#include <deque>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace phonesim {

namespace fs = std::filesystem;

namespace {

// Same limit as Linux: more links than this on one path is a loop.
constexpr int kMaxLinks = 40;

bool IsBelow(const fs::path& path, const fs::path& root) {
  auto it = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++it) {
    if (it == path.end() || *it != *r)
      return false;
  }
  return true;
}

}  // namespace

PhoneFs::PhoneFs(const fs::path& root) : root_(fs::canonical(root)) {}

bool PhoneFs::Normalize(std::string_view phonePath, std::string* normalized) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= phonePath.size()) {
    size_t slash = phonePath.find('/', pos);
    if (slash == std::string_view::npos)
      slash = phonePath.size();
    std::string_view part = phonePath.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".")
      continue;
    if (part == "..") {
      if (parts.empty())
        return false;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  normalized->clear();
  for (std::string_view part : parts) {
    normalized->push_back('/');
    normalized->append(part);
  }
  if (normalized->empty())
    normalized->push_back('/');
  return true;
}

ResolvedPath PhoneFs::Resolve(std::string_view phonePath, LastLink last) const {
  ResolvedPath result;
  std::string normalized;
  if (!Normalize(phonePath, &normalized)) {
    result.error = EACCES;
    return result;
  }

  // Walk the path one component at a time, replacing every symbolic link by its target, so a
  // link (even a dangling one that a write would create) can never carry the path outside.
  std::deque<fs::path> pending;
  for (const fs::path& part : fs::path(normalized).relative_path())
    pending.push_back(part);
  fs::path current = root_;
  int links = 0;
  while (!pending.empty()) {
    fs::path part = pending.front();
    pending.pop_front();
    if (part.empty() || part == ".")
      continue;
    if (part == "..") {
      if (current == root_) {
        result.error = EACCES;
        return result;
      }
      current = current.parent_path();
      continue;
    }
    fs::path next = current / part;
    std::error_code ec;
    fs::file_status st = fs::symlink_status(next, ec);
    bool isLast = pending.empty();
    if (ec || !fs::is_symlink(st) || (isLast && last == LastLink::kNoFollow)) {
      current = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) {
      result.error = ELOOP;
      return result;
    }
    fs::path target = fs::read_symlink(next, ec);
    if (ec) {
      result.error = EACCES;
      return result;
    }
    if (target.is_absolute()) {
      fs::path lexical = target.lexically_normal();
      if (!IsBelow(lexical, root_)) {
        result.error = EACCES;
        return result;
      }
      current = root_;
      target = lexical.lexically_relative(root_);
    }
    std::vector<fs::path> parts(target.begin(), target.end());
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
      pending.push_front(*it);
  }
  result.phonePath = std::move(normalized);
  result.hostPath = std::move(current);
  return result;
}

int PhoneFs::ListFolder(const fs::path& hostPath, DotEntries dots,
                        std::vector<FolderEntry>* entries) const {
  entries->clear();
  struct stat self;
  if (stat(hostPath.c_str(), &self) != 0)
    return errno;
  if (!S_ISDIR(self.st_mode))
    return ENOTDIR;
  if (dots == DotEntries::kInclude) {
    fs::path parentPath = hostPath == root_ ? hostPath : hostPath.parent_path();
    struct stat parent;
    if (stat(parentPath.c_str(), &parent) != 0)
      parent = self;
    entries->push_back(FolderEntry{".", hostPath, self});
    entries->push_back(FolderEntry{"..", parentPath, parent});
  }
  std::error_code ec;
  fs::directory_iterator it(hostPath, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    FolderEntry entry{it->path().filename().string(), it->path(), {}};
    // An entry removed meanwhile is simply not listed.
    if (lstat(entry.hostPath.c_str(), &entry.st) == 0)
      entries->push_back(std::move(entry));
  }
  return ec ? ec.value() : 0;
}

bool ReadHostFile(const fs::path& path, std::string* data) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *data = buffer.str();
  return true;
}

}  // namespace phonesim
