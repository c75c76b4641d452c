// The application manifest's first start-up pass (loading the listed modules and registering the
// host's own commands) and the add-in tool look-up. The second pass, which creates the module
// windows, belongs to the desktop front end.
#ifndef OSTREVAN_MANIFEST_H_
#define OSTREVAN_MANIFEST_H_

#include <string>

#include <rapidjson/document.h>

namespace ostrevan {

// Reads the settings set "ApplicationManifest" (loaded by the caller from the product's
// "ApplicationManifest.json"). Usable only when the set exists and its "manifest" object has
// "windows::version" equal to the integer 1 (not the text "1", not 1.0). Then loads each entry
// of "application"/"modules" in order from the product plug-ins folder + "windows:name" + "/"
// (a module that does not load is simply absent) and registers the host itself
// (RegisterPlatformCommands). An unusable manifest loads and registers nothing. Returns whether
// the manifest was usable. Runs once, at start-up, on the thread that loads modules.
bool LoadManifestModules();

// The "manifest" object of the settings set "ApplicationManifest" when the manifest is usable
// (see LoadManifestModules), else null. Owned by the set; valid until the set is replaced.
const rapidjson::Value* UsableManifest();

// The newest usable version folder of an add-in tool: among the folders named N.N.N (digits
// only) in <folder of the host settings file>/Addins/<tool>/ that hold Bin/<tool>, the one with
// the highest version; on equal versions the one enumerated first. Returns its full path
// without a trailing separator, or "" when none counts or no host settings file was given.
std::wstring FindAddinTool(const std::wstring& toolName);
// The same for a tool whose folder name and program name differ: folders
// Addins/<folderName>/N.N.N/ that hold Bin/<programName>.
std::wstring FindAddinTool(const std::wstring& folderName, const std::string& programName);

}  // namespace ostrevan

#endif  // OSTREVAN_MANIFEST_H_
