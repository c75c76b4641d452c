#include "connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <string>
#include <thread>

#include "adb_protocol.h"
#include "log.h"
#include "services.h"

namespace phonesim {

class Connection::Stream : public StreamIo {
 public:
  Stream(Connection* connection, uint32_t localId, uint32_t remoteId)
      : connection_(connection), localId_(localId), remoteId_(remoteId) {}

  uint32_t localId() const { return localId_; }
  uint32_t remoteId() const { return remoteId_; }

  bool Read(void* data, size_t size) override {
    auto* out = static_cast<char*>(data);
    std::unique_lock<std::mutex> lock(mutex_);
    while (size > 0) {
      cv_.wait(lock, [this] { return !incoming_.empty() || closed_; });
      if (incoming_.empty())
        return false;
      std::string& front = incoming_.front();
      size_t take = std::min(size, front.size() - offset_);
      std::copy_n(front.data() + offset_, take, out);
      out += take;
      size -= take;
      offset_ += take;
      if (offset_ == front.size()) {
        incoming_.pop_front();
        offset_ = 0;
      }
    }
    return true;
  }

  bool Write(std::string_view data) override {
    size_t packet = maxPayload();
    while (!data.empty()) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return writable_ || closed_; });
        if (closed_)
          return false;
        writable_ = false;
      }
      std::string_view chunk = data.substr(0, packet);
      if (!connection_->SendPacket(adb::kWrte, localId_, remoteId_, chunk)) {
        MarkClosed();
        return false;
      }
      data.remove_prefix(chunk.size());
    }
    return true;
  }

  size_t maxPayload() const override { return connection_->maxPayload_.load(); }

  void DropConnection() override { connection_->Shutdown(); }

  // Waits until the last WRTE was acknowledged; returns false when the stream closed.
  bool WaitAcknowledged() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return writable_ || closed_; });
    return !closed_;
  }

  void Deliver(std::string data) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_)
      return;
    incoming_.push_back(std::move(data));
    cv_.notify_all();
  }

  void Acknowledged() {
    std::lock_guard<std::mutex> lock(mutex_);
    writable_ = true;
    cv_.notify_all();
  }

  void MarkClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }

  bool closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

  std::thread thread;
  std::atomic<bool> finished{false};

 private:
  Connection* const connection_;
  const uint32_t localId_;
  const uint32_t remoteId_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> incoming_;  // guarded by mutex_
  size_t offset_ = 0;                 // guarded by mutex_: consumed part of incoming_.front()
  bool writable_ = true;              // guarded by mutex_: no WRTE waits for its OKAY
  bool closed_ = false;               // guarded by mutex_
};

Connection::Connection(int fd, const Phone& phone, bool legacy)
    : fd_(fd), phone_(phone), legacy_(legacy), maxPayload_(adb::kMaxPayload) {}

Connection::~Connection() {
  CloseAllStreams();
  std::vector<std::shared_ptr<Stream>> streams;
  {
    std::lock_guard<std::mutex> lock(streamsMutex_);
    streams.swap(all_);
  }
  for (auto& stream : streams) {
    if (stream->thread.joinable())
      stream->thread.join();
  }
  close(fd_);
}

void Connection::Shutdown() {
  shutdown(fd_, SHUT_RDWR);
}

