// The running program, the product tree and small desktop services.
//
// Product tree (see README): <root>/bin/ holds the programs, <root>/plugins/ the modules.
// Folder texts always end with the path separator. Returned texts are heap copies released with
// BASUtilityString::Free; null when the folder cannot be determined.
#ifndef MARROW_UTILITY_APP_H_
#define MARROW_UTILITY_APP_H_

#include <cstdint>

#include "marrow/export.h"

class MARROW_API BASUtilityApp {
 public:
  // Full path of the running executable.
  static wchar_t* GetAppModule();
  // Folder of the shared library that was loaded with the given handle (the handle dlopen
  // returned), or of the executable for the host's own handle (see GetHostModuleHandle) and for
  // null.
  static wchar_t* GetDllModuleDir(void* moduleHandle);

  // Product folders: install = <root>/, bin = <root>/bin/, plugins = <root>/plugins/.
  // The root is the one set with SetProductInstallDir, else the environment variable
  // OSTREVAN_PRODUCT_ROOT, else the parent of the executable's folder.
  static wchar_t* GetProductInstallDir();
  static wchar_t* GetProductBinDir();
  static wchar_t* GetProductPluginsDir();
  // Overrides the product root for this process (front ends with a --product-root option,
  // tests). The path may or may not end with the separator. Safe from any thread.
  static void SetProductInstallDir(const wchar_t* root);

  // The non-null value the host uses as its own module instance handle.
  static void* GetHostModuleHandle();

  // A fresh 64-bit id, unique within the process across all threads; never 0.
  static uint64_t GetTaskId();

  // Opens a web address (UTF-8) or a folder (wide) with the desktop's opener (xdg-open),
  // started directly, without a shell, and not waited for. Returns false when the opener could
  // not be started or the argument is null or empty.
  static bool OpenUrl(const char* url);
  static bool OpenFolder(const wchar_t* folder);
};

#endif  // MARROW_UTILITY_APP_H_
