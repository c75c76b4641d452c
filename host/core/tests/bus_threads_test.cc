// Sends from several threads while modules are loaded and host commands registered. Each send
// must see a prefix of the final receiver list: entries in registration order, none skipped,
// none twice. Also run under ThreadSanitizer (build with -DOSTREVAN_SANITIZE=thread).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "module_fixture.h"
#include "ostrevan/command_bus.h"
#include "ostrevan/plugin_loader.h"

namespace ostrevan::testing {
namespace {

constexpr int kSenderThreads = 4;
constexpr int kModules = 6;

class CoreBusThreadsTest : public CoreTest {};

TEST_F(CoreBusThreadsTest, SendsWhileModulesLoadSeePrefixesOfTheReceiverList) {
  for (int i = 0; i < kModules; ++i) {
    const std::string name = "M" + std::to_string(i);
    InstallVersion(root_ / name, "1.0.0",
                   MakeDescriptor(name, "lib" + name + ".so", "1.0.0", {"PING"}),
                   TestLibraries::Module(), "lib" + name + ".so");
  }

  std::atomic<bool> stop{false};
  std::atomic<int> sends{0};
  // Each thread keeps the receiver lists it saw; they are checked after the final order is known.
  std::vector<std::vector<std::vector<ModuleHandle>>> seen(kSenderThreads);
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenderThreads; ++t) {
    senders.emplace_back([&, t] {
      const auto sender = reinterpret_cast<ModuleHandle>(static_cast<uintptr_t>(0x1000 + t));
      while (!stop.load()) {
        Recorder recorder;
        CommandMessage message{};
        message.command = "PING";
        message.object = recorder.probe();
        message.sender = sender;
        SendCommand(&message);
        seen[t].push_back(recorder.ReceiversOf("PING"));
        FindPlugin("M0");
        sends.fetch_add(1);
      }
    });
  }

  // Wait until sends are really running before the tables start to grow.
  while (sends.load() < kSenderThreads) {
    std::this_thread::yield();
  }
  std::vector<ModuleHandle> order;
  for (int i = 0; i < kModules; ++i) {
    ModuleHandle handle = nullptr;
    ASSERT_NE(Load(root_ / ("M" + std::to_string(i)), &handle), nullptr);
    order.push_back(handle);
    RegisterHostCommand("PING", RecordingHostHandler);
    order.push_back(HostHandle());
  }
  const int sendsAfterLoading = sends.load();
  while (sends.load() < sendsAfterLoading + kSenderThreads * 2) {
    std::this_thread::yield();
  }
  stop = true;
  for (auto& thread : senders) {
    thread.join();
  }

  size_t complete = 0;
  for (const auto& lists : seen) {
    for (const auto& receivers : lists) {
      ASSERT_LE(receivers.size(), order.size());
      ASSERT_TRUE(std::equal(receivers.begin(), receivers.end(), order.begin()));
      complete += receivers.size() == order.size();
    }
  }
  EXPECT_GT(complete, 0u);
}

// A second thread loads the same module while the first is inside its RegisterModule, the
// window between the "already loaded" check and the insertion. The first load lets the second
// run for a while (or finish) before it goes on; either way exactly one load may succeed.
TEST_F(CoreBusThreadsTest, ConcurrentLoadsOfOneModuleRegisterItOnce) {
  static fs::path folder;
  static std::atomic<bool> secondStarted;
  static std::atomic<int> loaded;
  static std::mutex mutex;
  static std::condition_variable secondFinished;
  static bool secondDone;
  static std::thread second;
  folder = root_ / "Shared";
  secondStarted = false;
  loaded = 0;
  secondDone = false;
  InstallVersion(folder, "1.0.0", MakeDescriptor("Shared", "s.so", "1.0.0", {"PING"}),
                 TestLibraries::Module(), "s.so");

  RegisterHostCommand(TEST_COMMAND_REGISTERED, [](CommandMessage*) {
    if (secondStarted.exchange(true)) {
      return;  // The second load's own announcement.
    }
    second = std::thread([] {
      if (LoadPlugin(Wide(folder)) != nullptr) {
        loaded.fetch_add(1);
      }
      std::lock_guard<std::mutex> lock(mutex);
      secondDone = true;
      secondFinished.notify_all();
    });
    // A correct loader keeps the second load waiting until this one is done, so this wait
    // only bounds how long the first load pauses; it decides nothing.
    std::unique_lock<std::mutex> lock(mutex);
    secondFinished.wait_for(lock, std::chrono::milliseconds(200), [] { return secondDone; });
  });

  if (LoadPlugin(Wide(folder)) != nullptr) {
    loaded.fetch_add(1);
  }
  ASSERT_TRUE(secondStarted.load());
  second.join();
  EXPECT_EQ(loaded.load(), 1);

  Recorder recorder;
  CommandMessage message{};
  message.command = "PING";
  message.object = recorder.probe();
  SendHostCommand(&message);
  EXPECT_EQ(recorder.ReceiversOf("PING").size(), 1u);
}

}  // namespace
}  // namespace ostrevan::testing
