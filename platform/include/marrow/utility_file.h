// File queries and small file-related helpers. Safe from any thread.
#ifndef MARROW_UTILITY_FILE_H_
#define MARROW_UTILITY_FILE_H_

#include <cstdint>

#include "marrow/export.h"

class MARROW_API BASUtilityFile {
 public:
  // True when the path exists (file, folder or anything else). Null or empty: false.
  static bool IsFileExist(const wchar_t* path);
  static bool IsFileExist(const char* utf8Path);
  // Size in bytes of a regular file; -1 when it does not exist or is not a regular file.
  static int64_t GetFileSize(const wchar_t* path);
  // Makes one folder level private to the calling user, for folders under a shared temporary
  // folder: creates it with mode 0700 when missing; an existing entry is accepted only when it
  // is a real folder (not a symbolic link) owned by the calling user, and is then made 0700.
  // The parent must exist. Returns false, logging why, when the folder is not usable.
  static bool CreatePrivateDirectory(const wchar_t* path);
  // A size for people: "0 B", "512 B", "1.5 KB", "3.2 MB", "1.0 GB" (1024-based, one decimal
  // above bytes). Heap copy released with BASUtilityString::Free.
  static wchar_t* ZLGetFormatSizeFromBytes(uint64_t bytes);
  // Lower-case hexadecimal SHA-1 (40 digits) of the text's bytes. Null counts as "".
  // Heap copy released with BASUtilityString::Free.
  static char* CalcStringToSha1Hash(const char* text);
};

#endif  // MARROW_UTILITY_FILE_H_
