#include "ostrevan/command_bus.h"

#include <glog/logging.h>

#include <algorithm>
#include <exception>
#include <string_view>
#include <vector>

#include "marrow/utility_app.h"
#include "registry.h"

namespace ostrevan {
namespace internal {

namespace {

std::once_flag g_registryOnce;
SharedMutex* g_registryLock = nullptr;
Registry* g_registry PT_GUARDED_BY(g_registryLock) = nullptr;
// Registries replaced by tests; kept (and reachable) because a send may still be reading one.
std::vector<Registry*>* g_retiredRegistries PT_GUARDED_BY(g_registryLock) = nullptr;

void CreateRegistry() {
  // Both live until the process ends: modules may still send while static objects of the host
  // are being destroyed.
  g_registryLock = new SharedMutex;
  g_registry = new Registry;
}

}  // namespace

SharedMutex& RegistryLock() RETURN_CAPABILITY(*g_registryLock) {
  std::call_once(g_registryOnce, CreateRegistry);
  return *g_registryLock;
}

Registry& RegistryLocked() {
  return *g_registry;
}

void ReplaceRegistryForTesting() {
  WriterLock lock(RegistryLock());
  // The old registry stays allocated: a send still running elsewhere keeps reading its lists.
  if (g_retiredRegistries == nullptr) {
    g_retiredRegistries = new std::vector<Registry*>;
  }
  g_retiredRegistries->push_back(g_registry);
  g_registry = new Registry;
}

}  // namespace internal

void SendCommand(CommandMessage* message) {
  if (message == nullptr || message->sender == nullptr || message->command == nullptr) {
    return;
  }
  // Routing is decided by the message as it was sent. A receiver may re-send this very record
  // (the host does so, restamping `sender`); that must not redirect the rest of this send.
  const ModuleHandle sender = message->sender;
  const ModuleHandle target = message->target;

  // The receivers this send visits: the list as it stands now, copied under one lock. Lists
  // only grow and an entry never changes once appended, so the copy holds exactly the entries a
  // walk of the live list would meet, and a receiver registered during the send is not visited.
  constexpr size_t kInlineReceivers = 16;
  const PluginRegistration* inlineReceivers[kInlineReceivers];
  std::vector<const PluginRegistration*> manyReceivers;
  const PluginRegistration* const* receivers = inlineReceivers;
  size_t count = 0;
  {
    // Shared: sends only read the registry, so they do not wait for one another.
    ReaderLock lock(internal::RegistryLock());
    auto& table = internal::RegistryLocked().receivers;
    auto found = table.find(std::string_view(message->command));
    if (found == table.end()) {
      return;
    }
    const std::vector<PluginRegistration*>& list = found->second;
    count = list.size();
    if (count <= kInlineReceivers) {
      std::copy(list.begin(), list.end(), inlineReceivers);
    } else {
      manyReceivers.assign(list.begin(), list.end());
      receivers = manyReceivers.data();
    }
  }

  for (size_t i = 0; i < count; ++i) {
    const PluginRegistration* entry = receivers[i];
    if (target != nullptr) {
      if (entry->moduleHandle == target) {
        if (entry->receiveEntry != nullptr) {
          entry->receiveEntry(message);
        }
        return;
      }
      continue;
    }
    if (entry->moduleHandle != sender && entry->receiveEntry != nullptr) {
      entry->receiveEntry(message);
    }
  }
}

void SendHostCommand(CommandMessage* message) {
  if (message == nullptr) {
    return;
  }
  message->sender = BASUtilityApp::GetHostModuleHandle();
  SendCommand(message);
}

extern "C" void HostSendEntry(CommandMessage* message) {
  // The module boundary: nothing may unwind into a module's frames.
  try {
    SendCommand(message);
  } catch (const std::exception& e) {
    LOG(ERROR) << "Sending command \"" << (message->command ? message->command : "")
               << "\" stopped by an exception: " << e.what();
  } catch (...) {
    LOG(ERROR) << "Sending command \"" << (message->command ? message->command : "")
               << "\" stopped by an unknown exception";
  }
}

void RegisterHostCommand(const char* name, CommandEntry handler) {
  if (name == nullptr || handler == nullptr) {
    return;
  }
  auto* registration =
      new PluginRegistration{nullptr, handler, BASUtilityApp::GetHostModuleHandle(), 0};
  WriterLock lock(internal::RegistryLock());
  auto& table = internal::RegistryLocked().receivers;
  auto found = table.find(std::string_view(name));
  if (found == table.end()) {
    found = table.emplace(name, std::vector<PluginRegistration*>()).first;
  }
  found->second.push_back(registration);
}

void ResetForTesting() {
  internal::ReplaceRegistryForTesting();
}

}  // namespace ostrevan
