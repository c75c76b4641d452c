// Path, file and folder helpers of Utils.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "gantlet/utils.h"
#include "internal.h"
#include "marrow/owned_text.h"
#include "marrow/utility_string.h"
#include "marrow/utility_sys.h"

namespace fs = std::filesystem;

namespace gantlet {

fs::path ToFsPath(const wchar_t* path) {
  return fs::path(Utils::ConvertUnicodeToUtf8(path));
}

}  // namespace gantlet

namespace {

constexpr char kSeparatorText[] = {gantlet::kPathSeparator, '\0'};
constexpr wchar_t kSeparatorTextW[] = {gantlet::kPathSeparatorW, L'\0'};

}  // namespace

// Returns a pointer to static storage that stays valid for the life of the program; the caller
// must not free it.
const char* Utils::GetPathSeperatorLine() {
  return kSeparatorText;
}

// Like GetPathSeperatorLine, but wide: a static one-character string holding
// gantlet::kPathSeparatorW, which the caller must not free.
const wchar_t* Utils::GetPathSeperatorLineW() {
  return kSeparatorTextW;
}

std::string Utils::GetFileName(const char* path) {
  if (path == nullptr)
    return {};
  // Both '\\' and '/' count as separators, so "a\\b/c.txt" and "a/b\\c.txt" both give "c.txt", and
  // a path ending in a separator gives "".
  std::string copy(path);
  for (char& c : copy) {
    if (c == '\\')
      c = '/';
  }
  const size_t slash = copy.rfind('/');
  return slash == std::string::npos ? copy : copy.substr(slash + 1);
}

std::string Utils::GetFileNameWithoutExt(const char* name) {
  if (name == nullptr)
    return {};
  const std::string_view text(name);
  // Only the last dot is removed, so "a.tar.gz" gives "a.tar". A name without a dot comes back
  // whole.
  const size_t dot = text.rfind('.');
  if (dot == std::string_view::npos)
    return std::string(text);
  return std::string(text.substr(0, dot));  // "" when the dot comes first
}

const char* Utils::GetFilePostfix(const char* name) {
  if (name == nullptr)
    return "";
  // The result points into the caller's own string, just past the last dot ("a.tar.gz" gives
  // "gz"), so it is valid only as long as `name` is.
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr ? dot + 1 : "";
}

std::wstring Utils::GetParentDir(const wchar_t* path) {
  if (path == nullptr)
    return {};
  const std::wstring text(path);
  // The result keeps the trailing separator, e.g. "d/sub/f.txt" gives "d/sub/" when the separator
  // is '/'. A path with no separator comes back unchanged.
  const size_t separator = text.rfind(gantlet::kPathSeparatorW);
  return separator == std::wstring::npos ? text : text.substr(0, separator + 1);
}

char* Utils::ConcatFilePath(const char* a, const char* b) {
  std::string joined(a != nullptr ? a : "");
  // A '/' is added only when `a` already contains one and does not end with one: "x/y" and "z"
  // give "x/y/z", while "x/" and "z" give "x/z". The result comes from MallocCopy, so the caller
  // releases it with free.
  if (joined.find('/') != std::string::npos && joined.back() != '/')
    joined += '/';
  joined += b != nullptr ? b : "";
  return gantlet::MallocCopy(joined);
}

std::wstring Utils::ConcatBackupFilePath(const char* folder, const char* id, bool nested,
                                         bool create) {
  // `folder` is joined by plain concatenation, so it must already end with a separator.
  const std::string base(folder != nullptr ? folder : "");
  const std::string name(id != nullptr ? id : "");
  if (!nested)
    return ConvertUtf8ToUnicode((base + name).c_str());
  // In nested mode the entry goes into a bucket folder named after the first two characters of
  // `id`: folder "b/" and id "ab12" give "b/ab" and then "b/ab" + separator + "ab12". An id
  // shorter than two characters uses what it has.
  const std::string bucket = base + name.substr(0, 2);
  if (create) {
    std::error_code ignored;
    // A failure to create the bucket, including when it already exists, is ignored; the returned
    // path is built either way.
    fs::create_directory(fs::path(bucket), ignored);
  }
  return ConvertUtf8ToUnicode((bucket + gantlet::kPathSeparator + name).c_str());
}

std::wstring Utils::GetTempDir() {
  return BASTakeWide(BASUtilitySys::GetTempDir());
}

int Utils::MkDir(const wchar_t* path) {
  // Failures are returned as std::errc values converted to int, and 0 means the folder was
  // created. An existing path, whether a file or a folder, is reported as file_exists.
  if (path == nullptr || *path == L'\0')
    return static_cast<int>(std::errc::invalid_argument);
  const fs::path target = gantlet::ToFsPath(path);
  std::error_code ec;
  if (fs::exists(target, ec))
    return static_cast<int>(std::errc::file_exists);
  const bool created = fs::create_directories(target, ec);
  if (ec)
    return ec.value();
  // Lost a race with someone creating it at the same time.
  if (!created)
    return static_cast<int>(std::errc::file_exists);
  return 0;
}

