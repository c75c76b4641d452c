// Which names a module may ask the host to look up in one of its folders.
//
// Pure function; safe from any thread.
#ifndef OSTREVAN_SHELL_RESOURCE_NAME_H_
#define OSTREVAN_SHELL_RESOURCE_NAME_H_

#include <string_view>

namespace ostrevan::shell {

// Whether `name` may be joined to a folder as one file name: not empty, not "." or "..", and
// holding no '/', '\\' or NUL, so that the joined path stays inside the folder.
bool IsPlainFileName(std::string_view name);

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_RESOURCE_NAME_H_
