#include "server_pull.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "adb_sync.h"
#include "marrow/file_replace.h"
#include "marrow/loopback_socket.h"
#include "marrow/task.h"
#include "marrow/thread_annotations.h"
#include "marrow/utility_sys.h"
#include "pull_watch.h"

namespace android_bridge {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kDefaultServerPort = 5037;
constexpr int64_t kConnectTimeoutMs = 2000;
// How often a waiting read looks at the task's stop request and the stall limit.
constexpr int64_t kPollSliceMs = 20;
constexpr size_t kReadBufferBytes = 256 * 1024;
// The temporary file of a pull: private, like every file the product writes.
constexpr uint32_t kPulledFileMode = 0600;

constexpr char kStopReason[] = "the pull was ended because the task was asked to stop";

// A connection to the adb server that has entered a phone's sync service.
struct SyncSession {
  BASLoopbackConnection socket;
  bool stat2 = false;  // the phone announced "stat_v2"
};

// The byte stream of one connection: buffered reads that give up at the stall limit, when the
// task asks to stop, or when the server closes the connection.
class ServerWire : public AdbWire {
 public:
  ServerWire(BASLoopbackConnection* socket, std::chrono::milliseconds stallLimit)
      : socket_(socket), stallLimit_(stallLimit), lastArrival_(Clock::now()) {}

  bool Read(void* data, size_t size) override {
    char* out = static_cast<char*>(data);
    while (size > 0) {
      if (begin_ == end_ && !Fill())
        return false;
      const size_t take = std::min(size, end_ - begin_);
      std::copy(buffer_.data() + begin_, buffer_.data() + begin_ + take, out);
      begin_ += take;
      out += take;
      size -= take;
    }
    return true;
  }

  bool Write(std::string_view bytes) override {
    if (DhTaskScope::StopRequested())
      return Interrupt(kStopReason);
    const BASSocketIo io = socket_->WriteAll(bytes.data(), bytes.size(), stallLimit_.count());
    if (io == BASSocketIo::kDone)
      return true;
    if (io == BASSocketIo::kTimedOut)
      return Interrupt(StallReason());
    failure_ = "the connection to the adb server broke off: " + socket_->error();
    return false;
  }

  std::string Failure() const override { return failure_; }

  // True when the wire gave up by itself (stall, stop) rather than lost the connection.
  bool interrupted() const { return interrupted_; }

 private:
  bool Fill() {
    if (buffer_.empty())
      buffer_.resize(kReadBufferBytes);
    begin_ = end_ = 0;
    for (;;) {
      if (DhTaskScope::StopRequested())
        return Interrupt(kStopReason);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          lastArrival_ + stallLimit_ - Clock::now());
      if (left.count() <= 0)
        return Interrupt(StallReason());
      size_t got = 0;
      const BASSocketIo io = socket_->ReadSome(buffer_.data(), buffer_.size(),
                                               std::min<int64_t>(kPollSliceMs, left.count()), &got);
      if (io == BASSocketIo::kDone) {
        end_ = got;
        lastArrival_ = Clock::now();
        return true;
      }
      if (io == BASSocketIo::kTimedOut)
        continue;
      failure_ = io == BASSocketIo::kClosed
                     ? "the adb server closed the connection (was the phone unplugged?)"
                     : "the connection to the adb server broke off: " + socket_->error();
      return false;
    }
  }

  std::string StallReason() const {
    return "the pull was ended: nothing arrived from the phone for " +
           std::to_string(stallLimit_.count() / 1000) + " s";
  }

  bool Interrupt(std::string reason) {
    interrupted_ = true;
    failure_ = std::move(reason);
    return false;
  }

  BASLoopbackConnection* socket_;
  const std::chrono::milliseconds stallLimit_;
  Clock::time_point lastArrival_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  std::string failure_;
  bool interrupted_ = false;
};

// The pulled bytes go to a temporary file beside the destination, renamed over it at the end.
// Not flushed to the disk, as adb's own pulls are not: a copy that a crash loses is pulled again.
class ReplacingSink : public PullSink {
 public:
  explicit ReplacingSink(std::string target) : target_(std::move(target)) {}

