/*
 * Checks whether a name is one plain file name before it is joined to a folder.
 */
#include "shell/resource_name.h"

namespace ostrevan::shell {

bool IsPlainFileName(std::string_view name) {
  // The length 3 keeps the NUL in the set of refused bytes; a bare literal would end at it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace ostrevan::shell
