// The host's two registries, shared by the loader and the command bus: the plug-in table (module
// id to record) and the receiver table (command name to the parties receiving it), both guarded
// by one registry lock. Private to this library.
#ifndef OSTREVAN_HOST_CORE_REGISTRY_H_
#define OSTREVAN_HOST_CORE_REGISTRY_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "marrow/thread_annotations.h"
#include "ostrevan/module_abi.h"
#include "ostrevan/plugin_loader.h"

namespace ostrevan::internal {

// Both maps compare keys byte by byte (std::string ordering) and accept std::string_view keys.
// Entries are only ever added; records and registrations are never freed.
struct Registry {
  std::map<std::string, PluginInfo*, std::less<>> plugins;
  // Each list is in registration order and only grows; an entry never changes once appended.
  // A dispatch copies the entries it will visit under the lock and calls them without it.
  std::map<std::string, std::vector<PluginRegistration*>, std::less<>> receivers;
  // Host records replaced under their id; never freed, as callers may still hold them.
  std::vector<PluginInfo*> replacedPlugins;
  // Registrations of modules whose RegisterModule threw: not entered anywhere, but never freed,
  // as the module may still send through them.
  std::vector<PluginRegistration*> abandonedRegistrations;
};

// The registry lock: one non-recursive reader-writer mutex, created on first use by a once-only
// initialisation. Sends hold it shared, everything that changes the registry exclusively. Never
// held while a receive entry or RegisterModule runs.
SharedMutex& RegistryLock();

// The current registries: call and use only while holding RegistryLock(), exclusively to change
// them.
Registry& RegistryLocked() REQUIRES_SHARED(RegistryLock());

// Replaces the registries with empty ones, leaving the old ones allocated. Takes the lock.
void ReplaceRegistryForTesting() EXCLUDES(RegistryLock());

}  // namespace ostrevan::internal

#endif  // OSTREVAN_HOST_CORE_REGISTRY_H_
