// One adb transport connection from a host's adb server, seen from the phone's side.
#ifndef PHONE_SIM_CONNECTION_H_
#define PHONE_SIM_CONNECTION_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "phone.h"

namespace phonesim {

// Speaks the device side of the transport on a connected socket: answers CNXN with the
// phone's banner (never asks for AUTH), opens streams for OPEN requests and runs each stream's
// service on a thread of its own. Flow control follows the protocol: every WRTE received is
// acknowledged with OKAY, and a stream sends its next WRTE only after the previous one was
// acknowledged.
class Connection {
 public:
  // Takes ownership of the socket `fd`. `phone` must outlive the connection.
  Connection(int fd, const Phone& phone, bool legacy);
  ~Connection();  // ends and joins every stream thread, closes the socket

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads packets until the peer disconnects, a protocol error occurs or Shutdown() is called.
  void Serve();

  // Makes Serve return soon. Safe from any thread.
  void Shutdown();

 private:
  class Stream;

  bool ReadExactly(void* data, size_t size);
  bool SendPacket(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload);
  void HandleConnect(uint32_t version, uint32_t maxPayload);
  void HandleOpen(uint32_t remoteId, std::string_view payload);
  std::shared_ptr<Stream> FindStream(uint32_t localId);
  void Forget(uint32_t localId);
  void CloseAllStreams();
  void ReapFinished();

  const int fd_;
  const Phone& phone_;
  const bool legacy_;
  std::atomic<uint32_t> maxPayload_;
  bool connected_ = false;  // only touched by the Serve thread
  uint32_t nextId_ = 1;     // only touched by the Serve thread

  std::mutex sendMutex_;  // serializes whole packets on the socket

  std::mutex streamsMutex_;
  std::map<uint32_t, std::shared_ptr<Stream>> open_;  // guarded by streamsMutex_: by local id
  std::vector<std::shared_ptr<Stream>> all_;          // guarded by streamsMutex_: to be joined
};

}  // namespace phonesim

#endif  // PHONE_SIM_CONNECTION_H_