bool Utils::IsFileExist(const wchar_t* path) {
  if (path == nullptr || *path == L'\0')
    return false;
  std::error_code ec;
  // Any error while checking, such as a permission problem, is reported as not existing.
  return fs::exists(gantlet::ToFsPath(path), ec);
}

std::string Utils::ReadFileInMemory(const wchar_t* path) {
  if (path == nullptr)
    return {};
  const fs::path source = gantlet::ToFsPath(path);
  std::error_code ec;
  // A folder, or a path that cannot be opened, gives an empty string. So does a read that sets
  // badbit. Callers cannot tell these cases from an empty file.
  if (fs::is_directory(source, ec))
    return {};
  std::ifstream in(source, std::ios::binary);
  if (!in.is_open())
    return {};
  std::string contents;
  // Not zero-filled: only what was read is used, and most files are far smaller than a chunk.
  constexpr size_t kChunkBytes = 64 * 1024;
  const std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(kChunkBytes);
  // The loop stops once a read falls short, which sets eofbit and failbit. The bytes of that last
  // partial read are still appended through gcount().
  while (in) {
    in.read(chunk.get(), static_cast<std::streamsize>(kChunkBytes));
    contents.append(chunk.get(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad())
    return {};
  return contents;
}

bool Utils::WriteMemoryToFile(const void* data, uint64_t size, const wchar_t* path) {
  if (path == nullptr)
    return false;
  std::ofstream out(gantlet::ToFsPath(path), std::ios::binary | std::ios::trunc);
  if (!out.is_open())
    return false;
  // A null `data` still opens the file with trunc, so the file is left empty.
  if (data != nullptr) {
    const char* bytes = static_cast<const char*>(data);
    // Writes go in pieces of at most 1 GiB, so each count fits in std::streamsize even when `size`
    // is larger.
    constexpr uint64_t kChunk = uint64_t{1} << 30;
    while (size > 0 && out) {
      const uint64_t now = size < kChunk ? size : kChunk;
      out.write(bytes, static_cast<std::streamsize>(now));
      bytes += now;
      size -= now;
    }
  }
  return true;
}

uint64_t Utils::CalculateDirSize(const std::wstring& folder, uint64_t initial) {
  // `initial` is added to the sizes found, so a caller can sum several folders by passing in the
  // previous total.
  uint64_t total = initial;
  // Folders still to enumerate; an explicit stack instead of recursion keeps deep trees off the
  // call stack. Symbolic links are never followed, so every folder is visited at most once.
  std::vector<fs::path> pending{gantlet::ToFsPath(folder.c_str())};
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
      continue;  // cannot be enumerated: adds nothing
    for (const fs::directory_iterator end; it != end;) {
      std::error_code entryError;
      const fs::file_status status = it->symlink_status(entryError);
      // An entry whose status cannot be read adds nothing. Entries that are neither links, folders
      // nor regular files also add nothing.
      if (!entryError) {
        if (fs::is_symlink(status)) {
          // The link's own size is the length of the path it holds.
          const fs::path target = fs::read_symlink(it->path(), entryError);
          if (!entryError)
            total += target.native().size();
        } else if (fs::is_directory(status)) {
          pending.push_back(it->path());
        } else if (fs::is_regular_file(status)) {
          const uintmax_t size = fs::file_size(it->path(), entryError);
          if (!entryError)
            total += size;
        }
      }
      it.increment(ec);
      if (ec)
        break;  // the rest of this folder cannot be read
    }
  }
  return total;
}

std::string Utils::GetFileCreateTime(const char* path, const char* format) {
  if (path == nullptr || format == nullptr)
    return {};
  // The path is built from the narrow text as given, with no UTF-8 conversion, unlike the
  // wide-path helpers that go through ToFsPath.
  const fs::path file(path);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec))
    return {};
  {
    // The file must also be openable for reading; if it is not, no time is reported.
    std::ifstream probe(file, std::ios::binary);
    if (!probe.is_open())
      return {};
  }
  const fs::file_time_type stamp = fs::last_write_time(file, ec);
  if (ec)
    return {};

  using namespace std::chrono;
  // The stamp is the last write time, converted to system time, floored to whole seconds and split
  // into UTC calendar fields. No local zone is applied.
  const sys_seconds utc = floor<seconds>(file_clock::to_sys(stamp));
  const sys_days day = floor<days>(utc);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(utc - day);

  char text[24] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // `format` receives six ints in this order: year, month, day, hour, minute, second. Output
  // beyond 23 characters is cut off by snprintf.
  const int written = std::snprintf(
      text, sizeof(text), format, static_cast<int>(date.year()),
      static_cast<int>(static_cast<unsigned>(date.month())),
      static_cast<int>(static_cast<unsigned>(date.day())), static_cast<int>(time.hours().count()),
      static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
#pragma GCC diagnostic pop
  if (written < 0)
    return {};
  return std::string(text);
}
