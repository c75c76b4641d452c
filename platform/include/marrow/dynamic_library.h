// Loading shared libraries at run time.
#ifndef MARROW_DYNAMIC_LIBRARY_H_
#define MARROW_DYNAMIC_LIBRARY_H_

#include <string>

#include "marrow/export.h"

class MARROW_API BASDynamicLibrary {
 public:
  // Loads the library at a full path (UTF-8) with its symbols resolved now and kept local. The
  // library finds the libraries it depends on through its own run-path ($ORIGIN), so a module's
  // dependencies are loaded from beside it. Returns the handle, or null with the loader's error
  // text in *error.
  static void* Open(const std::string& path, std::string* error);
  // The address of an exported symbol, or null with the loader's error text in *error.
  static void* Symbol(void* handle, const char* name, std::string* error);
  // Full path of the loaded library file, or "".
  static std::string PathOf(void* handle);
};

#endif  // MARROW_DYNAMIC_LIBRARY_H_
