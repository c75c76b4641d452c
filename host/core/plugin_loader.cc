#include "ostrevan/plugin_loader.h"

#include <glog/logging.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "marrow/dynamic_library.h"
#include "marrow/utility_file.h"
#include "marrow/utility_string.h"
#include "ostrevan/command_bus.h"
#include "ostrevan/module_abi.h"
#include "plugin_loader_internal.h"
#include "registry.h"

namespace ostrevan {

namespace {

constexpr char kDescriptorName[] = "plugin.load";
constexpr char kPathSeparator = '/';

// What the loader reads from a descriptor. Absent optional members keep these defaults.
struct Descriptor {
  std::string id;
  std::string path;
  std::string version;
  int32_t type = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::string createCommand;
  std::vector<std::string> recvCommands;
  std::vector<std::string> sendCommands;
  std::vector<std::string> requires_;
  std::vector<std::string> optionals;
};

// Reads a required or optional string member. False (with *error set) when it is missing but
// required, or present with another type.
bool ReadString(const rapidjson::Value& root, const char* key, bool required, std::string* out,
                std::string* error) {
  auto member = root.FindMember(key);
  if (member == root.MemberEnd()) {
    if (required) {
      *error = std::string("\"") + key + "\" is missing";
      return false;
    }
    return true;
  }
  if (!member->value.IsString()) {
    *error = std::string("\"") + key + "\" is not a string";
    return false;
  }
  out->assign(member->value.GetString(), member->value.GetStringLength());
  return true;
}

bool ReadInt(const rapidjson::Value& root, const char* key, int32_t* out, std::string* error) {
  auto member = root.FindMember(key);
  if (member == root.MemberEnd()) {
    return true;
  }
  if (!member->value.IsInt()) {
    *error = std::string("\"") + key + "\" is not a 32-bit integer";
    return false;
  }
  *out = member->value.GetInt();
  return true;
}

bool ReadStringArray(const rapidjson::Value& root, const char* key, std::vector<std::string>* out,
                     std::string* error) {
  auto member = root.FindMember(key);
  if (member == root.MemberEnd()) {
    return true;
  }
  if (!member->value.IsArray()) {
    *error = std::string("\"") + key + "\" is not an array";
    return false;
  }
  for (const auto& item : member->value.GetArray()) {
    if (!item.IsString()) {
      *error = std::string("\"") + key + "\" holds a value that is not a string";
      return false;
    }
    out->emplace_back(item.GetString(), item.GetStringLength());
  }
  return true;
}

// Checks the whole descriptor up front, so that a candidate is either taken completely or
// skipped with one message naming the first fault.
bool ReadDescriptor(const rapidjson::Document& root, Descriptor* out, std::string* error) {
  if (!root.IsObject()) {
    *error = "the descriptor is not a JSON object";
    return false;
  }
  return ReadString(root, "id", true, &out->id, error) &&
         ReadString(root, "path", true, &out->path, error) &&
         ReadString(root, "version", true, &out->version, error) &&
         ReadInt(root, "type", &out->type, error) &&
         ReadStringArray(root, "command-recv", &out->recvCommands, error) &&
         ReadStringArray(root, "command-send", &out->sendCommands, error) &&
         ReadStringArray(root, "require", &out->requires_, error) &&
         ReadStringArray(root, "optional", &out->optionals, error) &&
         ReadInt(root, "width", &out->width, error) &&
         ReadInt(root, "height", &out->height, error) &&
         ReadString(root, "command-create", false, &out->createCommand, error);
}

// The version sub-folders of `folder` that hold a descriptor, in enumeration order.
std::vector<std::string> ListVersionFolders(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    return names;  // Missing or unreadable module folder: no candidates.
  }
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      break;
    }
    std::error_code typeError;
    if (!it->is_directory(typeError)) {
      continue;
    }
    std::string name = it->path().filename().string();
    if (name == "." || name == "..") {
      continue;
    }
    const std::string descriptor = folder + name + kPathSeparator + kDescriptorName;
    if (!BASUtilityFile::IsFileExist(descriptor.c_str())) {
      continue;
    }
    names.push_back(std::move(name));
  }
  return names;
}

bool IsLoaded(const std::string& id) {
  WriterLock lock(internal::RegistryLock());
  const auto& plugins = internal::RegistryLocked().plugins;
  return plugins.find(id) != plugins.end();
}

