#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "connection.h"
#include "log.h"

namespace phonesim {

namespace {

struct Client {
  std::unique_ptr<Connection> connection;
  std::thread thread;
  std::atomic<bool> finished{false};
};

}  // namespace

std::unique_ptr<Server> Server::Listen(uint16_t port, std::string* error) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 16) != 0) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<Server>(new Server(fd, ntohs(addr.sin_port), wake[0], wake[1]));
}

Server::Server(int listenFd, uint16_t port, int wakeRead, int wakeWrite)
    : listenFd_(listenFd), port_(port), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {}

Server::~Server() {
  close(listenFd_);
  close(wakeRead_);
  close(wakeWrite_);
}

void Server::Stop() {
  char byte = 1;
  while (write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
  }
}

void Server::Run(const Phone& phone, bool legacy) {
  std::vector<std::unique_ptr<Client>> clients;
  auto reap = [&clients](bool all) {
    for (auto it = clients.begin(); it != clients.end();) {
      if (all || (*it)->finished.load()) {
        (*it)->thread.join();
        it = clients.erase(it);
      } else {
        ++it;
      }
    }
  };
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready < 0 || (fds[1].revents & POLLIN))
      break;
    if (!(fds[0].revents & POLLIN))
      continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    // Packets are small and answered one by one; do not let them wait for more data.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    reap(false);
    Trace("connection accepted");
    auto client = std::make_unique<Client>();
    client->connection = std::make_unique<Connection>(fd, phone, legacy);
    Client* raw = client.get();
    client->thread = std::thread([raw] {
      try {
        raw->connection->Serve();
      } catch (const std::exception& e) {
        Log("connection failed: %s", e.what());
      }
      raw->finished.store(true);
      Trace("connection ended");
    });
    clients.push_back(std::move(client));
  }
  for (auto& client : clients)
    client->connection->Shutdown();
  reap(true);
}

}  // namespace phonesim
