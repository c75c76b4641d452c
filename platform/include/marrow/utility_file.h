// File queries and small file-related helpers. Safe from any thread.
#ifndef MARROW_UTILITY_FILE_H_
#define MARROW_UTILITY_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "marrow/export.h"

// How BASUtilityFile::ReadRegularFile ended.
enum class BASFileReadStatus {
  kRead = 1,    // the whole file is in `contents`
  kMissing,     // nothing exists at the path (or the path is null or empty)
  kNotRegular,  // a folder, FIFO, device or socket: never read
  kTooLarge,    // a regular file larger than the bound: not read
  kFailed,      // exists but could not be opened or read (permissions, I/O error)
};

struct BASFileReadResult {
  BASFileReadStatus status = BASFileReadStatus::kFailed;
  // The file's bytes as stored when `status` is kRead; empty otherwise.
  std::string contents;
  // Why the file was not read, for a log line ("not a regular file", "larger than 1048576
  // bytes", the system's text of the error); empty when it was.
  std::string error;
};

// How far BASUtilityFile::MakePrivate reaches.
enum class BASPrivateScope {
  kEntry = 1,  // the entry the path names
  kTree,       // that entry and, for a folder, everything below it
};

class MARROW_API BASUtilityFile {
 public:
  // True when the path exists (file, folder or anything else). Null or empty: false.
  static bool IsFileExist(const wchar_t* path);
  static bool IsFileExist(const char* utf8Path);
  // Size in bytes of a regular file; -1 when it does not exist or is not a regular file.
  static int64_t GetFileSize(const wchar_t* path);
  // Reads the whole of a regular file of at most `maxBytes` bytes, byte for byte (no newline
  // translation, a byte-order mark kept). Symbolic links are followed. Anything that is not a
  // regular file is refused without reading from it, and the call never blocks on it (a FIFO
  // with no writer, a terminal). A file that grows past `maxBytes` while it is read counts as
  // too large. Safe from any thread.
  static BASFileReadResult ReadRegularFile(const char* utf8Path, uint64_t maxBytes);
  // True when a folder joined with `relativePath` names that folder or something below it, judged
  // by the text alone: the path does not start with the separator and no component is "..".
  // "", ".", "a/", "a//b" stay inside. ".." is refused even where it would climb back down
  // ("a/../b"): when "a" is a link, "a/.." is not the folder. Links are not resolved, so a link
  // inside the folder may still lead out of it. Callers add their own rules (not empty, no
  // backslash). Safe from any thread.
  static bool IsRelativePathInside(std::string_view relativePath);
  // Makes one folder level private to the calling user, for folders under a shared temporary
  // folder: creates it with mode 0700 when missing; an existing entry is accepted only when it
  // is a real folder (not a symbolic link) owned by the calling user, and is then made 0700.
  // The parent must exist. Returns false, logging why, when the folder is not usable.
  static bool CreatePrivateDirectory(const wchar_t* path);
  // Creates the folder `utf8Path` and every missing folder above it, each with mode 0700
  // whatever the process's umask: a folder the product makes for a person's data is theirs
  // alone. Folders that already exist keep their mode (a folder the person chose stays as they
  // made it; MakePrivate tightens the product's own). True when the path names a folder
  // afterwards (a link to one counts); false otherwise, with the reason (the path and the
  // system's text) in `error` when given. Safe from any thread.
  static bool CreatePrivateFolders(const char* utf8Path, std::string* error = nullptr);
  // Takes every permission of group and others away from what `utf8Path` names (a file
  // written 0644 becomes 0600, a folder 0755 becomes 0700), and with kTree from everything
  // below a folder too. The owner's permissions stay. A symbolic link is never followed, at the
  // path or below it, and never changed. Nothing at the path is no failure. False when an entry
  // could not be changed or a folder not read (the rest is still done), with the first reason in
  // `error` when given. Safe from any thread.
  static bool MakePrivate(const char* utf8Path, BASPrivateScope scope,
                          std::string* error = nullptr);
  // Creates the file `utf8Path` empty with mode 0600 whatever the umask, or empties an existing
  // one and makes it 0600, so that whatever is written to it next is readable by its owner
  // alone. A symbolic link at the path is not followed (the call fails). The folder must exist.
  // False with the reason in `error` when given. Safe from any thread.
  static bool CreatePrivateFile(const char* utf8Path, std::string* error = nullptr);
  // A size for people: "0 B", "512 B", "1.5 KB", "3.2 MB", "1.0 GB" (1024-based, one decimal
  // above bytes). Heap copy released with BASUtilityString::Free.
  static wchar_t* ZLGetFormatSizeFromBytes(uint64_t bytes);
  // Lower-case hexadecimal SHA-1 (40 digits) of the text's bytes. Null counts as "".
  // Heap copy released with BASUtilityString::Free.
  static char* CalcStringToSha1Hash(const char* text);
};

#endif  // MARROW_UTILITY_FILE_H_