// Tries one version folder; returns the entered record, or null to go on with the next one.
PluginInfo* TryCandidate(const std::string& versionFolder) {
  const std::string descriptorPath = versionFolder + kDescriptorName;
  // Only a regular file of bounded size is read: a folder, FIFO or device under the
  // descriptor's name must neither block the loader nor make it allocate what the system
  // reports as that thing's size.
  const BASFileReadResult descriptorFile =
      BASUtilityFile::ReadRegularFile(descriptorPath.c_str(), internal::kMaxDescriptorBytes);
  if (descriptorFile.status != BASFileReadStatus::kRead) {
    LOG(ERROR) << "Cannot read the module descriptor " << descriptorPath << ": "
               << descriptorFile.error;
    return nullptr;
  }

  rapidjson::Document document;
  // Iterative: a descriptor nested deeply enough would otherwise overflow the stack. Parsed as
  // NUL-terminated text: whatever follows an embedded NUL is not part of the descriptor.
  document.Parse<rapidjson::kParseIterativeFlag>(descriptorFile.contents.c_str());
  if (document.HasParseError()) {
    LOG(ERROR) << "Cannot parse the module descriptor " << descriptorPath << ": "
               << rapidjson::GetParseError_En(document.GetParseError()) << " (offset "
               << document.GetErrorOffset() << ")";
    return nullptr;
  }
  Descriptor descriptor;
  std::string error;
  if (!ReadDescriptor(document, &descriptor, &error)) {
    LOG(ERROR) << "Unusable module descriptor " << descriptorPath << ": " << error;
    return nullptr;
  }

  if (IsLoaded(descriptor.id)) {
    return nullptr;
  }

  // Descriptors written for the other platform separate folders with backslashes.
  std::string relativePath = descriptor.path;
  std::replace(relativePath.begin(), relativePath.end(), '\\', kPathSeparator);
  // The library lies in the version folder or below it. A descriptor is outside input: a path
  // that climbs out through ".." or starts at the root would load a library from anywhere.
  if (!BASUtilityFile::IsRelativePathInside(relativePath)) {
    LOG(ERROR) << "Unusable module descriptor " << descriptorPath
               << ": \"path\" leaves the version folder";
    return nullptr;
  }
  const std::string libraryPath = versionFolder + relativePath;
  if (!BASUtilityFile::IsFileExist(libraryPath.c_str())) {
    LOG(WARNING) << "Module library " << libraryPath << " named by " << descriptorPath
                 << " does not exist";
    return nullptr;
  }

  // A module's own dependent libraries lie beside it. They are found through the module
  // library's run-path ($ORIGIN, set when the module is linked) rather than by widening the
  // process's library search path around this call, so nothing process-wide changes and
  // everything after the load runs with the default search order.
  std::string loadError;
  void* handle = BASDynamicLibrary::Open(libraryPath, &loadError);
  if (handle == nullptr) {
    LOG(WARNING) << "Cannot load module library " << libraryPath << ": " << loadError;
    return nullptr;
  }
  auto registerModule = reinterpret_cast<RegisterModuleEntry>(
      BASDynamicLibrary::Symbol(handle, OSTREVAN_REGISTER_MODULE_SYMBOL, &loadError));
  if (registerModule == nullptr) {
    // The library stays loaded: modules are never unloaded.
    LOG(WARNING) << "No entry point [" << OSTREVAN_REGISTER_MODULE_SYMBOL << "] in module library ["
                 << libraryPath << "]";
    return nullptr;
  }

  auto info = std::make_unique<PluginInfo>();
  info->type = descriptor.type;
  info->version = descriptor.version;
  info->id = descriptor.id;
  info->path = libraryPath;

  // Not under the registry lock: the module may send commands from inside RegisterModule. It
  // receives none until its registration is entered below.
  auto* registration = new PluginRegistration{HostSendEntry, nullptr, handle, 0};
  try {
    registerModule(registration);
  } catch (...) {
    // A module that throws here has seen its registration and may still send through it, so
    // the registration stays allocated, listed with the abandoned ones.
    WriterLock lock(internal::RegistryLock());
    internal::RegistryLocked().abandonedRegistrations.push_back(registration);
    throw;
  }

  WriterLock lock(internal::RegistryLock());
  internal::Registry& registry = internal::RegistryLocked();
  // The table owns the record from here on.
  PluginInfo*& entry = registry.plugins[info->id];
  PluginInfo* const record = info.release();
  entry = record;
  for (const std::string& name : descriptor.recvCommands) {
    auto found = registry.receivers.find(name);
    if (found == registry.receivers.end()) {
      found = registry.receivers.emplace(name, std::vector<PluginRegistration*>()).first;
    }
    found->second.push_back(registration);
    record->recvCommands.push_back(name);
  }
  record->sendCommands = std::move(descriptor.sendCommands);
  record->requires_ = std::move(descriptor.requires_);
  record->optionals = std::move(descriptor.optionals);
  record->width = descriptor.width;
  record->height = descriptor.height;
  record->createCommand = std::move(descriptor.createCommand);
  return record;
}

