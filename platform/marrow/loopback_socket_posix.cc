// TCP connections to 127.0.0.1 with poll()-bounded waits.
#include "marrow/loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "marrow/posix_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(int64_t timeoutMs) {
  return Clock::now() + std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0));
}

// Milliseconds left until `deadline` for poll(): 0 once it has passed.
int RemainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0)
    return 0;
  return static_cast<int>(std::min<int64_t>(left + 1, INT_MAX));
}

// Waits until `fd` is ready for `events` or the deadline passes: 1 ready, 0 timed out, -1 failed
// (errno set).
int WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return ready;
    return 1;
  }
}

// Acknowledges what arrives at once. A server that answers one request with several small
// writes (a stat, then the file's pieces) and waits for the acknowledgement of the first before
// sending the next (Nagle's rule) would otherwise wait for the delayed acknowledgement, up to
// 40 ms per request. Linux turns quick acknowledgement off again by itself, so it is set after
// every receive.
void AcknowledgeAtOnce(int fd) {
#if defined(TCP_QUICKACK)
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
#else
  (void)fd;
#endif
}

}  // namespace

BASLoopbackConnection::~BASLoopbackConnection() {
  Close();
}

BASLoopbackConnection::BASLoopbackConnection(BASLoopbackConnection&& other) noexcept
    : fd_(other.fd_), error_(std::move(other.error_)) {
  other.fd_ = -1;
}

BASLoopbackConnection& BASLoopbackConnection::operator=(BASLoopbackConnection&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    error_ = std::move(other.error_);
    other.fd_ = -1;
  }
  return *this;
}

bool BASLoopbackConnection::Connect(uint16_t port, int64_t timeoutMs) {
  Close();
  const std::string where = "127.0.0.1:" + std::to_string(port);
  marrow::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) {
    error_ = "cannot create a socket for " + where + ": " + marrow::ErrnoText(errno);
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno != EINPROGRESS) {
      error_ = "cannot connect to " + where + ": " + marrow::ErrnoText(errno);
      return false;
    }
    const int ready = WaitFor(fd.Get(), POLLOUT, DeadlineAfter(std::max<int64_t>(timeoutMs, 1)));
    if (ready <= 0) {
      error_ = "cannot connect to " + where + ": " +
               (ready == 0 ? std::string("timed out") : marrow::ErrnoText(errno));
      return false;
    }
    int failure = 0;
    socklen_t length = sizeof(failure);
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0)
      failure = errno;
    if (failure != 0) {
      error_ = "cannot connect to " + where + ": " + marrow::ErrnoText(failure);
      return false;
    }
  }
  // Requests are small and answered one by one: no waiting to fill a segment.
  const int on = 1;
  ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  AcknowledgeAtOnce(fd.Get());
  fd_ = fd.Release();
  error_.clear();
  return true;
}

BASSocketIo BASLoopbackConnection::WriteAll(const void* data, size_t size, int64_t timeoutMs) {
  if (fd_ < 0) {
    error_ = "not connected";
    return BASSocketIo::kFailed;
  }
  const Clock::time_point deadline = DeadlineAfter(timeoutMs);
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL: a peer that has gone is EPIPE here, not SIGPIPE for the process.
    const ssize_t sent = ::send(fd_, bytes, size, MSG_NOSIGNAL);
    if (sent > 0) {
      bytes += sent;
      size -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int ready = WaitFor(fd_, POLLOUT, deadline);
      if (ready == 0)
        return BASSocketIo::kTimedOut;
      if (ready > 0)
        continue;
    }
    const int failure = errno;
    error_ = "cannot send: " + marrow::ErrnoText(failure);
    return failure == EPIPE || failure == ECONNRESET ? BASSocketIo::kClosed : BASSocketIo::kFailed;
  }
  return BASSocketIo::kDone;
}

BASSocketIo BASLoopbackConnection::ReadSome(void* data, size_t capacity, int64_t timeoutMs,
                                            size_t* got) {
  *got = 0;
  if (fd_ < 0) {
    error_ = "not connected";
    return BASSocketIo::kFailed;
  }
  if (capacity == 0)
    return BASSocketIo::kDone;
  const Clock::time_point deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    const ssize_t received = ::recv(fd_, data, capacity, 0);
    if (received > 0) {
      AcknowledgeAtOnce(fd_);
      *got = static_cast<size_t>(received);
      return BASSocketIo::kDone;
    }
    if (received == 0)
      return BASSocketIo::kClosed;
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const int ready = WaitFor(fd_, POLLIN, deadline);
      if (ready == 0)
        return BASSocketIo::kTimedOut;
      if (ready > 0)
        continue;
    }
    const int failure = errno;
    error_ = "cannot receive: " + marrow::ErrnoText(failure);
    return failure == ECONNRESET ? BASSocketIo::kClosed : BASSocketIo::kFailed;
  }
}

BASSocketIo BASLoopbackConnection::ReadExact(void* data, size_t size, int64_t timeoutMs) {
  const Clock::time_point deadline = DeadlineAfter(timeoutMs);
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    size_t got = 0;
    const BASSocketIo io = ReadSome(bytes, size, RemainingMs(deadline), &got);
    if (io != BASSocketIo::kDone)
      return io;
    bytes += got;
    size -= got;
  }
  return BASSocketIo::kDone;
}

void BASLoopbackConnection::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}
