// BASLoopbackConnection against a listener of the test's own on 127.0.0.1.
#include "marrow/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A listening socket on a free port of 127.0.0.1; Accept takes the next connection.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~Listener() { Close(); }
  void Close() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }
  int Accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST(LoopbackConnectionTest, ExchangesBytesBothWays) {
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  BASLoopbackConnection connection;
  ASSERT_TRUE(connection.Connect(listener.port(), 1000)) << connection.error();
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);

  const std::string request = "000chost:version";
  EXPECT_EQ(connection.WriteAll(request.data(), request.size(), 1000), BASSocketIo::kDone);
  std::string received(request.size(), '\0');
  ASSERT_EQ(::recv(peer, received.data(), received.size(), MSG_WAITALL),
            static_cast<ssize_t>(request.size()));
  EXPECT_EQ(received, request);

  // Exactly the bytes asked for, in two sends; then nothing more within the time given.
  ASSERT_EQ(::send(peer, "OKAY00", 6, 0), 6);
  ASSERT_EQ(::send(peer, "29", 2, 0), 2);
  char answer[8];
  EXPECT_EQ(connection.ReadExact(answer, sizeof(answer), 1000), BASSocketIo::kDone);
  EXPECT_EQ(std::string(answer, sizeof(answer)), "OKAY0029");
  size_t got = 99;
  EXPECT_EQ(connection.ReadSome(answer, sizeof(answer), 30, &got), BASSocketIo::kTimedOut);
  EXPECT_EQ(got, 0u);

  // The peer goes: reads see the close, writes fail without ending the process.
  ::close(peer);
  EXPECT_EQ(connection.ReadSome(answer, sizeof(answer), 1000, &got), BASSocketIo::kClosed);
  const std::string big(1 << 20, 'x');
  BASSocketIo io = BASSocketIo::kDone;
  for (int i = 0; i < 8 && io == BASSocketIo::kDone; ++i)
    io = connection.WriteAll(big.data(), big.size(), 1000);
  EXPECT_NE(io, BASSocketIo::kDone);
  connection.Close();
  EXPECT_FALSE(connection.IsOpen());
  EXPECT_EQ(connection.WriteAll("x", 1, 10), BASSocketIo::kFailed);
}

TEST(LoopbackConnectionTest, NobodyListeningIsAFailureWithTheReason) {
  uint16_t port;
  {
    Listener listener;
    port = listener.port();
  }
  BASLoopbackConnection connection;
  EXPECT_FALSE(connection.Connect(port, 1000));
  EXPECT_FALSE(connection.IsOpen());
  EXPECT_NE(connection.error().find("127.0.0.1:" + std::to_string(port)), std::string::npos)
      << connection.error();
  EXPECT_NE(connection.error().find("refused"), std::string::npos) << connection.error();
}

}  // namespace
