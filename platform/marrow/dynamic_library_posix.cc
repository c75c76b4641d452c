// Shared libraries through the dynamic loader.
#include "marrow/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <string>

namespace {

std::string LoaderError(const char* fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? text : fallback;
}

}  // namespace

void* BASDynamicLibrary::Open(const std::string& path, std::string* error) {
  // RTLD_NOW: a missing symbol is an error now, not a crash later in a command.
  // RTLD_LOCAL: modules may export the same names (RegisterModule) without clashing.
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) {
    *error = LoaderError("cannot load the library");
  }
  return handle;
}

void* BASDynamicLibrary::Symbol(void* handle, const char* name, std::string* error) {
  if (handle == nullptr || name == nullptr) {
    if (error != nullptr)
      *error = "no library handle or symbol name";
    return nullptr;
  }
  ::dlerror();
  void* address = ::dlsym(handle, name);
  if (address == nullptr && error != nullptr) {
    *error = LoaderError("symbol not found");
  }
  return address;
}

std::string BASDynamicLibrary::PathOf(void* handle) {
  if (handle == nullptr)
    return std::string();
  struct link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    ::dlerror();
    return std::string();
  }
  if (map->l_name != nullptr && map->l_name[0] != '\0') {
    return map->l_name;
  }
  // The main program's link map has an empty name.
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
  return n > 0 && static_cast<size_t>(n) < sizeof(buffer) ? std::string(buffer, size_t(n))
                                                          : std::string();
}
