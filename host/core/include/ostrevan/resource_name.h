// Which names a module may ask the host to look up in one of its folders: an image in the
// resources folder, a module's folder in the plug-ins folder.
//
// Pure function; safe from any thread.
#ifndef OSTREVAN_RESOURCE_NAME_H_
#define OSTREVAN_RESOURCE_NAME_H_

#include <string_view>

namespace ostrevan {

// Whether `name` may be joined to a folder as one file or folder name: not empty, not "." or
// "..", and holding no '/', '\\' or NUL, so that the joined path stays inside the folder.
bool IsPlainFileName(std::string_view name);

}  // namespace ostrevan

#endif  // OSTREVAN_RESOURCE_NAME_H_