  bool Begin() override {
    // A destination that outgrows the file-size limit fails its write instead of ending the
    // process, as it ended only the adb client before.
    BASUtilitySys::IgnoreFileSizeLimitSignal();
    replacer_ =
        std::make_unique<BASFileReplacer>(target_, kPulledFileMode, BASFileReplaceFlush::kNone);
    return replacer_->status().ok();
  }
  bool Write(const char* data, size_t size) override {
    return replacer_ != nullptr && replacer_->Write(data, size);
  }
  bool Commit() override { return replacer_ != nullptr && replacer_->Commit(); }
  std::string Failure() const override {
    return replacer_ != nullptr ? replacer_->status().message : "no file was begun";
  }

 private:
  std::string target_;
  std::unique_ptr<BASFileReplacer> replacer_;
};

// How opening a session went.
enum class Opened {
  kOpen = 1,
  kLeaveToAdb = 2,  // the server is not there or refused the phone: the adb program answers
  kFailed = 3,      // stopped or stalled on the way: not answered, `reason` says why
};

// Asks the server for the phone's features, then binds a new connection to the phone and
// enters its sync service.
Opened OpenSession(uint16_t port, const std::string& serial, SyncSession* session,
                   std::string* reason) {
  const std::chrono::milliseconds stallLimit = PullStallLimit();
  BASLoopbackConnection host;
  if (!host.Connect(port, kConnectTimeoutMs))
    return Opened::kLeaveToAdb;
  ServerWire hostWire(&host, stallLimit);
  std::string features;
  std::string failure;
  if (!hostWire.Write(HostRequest("host-serial:" + serial + ":features")) ||
      !ReadHostStatus(hostWire, &failure) || !ReadHostText(hostWire, &features, &failure)) {
    *reason = hostWire.Failure();
    return hostWire.interrupted() ? Opened::kFailed : Opened::kLeaveToAdb;
  }
  host.Close();
  session->stat2 = HasFeature(features, "stat_v2");

  if (!session->socket.Connect(port, kConnectTimeoutMs))
    return Opened::kLeaveToAdb;
  ServerWire wire(&session->socket, stallLimit);
  if (!wire.Write(HostRequest("host:transport:" + serial)) || !ReadHostStatus(wire, &failure) ||
      !wire.Write(HostRequest("sync:")) || !ReadHostStatus(wire, &failure)) {
    *reason = wire.Failure();
    return wire.interrupted() ? Opened::kFailed : Opened::kLeaveToAdb;
  }
  return Opened::kOpen;
}

// The sessions kept open between pulls, one per server port and phone.
Mutex gSessionsMutex;
std::map<std::string, std::unique_ptr<SyncSession>> gIdleSessions GUARDED_BY(gSessionsMutex);
// Folders whose leftovers of killed pulls have been removed by this process.
std::set<std::string> gCleanedFolders GUARDED_BY(gSessionsMutex);

std::unique_ptr<SyncSession> TakeIdleSession(const std::string& key) {
  MutexLock lock(gSessionsMutex);
  auto found = gIdleSessions.find(key);
  if (found == gIdleSessions.end())
    return nullptr;
  std::unique_ptr<SyncSession> session = std::move(found->second);
  gIdleSessions.erase(found);
  return session;
}

// Keeps `session` for the next pull unless another one is kept already.
void KeepSession(const std::string& key, std::unique_ptr<SyncSession> session) {
  MutexLock lock(gSessionsMutex);
  std::unique_ptr<SyncSession>& slot = gIdleSessions[key];
  if (slot == nullptr)
    slot = std::move(session);
}

// True for the name of a temporary file of a file replacement (".NAME.tmp-" and twelve
// hexadecimal digits).
bool IsReplacementTemporary(const std::string& name) {
  constexpr std::string_view kInfix = ".tmp-";
  constexpr size_t kDigits = 12;
  if (name.size() < 1 + kInfix.size() + kDigits || name[0] != '.')
    return false;
  const size_t infix = name.size() - kDigits - kInfix.size();
  return name.compare(infix, kInfix.size(), kInfix) == 0 &&
         name.find_first_not_of("0123456789abcdef", infix + kInfix.size()) == std::string::npos;
}

// A process killed in the middle of a pull leaves its temporary file; the first pull into a
// folder removes what earlier processes left there. Once per folder and process: a media folder
// holds many thousands of files.
void RemoveLeftoversOnce(const fs::path& folder) {
  {
    MutexLock lock(gSessionsMutex);
    if (!gCleanedFolders.insert(folder.string()).second)
      return;
  }
  std::error_code failure;
  fs::directory_iterator entries(folder.empty() ? fs::path(".") : folder, failure);
  for (; !failure && entries != fs::directory_iterator(); entries.increment(failure)) {
    if (IsReplacementTemporary(entries->path().filename().string())) {
      std::error_code ignored;
      fs::remove(entries->path(), ignored);
    }
  }
}

