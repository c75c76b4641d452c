// The bus under load: many threads send broadcast, targeted and relayed commands while further
// modules are loaded on demand, some of them by two threads at once. Every delivery is counted.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "module_fixture.h"
#include "ostrevan/command_bus.h"
#include "ostrevan/plugin_loader.h"

namespace ostrevan::testing {
namespace {

constexpr int kEarlyModules = 3;
constexpr int kLateModules = 6;
constexpr int kSenderThreads = 6;
constexpr int kRoundsPerThread = 1000;

constexpr char kPing[] = "LOAD_PING";
constexpr char kTotal[] = "LOAD_TOTAL";

class CoreBusLoadTest : public CoreTest {};

ModuleHandle ThreadSender(int thread) {
  return reinterpret_cast<ModuleHandle>(static_cast<uintptr_t>(0x7000 + thread));
}

TEST_F(CoreBusLoadTest, DeliveriesUnderLoadAreExact) {
  RegisterHostCommand(kTotal, RecordingHostHandler);
  std::vector<ModuleHandle> early;
  for (int i = 0; i < kEarlyModules; ++i)
    early.push_back(InstallAndLoad("E" + std::to_string(i), {kPing, TEST_COMMAND_RELAY}));
  for (int i = 0; i < kLateModules; ++i) {
    const std::string name = "L" + std::to_string(i);
    InstallVersion(root_ / name, "1.0.0",
                   MakeDescriptor(name, "lib" + name + ".so", "1.0.0", {kPing, TEST_COMMAND_RELAY}),
                   TestLibraries::Module(), "lib" + name + ".so");
  }

  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  // Broadcast receiver lists seen per thread, checked against the final order afterwards.
  std::vector<std::vector<std::vector<ModuleHandle>>> seen(kSenderThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kSenderThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) {
        std::this_thread::yield();
      }
      for (int round = 0; round < kRoundsPerThread; ++round) {
        // A broadcast from outside every module.
        Recorder broadcast;
        CommandMessage ping{};
        ping.command = kPing;
        ping.object = broadcast.probe();
        ping.sender = ThreadSender(t);
        SendCommand(&ping);
        seen[t].push_back(broadcast.ReceiversOf(kPing));

        // A targeted send reaches only its target, exactly once.
        const ModuleHandle target = early[(t + round) % kEarlyModules];
        Recorder targeted;
        CommandMessage one{};
        one.command = kPing;
        one.object = targeted.probe();
        one.sender = ThreadSender(t);
        one.target = target;
        SendCommand(&one);
        if (targeted.ReceiversOf(kPing) != std::vector<ModuleHandle>{target})
          failures.fetch_add(1);

        // A relay: the target sends a new command from inside its receive entry, which only the
        // host receives.
        Recorder relay;
        CommandMessage relayed{};
        relayed.command = TEST_COMMAND_RELAY;
        relayed.text = kTotal;
        relayed.object = relay.probe();
        relayed.sender = ThreadSender(t);
        relayed.target = target;
        SendCommand(&relayed);
        const auto deliveries = relay.Deliveries();
        if (deliveries.size() != 2 || deliveries[0].receiver != target ||
            deliveries[0].command != TEST_COMMAND_RELAY || deliveries[1].receiver != HostHandle() ||
            deliveries[1].command != kTotal)
          failures.fetch_add(1);
      }
    });
  }

  // Each late module is loaded by two threads at once: exactly one of them loads it.
  go.store(true);
  for (int i = 0; i < kLateModules; ++i) {
    const fs::path folder = root_ / ("L" + std::to_string(i));
    PluginInfo* results[2] = {nullptr, nullptr};
    std::thread second([&] { results[1] = LoadPlugin(Wide(folder)); });
    results[0] = LoadPlugin(Wide(folder));
    second.join();
    EXPECT_TRUE((results[0] == nullptr) != (results[1] == nullptr)) << folder;
    const PluginInfo* info = FindPlugin(("L" + std::to_string(i)).c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info, results[0] != nullptr ? results[0] : results[1]);
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);

  // The final receiver order, taken from one more broadcast.
  Recorder final;
  CommandMessage ping{};
  ping.command = kPing;
  ping.object = final.probe();
  ping.sender = ThreadSender(99);
  SendCommand(&ping);
  const std::vector<ModuleHandle> order = final.ReceiversOf(kPing);
  ASSERT_EQ(order.size(), static_cast<size_t>(kEarlyModules + kLateModules));
  EXPECT_EQ(std::vector<ModuleHandle>(order.begin(), order.begin() + kEarlyModules), early);

  // Every broadcast reached a prefix of the final order, at least the early modules, each once.
  for (int t = 0; t < kSenderThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kRoundsPerThread));
    size_t previous = 0;
    for (const auto& receivers : seen[t]) {
      ASSERT_GE(receivers.size(), static_cast<size_t>(kEarlyModules));
      ASSERT_LE(receivers.size(), order.size());
      EXPECT_EQ(receivers,
                std::vector<ModuleHandle>(order.begin(), order.begin() + receivers.size()));
      // The tables only grow: one thread never sees fewer receivers than before.
      EXPECT_GE(receivers.size(), previous);
      previous = receivers.size();
    }
  }

  // A module's own broadcast reaches every other module, not itself.
  Recorder fromModule;
  CommandMessage own{};
  own.command = kPing;
  own.object = fromModule.probe();
  own.sender = order[0];
  SendCommand(&own);
  EXPECT_EQ(fromModule.ReceiversOf(kPing),
            std::vector<ModuleHandle>(order.begin() + 1, order.end()));
}

}  // namespace
}  // namespace ostrevan::testing
