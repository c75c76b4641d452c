// Cost of one command-bus send: a targeted send to one host receiver and a broadcast to eight,
// each against calling the same receive functions directly through a function pointer. Runs the
// loops on 1 and on 8 threads at once and prints one JSON object per case on standard output:
//   {"name":..., "threads":N, "ours_ns":..., "reference_ns":..., "ratio":...}
// where the nanoseconds are wall time per send (per direct-call round) summed over no thread,
// i.e. the time one thread needs for one send while the others run the same loop.
//
//   bus_bench [--iterations N]
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "marrow/utility_app.h"
#include "ostrevan/command_bus.h"
#include "ostrevan/module_abi.h"

namespace {

constexpr int kReceivers = 8;
const char kTargeted[] = "BENCH_TARGETED";
const char kBroadcast[] = "BENCH_BROADCAST";

// Each receiver does a little real work on the message so that neither path is optimised away.
void Receive(CommandMessage* message) {
  message->result += 1;
}

using Clock = std::chrono::steady_clock;

// Runs `body(iterations)` on `threads` threads started together; returns the mean wall
// nanoseconds one iteration took on one thread.
template <typename Body>
double PerIteration(int threads, int64_t iterations, Body body) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<double> seconds(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load())
        std::this_thread::yield();
      const auto start = Clock::now();
      body(iterations);
      seconds[static_cast<size_t>(t)] = std::chrono::duration<double>(Clock::now() - start).count();
    });
  }
  while (ready.load() != threads)
    std::this_thread::yield();
  go.store(true);
  for (auto& w : workers)
    w.join();
  double sum = 0;
  for (double s : seconds)
    sum += s;
  return sum / threads / static_cast<double>(iterations) * 1e9;
}

CommandEntry volatile gDirect[kReceivers];

// A handle standing for a sending module: anything non-null that is not the host's.
ModuleHandle Sender() {
  static int anchor;
  return reinterpret_cast<ModuleHandle>(&anchor);
}

ModuleHandle Host() {
  return reinterpret_cast<ModuleHandle>(BASUtilityApp::GetHostModuleHandle());
}

void SendTargeted(int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    CommandMessage m;
    std::memset(&m, 0, sizeof m);
    m.command = kTargeted;
    m.sender = Sender();
    m.target = Host();
    ostrevan::SendCommand(&m);
    if (m.result != 1)
      std::abort();
  }
}

void CallOne(int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    CommandMessage m;
    std::memset(&m, 0, sizeof m);
    m.command = kTargeted;
    gDirect[0](&m);
    if (m.result != 1)
      std::abort();
  }
}

void SendBroadcast(int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    CommandMessage m;
    std::memset(&m, 0, sizeof m);
    m.command = kBroadcast;
    m.sender = Sender();
    ostrevan::SendCommand(&m);
    if (m.result != kReceivers)
      std::abort();
  }
}

void CallEight(int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    CommandMessage m;
    std::memset(&m, 0, sizeof m);
    m.command = kBroadcast;
    for (int r = 0; r < kReceivers; ++r)
      gDirect[r](&m);
    if (m.result != kReceivers)
      std::abort();
  }
}

}  // namespace

int main(int argc, char** argv) {
  int64_t iterations = 1000000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--iterations") == 0)
      iterations = std::atoll(argv[i + 1]);
  }
  ostrevan::RegisterHostCommand(kTargeted, Receive);
  for (int r = 0; r < kReceivers; ++r) {
    ostrevan::RegisterHostCommand(kBroadcast, Receive);
    gDirect[r] = Receive;
  }

  struct Case {
    const char* name;
    void (*ours)(int64_t);
    void (*reference)(int64_t);
  };
  const Case cases[] = {{"bus_targeted", SendTargeted, CallOne},
                        {"bus_broadcast8", SendBroadcast, CallEight}};
  bool first = true;
  std::printf("[");
  for (const Case& c : cases) {
    for (int threads : {1, 8}) {
      // Fewer iterations per thread with 8 threads keep the run short on a 2-core machine.
      const int64_t n = threads == 1 ? iterations : iterations / 4;
      PerIteration(threads, n / 10, c.ours);  // warm-up
      const double ours = PerIteration(threads, n, c.ours);
      const double reference = PerIteration(threads, n, c.reference);
      std::printf(
          "%s\n {\"name\": \"%s_%dthread%s\", \"threads\": %d, \"ours_ns\": %.2f, "
          "\"reference_ns\": %.2f, \"ratio\": %.2f}",
          first ? "" : ",", c.name, threads, threads == 1 ? "" : "s", threads, ours, reference,
          ours / reference);
      first = false;
    }
  }
  std::printf("\n]\n");
  return 0;
}