bool Connection::ReadExactly(void* data, size_t size) {
  auto* out = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = recv(fd_, out, size, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool Connection::SendPacket(uint32_t command, uint32_t arg0, uint32_t arg1,
                            std::string_view payload) {
  auto header = adb::EncodeHeader(command, arg0, arg1, payload);
  std::string packet(reinterpret_cast<const char*>(header.data()), header.size());
  packet.append(payload);
  std::lock_guard<std::mutex> lock(sendMutex_);
  const char* data = packet.data();
  size_t size = packet.size();
  while (size > 0) {
    ssize_t sent = send(fd_, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent <= 0)
      return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

void Connection::Serve() {
  for (;;) {
    uint8_t raw[adb::kHeaderSize];
    if (!ReadExactly(raw, sizeof(raw)))
      break;
    adb::Header h = adb::DecodeHeader(raw);
    if (h.magic != (h.command ^ 0xffffffffu)) {
      Log("bad packet magic; dropping the connection");
      break;
    }
    if (h.dataLength > adb::kMaxPayload) {
      Log("packet of %u bytes exceeds the payload limit; dropping the connection", h.dataLength);
      break;
    }
    std::string payload(h.dataLength, '\0');
    if (!ReadExactly(payload.data(), payload.size()))
      break;

    if (h.command == adb::kCnxn) {
      Trace("CNXN version %08x max payload %u: %s", h.arg0, h.arg1, payload.c_str());
      if (h.arg1 == 0) {
        // No packet could carry a byte (and the services would split their answers by zero).
        Log("CNXN announces a largest payload of 0; dropping the connection");
        break;
      }
      HandleConnect(h.arg0, h.arg1);
      continue;
    }
    if (!connected_) {
      Trace("%s before CNXN ignored", adb::CommandName(h.command).c_str());
      continue;
    }
    switch (h.command) {
      case adb::kOpen:
        HandleOpen(h.arg0, payload);
        break;
      case adb::kOkay:
        if (auto stream = FindStream(h.arg1))
          stream->Acknowledged();
        break;
      case adb::kWrte:
        if (auto stream = FindStream(h.arg1)) {
          stream->Deliver(std::move(payload));
          SendPacket(adb::kOkay, stream->localId(), stream->remoteId(), {});
        }
        break;
      case adb::kClse:
        if (auto stream = FindStream(h.arg1)) {
          stream->MarkClosed();
          Forget(stream->localId());
        }
        break;
      default:
        Log("unexpected packet %s ignored", adb::CommandName(h.command).c_str());
        break;
    }
  }
  CloseAllStreams();
}

void Connection::HandleConnect(uint32_t version, uint32_t maxPayload) {
  // A repeated CNXN means the host started over: its old streams are gone.
  CloseAllStreams();
  maxPayload_.store(std::min(maxPayload, adb::kMaxPayload));
  connected_ = true;
  std::string banner = phone_.Banner(legacy_);
  SendPacket(adb::kCnxn, std::min(version, adb::kVersion), adb::kMaxPayload, banner);
}

void Connection::HandleOpen(uint32_t remoteId, std::string_view payload) {
  ReapFinished();
  std::string name(payload.substr(0, payload.find('\0')));
  if (phone_.State().faults.silent) {
    Log("silent: request '%s' left unanswered", name.c_str());
    return;
  }
  Service service = FindService(phone_, legacy_, name);
  if (!service) {
    Log("refused unknown service '%s'", name.c_str());
    SendPacket(adb::kClse, 0, remoteId, {});
    return;
  }
  Trace("open '%s'", name.c_str());
  uint32_t localId = nextId_++;
  auto stream = std::make_shared<Stream>(this, localId, remoteId);
  {
    std::lock_guard<std::mutex> lock(streamsMutex_);
    open_[localId] = stream;
    all_.push_back(stream);
  }
  SendPacket(adb::kOkay, localId, remoteId, {});
  Stream* raw = stream.get();
  stream->thread = std::thread([this, raw, service = std::move(service)]() {
    try {
      service(*raw);
    } catch (const std::exception& e) {
      // One failing request must not take the whole phone down.
      Log("service failed: %s", e.what());
    }
    // Close only after the peer took the last data, so none is lost behind the CLSE.
    if (raw->WaitAcknowledged())
      SendPacket(adb::kClse, raw->localId(), raw->remoteId(), {});
    raw->MarkClosed();
    Forget(raw->localId());
    raw->finished.store(true);
  });
}

std::shared_ptr<Connection::Stream> Connection::FindStream(uint32_t localId) {
  std::lock_guard<std::mutex> lock(streamsMutex_);
  auto it = open_.find(localId);
  return it == open_.end() ? nullptr : it->second;
}

void Connection::Forget(uint32_t localId) {
  std::lock_guard<std::mutex> lock(streamsMutex_);
  open_.erase(localId);
}

void Connection::CloseAllStreams() {
  std::lock_guard<std::mutex> lock(streamsMutex_);
  for (auto& [id, stream] : open_)
    stream->MarkClosed();
  open_.clear();
}

void Connection::ReapFinished() {
  std::vector<std::shared_ptr<Stream>> done;
  {
    std::lock_guard<std::mutex> lock(streamsMutex_);
    auto it =
        std::partition(all_.begin(), all_.end(), [](const auto& s) { return !s->finished.load(); });
    done.assign(it, all_.end());
    all_.erase(it, all_.end());
  }
  for (auto& stream : done)
    stream->thread.join();
}

}  // namespace phonesim