// Serialises loads. The "already loaded" check and the insertion are separate steps with
// RegisterModule between them, so two loads of one module on two threads would otherwise both
// register it. Recursive, so that a module that asks for another module to be loaded from
// inside its RegisterModule (on the same thread) does not deadlock.
std::recursive_mutex& LoadLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

}  // namespace

namespace internal {

std::vector<std::string> OrderCandidates(const std::vector<std::string>& versionNames) {
  std::vector<std::string> candidates;
  std::string best;
  for (const std::string& name : versionNames) {
    if (best.empty()) {
      best = name;
      candidates.push_back(name);
    } else if (BASUtilityString::CompareVersion(name.c_str(), best.c_str()) >= 0) {
      best = name;
      candidates.insert(candidates.begin(), name);
    } else {
      candidates.push_back(name);
    }
  }
  return candidates;
}

}  // namespace internal

PluginInfo* LoadPlugin(const std::wstring& folder) {
  internal::RegistryLock();  // Creates the registries on first use.
  std::lock_guard<std::recursive_mutex> loadLock(LoadLock());

  // Callers learn of a failure only through null; an exception let through here would end a
  // receiver on a module's thread or the manifest pass, so none leaves.
  std::string moduleFolder;
  std::vector<std::string> candidates;
  try {
    moduleFolder = BASUtilityString::ToUtf8(folder);
    if (moduleFolder.empty()) {
      return nullptr;
    }
    if (moduleFolder.back() != kPathSeparator) {
      moduleFolder.push_back(kPathSeparator);
    }
    candidates = internal::OrderCandidates(ListVersionFolders(moduleFolder));
  } catch (const std::exception& e) {
    LOG(ERROR) << "Cannot list the versions in the module folder " << moduleFolder << ": "
               << e.what();
    return nullptr;
  }
  for (const std::string& version : candidates) {
    // Whatever goes wrong with one version (memory, a module that throws from RegisterModule)
    // stays with that version, and the next one is tried.
    const std::string versionFolder = moduleFolder + version + kPathSeparator;
    try {
      PluginInfo* info = TryCandidate(versionFolder);
      if (info != nullptr) {
        return info;
      }
    } catch (const std::exception& e) {
      LOG(ERROR) << "Loading the module in " << versionFolder << " failed: " << e.what();
    } catch (...) {
      LOG(ERROR) << "Loading the module in " << versionFolder << " failed: unknown exception";
    }
  }
  return nullptr;
}

PluginInfo* FindPlugin(const char* id) {
  if (id == nullptr) {
    return nullptr;
  }
  WriterLock lock(internal::RegistryLock());
  const auto& plugins = internal::RegistryLocked().plugins;
  auto found = plugins.find(std::string_view(id));
  return found == plugins.end() ? nullptr : found->second;
}

PluginInfo* AddHostPlugin(const char* id) {
  auto* info = new PluginInfo;
  info->type = 2;
  info->id = id != nullptr ? id : "";
  WriterLock lock(internal::RegistryLock());
  // A replaced record stays allocated (and listed): earlier callers may still hold it.
  internal::Registry& registry = internal::RegistryLocked();
  PluginInfo*& entry = registry.plugins[info->id];
  if (entry != nullptr) {
    registry.replacedPlugins.push_back(entry);
  }
  entry = info;
  return info;
}

}  // namespace ostrevan