// The file a pull of `remote` into `local` writes: `local` itself, or the remote file's name in
// the folder `local` names. nullopt when the adb program should decide (a name that is no plain
// file name, a folder that does not exist).
std::optional<fs::path> PullTarget(const std::string& remote, const std::string& local) {
  std::error_code failure;
  const fs::path path(local);
  if (fs::is_directory(path, failure)) {
    const std::string name = remote.substr(remote.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..")
      return std::nullopt;
    return path / name;
  }
  if (local.empty() || local.back() == '/' || !path.has_filename())
    return std::nullopt;
  return path;
}

std::string PulledText(const std::string& remote, uint64_t bytes, Clock::duration took) {
  const double seconds = std::max(std::chrono::duration<double>(took).count(), 1e-6);
  char text[160];
  std::snprintf(text, sizeof(text), ": 1 file pulled, 0 skipped. %.1f MB/s (%llu bytes in %.3fs)",
                static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds,
                static_cast<unsigned long long>(bytes), seconds);
  return remote + text;
}

AdbAnswer NotReached(std::string reason) {
  AdbAnswer answer;
  answer.reach = AdbReach::kNotReached;
  answer.exitCode = 1;
  answer.text = std::move(reason);
  return answer;
}

AdbAnswer Reached(int exitCode, std::string text) {
  AdbAnswer answer;
  answer.reach = AdbReach::kReached;
  answer.exitCode = exitCode;
  answer.text = std::move(text);
  return answer;
}

}  // namespace

uint16_t AdbServerPort() {
  const char* socket = std::getenv("ADB_SERVER_SOCKET");
  if (socket != nullptr && *socket != '\0')
    return 0;
  const char* text = std::getenv("ANDROID_ADB_SERVER_PORT");
  if (text == nullptr || *text == '\0')
    return kDefaultServerPort;
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  if (*end != '\0' || port < 1 || port > 65535)
    return 0;
  return static_cast<uint16_t>(port);
}

std::optional<AdbAnswer> PullThroughServer(const std::string& serial, const std::string& remote,
                                           const std::string& local) {
  const uint16_t port = AdbServerPort();
  if (port == 0 || serial.empty() || remote.empty())
    return std::nullopt;
  if (DhTaskScope::StopRequested())
    return NotReached(kStopReason);
  const std::optional<fs::path> target = PullTarget(remote, local);
  if (!target)
    return std::nullopt;
  RemoveLeftoversOnce(target->parent_path());

  const std::string key = std::to_string(port) + "/" + serial;
  const Clock::time_point start = Clock::now();
  // A kept connection may have been closed by the server since (the phone was unplugged, the
  // server restarted): one that fails before answering anything is replaced once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::unique_ptr<SyncSession> session = TakeIdleSession(key);
    const bool reused = session != nullptr;
    if (!reused) {
      session = std::make_unique<SyncSession>();
      std::string reason;
      const Opened opened = OpenSession(port, serial, session.get(), &reason);
      if (opened == Opened::kLeaveToAdb)
        return std::nullopt;
      if (opened == Opened::kFailed)
        return NotReached(reason);
    }
    ReplacingSink sink(target->string());
    ServerWire wire(&session->socket, PullStallLimit());
    const PullResult result = PullFile(wire, remote, local, session->stat2, sink);
    switch (result.outcome) {
      case PullOutcome::kPulled:
        KeepSession(key, std::move(session));
        return Reached(0, PulledText(remote, result.bytes, Clock::now() - start));
      case PullOutcome::kPhoneAnswer:
      case PullOutcome::kLocalFailure:
        return Reached(1, result.text);
      case PullOutcome::kNotAFile:
        return std::nullopt;
      case PullOutcome::kBroken:
        if (reused && !result.anyAnswerRead && !wire.interrupted())
          continue;
        return NotReached(result.text);
    }
  }
  return std::nullopt;
}

void CloseServerConnections() {
  MutexLock lock(gSessionsMutex);
  gIdleSessions.clear();
}

}  // namespace android_bridge
