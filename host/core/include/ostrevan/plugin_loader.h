// The plug-in loader and the plug-in table: finds the newest loadable version of a module in its
// module folder, loads its library, calls its RegisterModule and enters it in the plug-in table
// and in the command bus's receiver table.
//
// Module folder layout: <module folder>/<version>/plugin.load, a JSON descriptor naming the
// module library by a path relative to the version folder. Records are never removed and never
// freed; callers get plain non-owning pointers valid for the life of the process.
#ifndef OSTREVAN_PLUGIN_LOADER_H_
#define OSTREVAN_PLUGIN_LOADER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace ostrevan {

// The host's record of a loaded module. Filled completely before it becomes visible through
// FindPlugin and never changed afterwards, so it may be read from any thread without a lock.
struct PluginInfo {
  int32_t type = 0;                       // "type" of the descriptor; 2 for the host's own record
  std::string path;                       // full path of the library file as it was loaded (UTF-8)
  std::string id;                         // "id", the key of the plug-in table (UTF-8)
  std::string version;                    // "version" (UTF-8)
  int32_t width = 0;                      // "width", 0 when absent
  int32_t height = 0;                     // "height", 0 when absent
  std::string createCommand;              // "command-create", empty when absent
  std::vector<std::string> recvCommands;  // "command-recv" in descriptor order, duplicates kept
  std::vector<std::string> sendCommands;  // "command-send", kept only
  std::vector<std::string> requires_;     // "require", kept only (`requires` is a keyword)
  std::vector<std::string> optionals;     // "optional", kept only
};

// Loads the newest loadable version of the module in `folder` (a module folder, with or without
// a trailing separator). Candidates are the version sub-folders holding "plugin.load", tried
// highest version first; a candidate is skipped when its descriptor is not a regular file of at
// most 1 MiB or cannot be read or parsed (logged at ERROR), its id is already loaded, its library
// is missing or does not load, the library lacks RegisterModule, or anything in its load throws
// (logged at ERROR). Returns the new record, or null when no candidate loaded (so loading a
// module that is already loaded returns null); never throws.
//
// RegisterModule runs on the calling thread without the registry lock, so a module may send
// commands from inside it; it receives none until it is entered in the tables. Loads are
// serialised: a second thread's load waits for the running one. Normally called on the
// user-interface thread. The module library's dependent libraries must lie beside it (or below
// it) and be named by its run-path $ORIGIN; the process's own search path is not changed.
PluginInfo* LoadPlugin(const std::wstring& folder);

// The record of the module with this id (UTF-8, byte comparison), or null. Any thread.
PluginInfo* FindPlugin(const char* id);

// Enters a record with `type` 2 and this id (all other fields empty or 0) for the host itself,
// replacing any entry under the id, and returns it. A null id is treated as "". Any thread.
PluginInfo* AddHostPlugin(const char* id);

}  // namespace ostrevan

#endif  // OSTREVAN_PLUGIN_LOADER_H_
