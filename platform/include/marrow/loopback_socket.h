// A TCP connection to a server on this computer's loopback address (127.0.0.1), such as the
// adb server. Every call blocks for at most the time it is given; a peer that has gone shows as
// kClosed or kFailed, never as a signal that ends the process.
//
// One object is used by one thread at a time; different objects may be used from any threads.
// The descriptor is not inherited by programs started later.
#ifndef MARROW_LOOPBACK_SOCKET_H_
#define MARROW_LOOPBACK_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "marrow/export.h"

// How one transfer on a connection went.
enum class BASSocketIo {
  kDone = 1,      // the bytes asked for moved (ReadSome: at least one byte)
  kTimedOut = 2,  // the time limit passed first; the connection stays usable
  kClosed = 3,    // the peer closed the connection (a read found no more bytes)
  kFailed = 4,    // a system error (reset, no connection); error() says which
};

class MARROW_API BASLoopbackConnection {
 public:
  BASLoopbackConnection() = default;  // not connected
  ~BASLoopbackConnection();
  BASLoopbackConnection(BASLoopbackConnection&& other) noexcept;
  BASLoopbackConnection& operator=(BASLoopbackConnection&& other) noexcept;
  BASLoopbackConnection(const BASLoopbackConnection&) = delete;
  BASLoopbackConnection& operator=(const BASLoopbackConnection&) = delete;

  // Connects to 127.0.0.1:`port`, waiting at most `timeoutMs` (at least 1). Closes any earlier
  // connection first. False when nobody accepted in time; error() then says why ("connection
  // refused", "timed out").
  bool Connect(uint16_t port, int64_t timeoutMs);
  bool IsOpen() const { return fd_ >= 0; }

  // Sends all `size` bytes, waiting at most `timeoutMs` in all for room to send them. After
  // anything but kDone an unknown part may have been sent.
  BASSocketIo WriteAll(const void* data, size_t size, int64_t timeoutMs);

  // Receives between 1 and `capacity` bytes into `data` (`*got` tells how many), waiting at
  // most `timeoutMs` (0: only what has already arrived) for the first of them.
  BASSocketIo ReadSome(void* data, size_t capacity, int64_t timeoutMs, size_t* got);

  // Receives exactly `size` bytes, waiting at most `timeoutMs` in all. After anything but kDone
  // an unknown part of them was received.
  BASSocketIo ReadExact(void* data, size_t size, int64_t timeoutMs);

  // Closes the connection; a closed object may Connect again.
  void Close();

  // The last failure in words, with the system's text: "cannot connect to 127.0.0.1:5037:
  // Connection refused".
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

#endif  // MARROW_LOOPBACK_SOCKET_H_
