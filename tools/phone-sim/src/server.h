// The phone's TCP listener on 127.0.0.1, one thread per connected adb server.
#ifndef PHONE_SIM_SERVER_H_
#define PHONE_SIM_SERVER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "phone.h"

namespace phonesim {

class Server {
 public:
  // Listens on 127.0.0.1:`port` (0 picks a free port). Returns null and sets `error` on
  // failure.
  static std::unique_ptr<Server> Listen(uint16_t port, std::string* error);
  ~Server();

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const { return port_; }

  // Serves connections until Stop() is called, then ends every connection and returns once
  // all of them are gone. `phone` must outlive the call.
  void Run(const Phone& phone, bool legacy);

  // Makes Run return. Safe from any thread, but not from a signal handler.
  void Stop();

 private:
  Server(int listenFd, uint16_t port, int wakeRead, int wakeWrite);

  const int listenFd_;
  const uint16_t port_;
  const int wakeRead_;  // becomes readable when Stop() was called
  const int wakeWrite_;
};

}  // namespace phonesim

#endif  // PHONE_SIM_SERVER_H_
