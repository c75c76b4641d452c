// phone-sim: a simulated Android phone for tests. It plays the phone's side of the adb
// transport on 127.0.0.1 so that the real adb client can attach it with "adb connect".
//
//   phone-sim --phone DIR [--port N] [--port-file FILE] [--legacy] [--verbose]
//
// DIR holds phone.json and root/ (the phone's "/"). With --port 0 (the default) a free port
// is chosen; the port is printed on standard output and written to FILE once the phone
// listens. SIGTERM or SIGINT end it cleanly.

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "log.h"
#include "phone.h"
#include "server.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: phone-sim --phone DIR [--port N] [--port-file FILE] [--legacy] "
               "[--verbose]\n");
  return 2;
}

// Writes the port so that a reader never sees a half-written file.
bool WritePortFile(const std::string& path, uint16_t port) {
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << port << "\n";
    if (!out)
      return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  std::string phoneDir, portFile;
  long port = 0;
  bool legacy = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--phone") {
      const char* v = value();
      if (v == nullptr)
        return Usage();
      phoneDir = v;
    } else if (arg == "--port") {
      const char* v = value();
      char* end = nullptr;
      if (v == nullptr)
        return Usage();
      port = std::strtol(v, &end, 10);
      if (*end != '\0' || port < 0 || port > 65535)
        return Usage();
    } else if (arg == "--port-file") {
      const char* v = value();
      if (v == nullptr)
        return Usage();
      portFile = v;
    } else if (arg == "--legacy") {
      legacy = true;
    } else if (arg == "--verbose") {
      phonesim::SetVerbose(true);
    } else {
      return Usage();
    }
  }
  if (phoneDir.empty())
    return Usage();

  std::string error;
  auto phone = phonesim::Phone::Open(phoneDir, &error);
  if (!phone) {
    phonesim::Log("%s", error.c_str());
    return 1;
  }
  legacy = legacy || phone->State().legacy;

  // Every thread inherits this mask; the signals are taken by the waiting thread below only.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto server = phonesim::Server::Listen(static_cast<uint16_t>(port), &error);
  if (!server) {
    phonesim::Log("%s", error.c_str());
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(server->port()));
  std::fflush(stdout);
  if (!portFile.empty() && !WritePortFile(portFile, server->port())) {
    phonesim::Log("cannot write %s", portFile.c_str());
    return 1;
  }
  phonesim::Log("phone %s listening on 127.0.0.1:%u%s", phoneDir.c_str(),
                static_cast<unsigned>(server->port()), legacy ? " (legacy)" : "");

  phonesim::Server* raw = server.get();
  std::atomic<bool> signalled{false};
  std::thread waiter([raw, signals, &signalled]() {
    int sig = 0;
    sigwait(&signals, &sig);
    signalled.store(true);
    raw->Stop();
  });

  server->Run(*phone, legacy);
  // Run also returns when the listener fails; wake the waiter then, so it can be joined
  // before the server it points to goes away.
  if (!signalled.load())
    pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  phonesim::Log("stopped");
  return 0;
}
