// The services a phone offers on an adb stream: shell (v1 and the framed v2 protocol), exec
// and the file sync protocol.
#ifndef PHONE_SIM_SERVICES_H_
#define PHONE_SIM_SERVICES_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "phone.h"

namespace phonesim {

// One open stream as a service sees it. Used by one service thread at a time.
class StreamIo {
 public:
  virtual ~StreamIo() = default;

  // Reads exactly `size` bytes. Returns false when the stream closed before that.
  virtual bool Read(void* data, size_t size) = 0;

  // Sends `data` in as many packets as the peer accepts, each after the previous one was
  // acknowledged. Returns false when the stream closed.
  virtual bool Write(std::string_view data) = 0;

  // Largest payload of one packet on this connection.
  virtual size_t maxPayload() const = 0;

  // Drops the whole connection at once, as when the cable is pulled: no CLSE, no more packets.
  virtual void DropConnection() = 0;
};

using Service = std::function<void(StreamIo&)>;

// The service an OPEN request names ("shell,v2,TERM=xterm,raw:ls", "shell:ls", "exec:ls",
// "sync:"). Returns an empty function for services this phone does not offer; with `legacy`
// the phone offers what an old adbd does (no shell protocol, no stat_v2/ls_v2 requests).
Service FindService(const Phone& phone, bool legacy, std::string_view name);

}  // namespace phonesim

#endif  // PHONE_SIM_SERVICES_H_
