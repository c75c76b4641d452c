/*
 * Turns the stored application manifest into loaded modules, and finds the newest installed
 * version of an add-in tool. LoadManifestModules asks UsableManifest for the manifest, loads each
 * module named under application.modules from the product plug-ins folder, and only then registers
 * the platform commands. The platform commands are registered even when every module failed.
 * FindAddinTool works apart from the manifest: it scans the Addins folder beside the host settings
 * file.
 */
#include "ostrevan/manifest.h"

#include <glog/logging.h>

#include <exception>
#include <filesystem>
#include <regex>
#include <system_error>

#include "marrow/owned_text.h"
#include "marrow/user_defaults.h"
#include "marrow/utility_app.h"
#include "marrow/utility_file.h"
#include "marrow/utility_string.h"
#include "ostrevan/host_settings.h"
#include "ostrevan/platform_commands.h"
#include "ostrevan/plugin_loader.h"

namespace ostrevan {
namespace {

// Does nothing when "application" or its "modules" array is missing or of another type. Entries
// that are not objects, or that lack a string "windows:name", are skipped.
void LoadListedModules(const rapidjson::Value& manifest) {
  const auto application = manifest.FindMember("application");
  if (application == manifest.MemberEnd() || !application->value.IsObject()) {
    return;
  }
  const auto modules = application->value.FindMember("modules");
  if (modules == application->value.MemberEnd() || !modules->value.IsArray()) {
    return;
  }
  const BASOwnedWide pluginsDir(BASUtilityApp::GetProductPluginsDir());
  if (pluginsDir == nullptr) {
    LOG(ERROR) << "The product plug-ins folder is unknown; no module is loaded";
    return;
  }
  const std::wstring plugins(pluginsDir.get());
  for (const rapidjson::Value& entry : modules->value.GetArray()) {
    if (!entry.IsObject()) {
      continue;
    }
    const auto name = entry.FindMember("windows:name");
    if (name == entry.MemberEnd() || !name->value.IsString()) {
      continue;
    }
    const std::string id(name->value.GetString(), name->value.GetStringLength());
    // One module that cannot be loaded, for whatever reason, must not keep the modules after it
    // and the platform commands from being registered.
    try {
      // A name listed twice gets this warning the second time, because LoadPlugin returns null for
      // a module that is already loaded.
      if (LoadPlugin(plugins + BASUtilityString::ToWide(id) + L"/") == nullptr) {
        LOG(WARNING) << "Module " << id << " named by the application manifest is not loaded";
      }
    } catch (const std::exception& e) {
      LOG(ERROR) << "Module " << id
                 << " named by the application manifest is not loaded: " << e.what();
    }
  }
}

}  // namespace

// Null when the store, its "manifest" object or a "windows::version" equal to the integer 1 is
// missing.
const rapidjson::Value* UsableManifest() {
  const BASUserDefaults* store = BASUserDefaults::GetUserDefaults("ApplicationManifest");
  if (store == nullptr) {
    return nullptr;
  }
  const rapidjson::Value* manifest = store->GetValueObject("manifest");
  if (manifest == nullptr || !manifest->IsObject()) {
    return nullptr;
  }
  const auto version = manifest->FindMember("windows::version");
  // Only the integer 1 counts: rapidjson keeps 1.0 a double and "1" a string.
  if (version == manifest->MemberEnd() || !version->value.IsInt() || version->value.GetInt() != 1) {
    return nullptr;
  }
  return manifest;
}

// False only when there is no usable manifest, and then nothing is registered. Modules that fail
// to load do not change the true result.
bool LoadManifestModules() {
  const rapidjson::Value* manifest = UsableManifest();
  if (manifest == nullptr) {
    LOG(WARNING) << "No usable application manifest; no module is loaded";
    return false;
  }
  LoadListedModules(*manifest);
  RegisterPlatformCommands();
  return true;
}

// The program is looked for under the same name as its folder, converted to UTF-8.
std::wstring FindAddinTool(const std::wstring& toolName) {
  return FindAddinTool(toolName, BASUtilityString::ToUtf8(toolName));
}

std::wstring FindAddinTool(const std::wstring& folderName, const std::string& programName) {
  // Without a host settings file there is no add-in folder; the root folder would be no
  // substitute (anyone may create folders there).
  const std::wstring settingsFile = HostSettingsFile();
  const size_t separator = settingsFile.rfind(L'/');
  if (folderName.empty() || programName.empty() || separator == std::wstring::npos) {
    return std::wstring();
  }
  const std::string toolFolder = BASUtilityString::ToUtf8(settingsFile.substr(0, separator)) +
                                 "/Addins/" + BASUtilityString::ToUtf8(folderName) + "/";
  const std::string& tool = programName;
  // regex_match needs the whole name to match: "2.0.26" qualifies, while "2.0", "v2.0.26" and
  // "2.0.26-beta" do not.
  static const std::regex kVersionName("[0-9]+[.]{1}[0-9]+[.]{1}[0-9]+");

  std::string best;
  std::error_code error;
  // An error opening or advancing the listing ends the scan, but versions found before it still
  // count.
  for (std::filesystem::directory_iterator it(toolFolder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code typeError;
    if (!it->is_directory(typeError)) {
      continue;
    }
    const std::string name = it->path().filename().string();
    if (!std::regex_match(name, kVersionName)) {
      continue;
    }
    if (!BASUtilityFile::IsFileExist((toolFolder + name + "/Bin/" + tool).c_str())) {
      continue;
    }
    // A folder without Bin/<program> never competes, so an empty newer version folder cannot hide
    // an older one that holds the tool.
    if (best.empty() || BASUtilityString::CompareVersion(best.c_str(), name.c_str()) == -1) {
      best = name;
    }
  }
  if (best.empty()) {
    return std::wstring();
  }
  // The result is the version folder itself, with no trailing separator and no Bin.
  return BASUtilityString::ToWide(toolFolder + best);
}

}  // namespace ostrevan
