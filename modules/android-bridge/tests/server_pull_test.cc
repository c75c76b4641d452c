// Pulls through the adb server's protocol against a fake adb server on 127.0.0.1 that answers
// as the test scripts it: whole files, and the answers of a hostile server or phone (a piece
// over 64 KiB, a size no file has, a failure text of 2 GiB, a connection closed mid-file, more
// bytes than the stat said). Each must end that pull with a message, leave the destination as
// it was and no temporary file beside it. The sync reader alone is checked with answers in
// memory. The real adb server is what bridge_bus_test.cc talks to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adb_sync.h"
#include "marrow/task.h"
#include "server_pull.h"

namespace android_bridge {
namespace {

namespace fs = std::filesystem;

constexpr char kSerial[] = "FAKE0001";
constexpr char kRemote[] = "/sdcard/WhatsApp/Media/WhatsApp Images/IMG-1.jpg";

std::string U32(uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  return out;
}

std::string U64(uint64_t value) {
  return U32(static_cast<uint32_t>(value)) + U32(static_cast<uint32_t>(value >> 32));
}

constexpr uint32_t kRegular = 0100644;

std::string Sta2(uint32_t error, uint32_t mode, uint64_t size) {
  return "STA2" + U32(error) + U64(1) + U64(2) + U32(mode) + U32(1) + U32(0) + U32(0) + U64(size) +
         U64(0) + U64(0) + U64(0);
}

std::string Stat(uint32_t mode, uint32_t size) {
  return "STAT" + U32(mode) + U32(size) + U32(0);
}

std::string Data(const std::string& bytes) {
  return "DATA" + U32(static_cast<uint32_t>(bytes.size())) + bytes;
}

std::string Done() {
  return "DONE" + U32(0);
}

std::string Fail(const std::string& text) {
  return "FAIL" + U32(static_cast<uint32_t>(text.size())) + text;
}

std::string Bytes(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7));
  return bytes;
}

bool ReadAll(int fd, void* data, size_t size) {
  char* out = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n <= 0)
      return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0)
      return;
    done += static_cast<size_t>(n);
  }
}

// Reads one host request ("001chost:transport:FAKE0001").
bool ReadHostRequest(int fd, std::string* request) {
  char digits[5] = {};
  if (!ReadAll(fd, digits, 4))
    return false;
  request->assign(std::strtoul(digits, nullptr, 16), '\0');
  return request->empty() || ReadAll(fd, request->data(), request->size());
}

// What the fake server does after it has read a pull's two sync requests.
struct Script {
  std::string answer;       // sent as it is
  bool closeAfter = false;  // then closes the connection (else waits for the next requests)
  bool stallAfter = false;  // then sends nothing more until the client goes
};

// An adb server on 127.0.0.1 that knows one phone: it answers the features request, binds
// connections to the phone, enters "sync:" and answers each pair of STAT/STA2 + RECV requests
// with the next script (the last one repeats).
class FakeAdbServer {
 public:
  explicit FakeAdbServer(std::string features, std::vector<Script> scripts)
      : features_(std::move(features)), scripts_(std::move(scripts)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::listen(listener_, 16) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
    acceptor_ = std::thread([this] { Accept(); });
  }

  ~FakeAdbServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int fd : open_)
        ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& thread : serving_)
      thread.join();
    for (int fd : open_)
      ::close(fd);
    ::close(listener_);
  }

  int port() const { return port_; }
  int transports() const { return transports_; }
  int pulls() const { return pulls_; }
  // Closes every connection the server holds, as a restarted server or an unplugged phone does.
  void DropConnections() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_)
      ::shutdown(fd, SHUT_RDWR);
  }

 private:
  void Accept() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 || stopping_) {
        if (fd >= 0)
          ::close(fd);
        return;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      open_.push_back(fd);
      serving_.emplace_back([this, fd] {
        Serve(fd);
        ::shutdown(fd, SHUT_RDWR);
      });
    }
  }

  void Serve(int fd) {
    std::string request;
    if (!ReadHostRequest(fd, &request))
      return;
    if (request == std::string("host-serial:") + kSerial + ":features") {
      char digits[5];
      std::snprintf(digits, sizeof(digits), "%04zx", features_.size());
      SendAll(fd, "OKAY" + std::string(digits) + features_);
      return;
    }
    if (request != std::string("host:transport:") + kSerial) {
      SendAll(fd, "FAIL0010device not found");
      return;
    }
    ++transports_;
    SendAll(fd, "OKAY");
    if (!ReadHostRequest(fd, &request) || request != "sync:")
      return;
    SendAll(fd, "OKAY");
    for (;;) {
      // The stat request and the contents request, each an id, a length and the path.
      for (int i = 0; i < 2; ++i) {
        char header[8];
        if (!ReadAll(fd, header, 8))
          return;
        uint32_t length;
        std::memcpy(&length, header + 4, 4);
        std::string path(length, '\0');
        if (!ReadAll(fd, path.data(), length))
          return;
      }
      const int index = pulls_++;
      const Script& script = scripts_[std::min<size_t>(index, scripts_.size() - 1)];
      SendAll(fd, script.answer);
      if (script.closeAfter)
        return;
      if (script.stallAfter) {
        char ignored;
        while (::recv(fd, &ignored, 1, 0) > 0) {
        }
        return;
      }
    }
  }

  const std::string features_;
  const std::vector<Script> scripts_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> transports_{0};
  std::atomic<int> pulls_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> serving_;
};

std::string ReadLocal(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A fresh folder with an earlier copy of the destination in it.
class AdbServerPullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "server-pull-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    destination_ = dir_ / "IMG-1.jpg";
    std::ofstream(destination_, std::ios::binary) << kEarlier;
    CloseServerConnections();
  }
  void TearDown() override {
    CloseServerConnections();
    unsetenv("ANDROID_ADB_SERVER_PORT");
    unsetenv("OSTREVAN_ADB_STALL_SECONDS");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::optional<AdbAnswer> Pull(const FakeAdbServer& server) {
    setenv("ANDROID_ADB_SERVER_PORT", std::to_string(server.port()).c_str(), 1);
    return PullThroughServer(kSerial, kRemote, destination_.string());
  }

  // Everything in the folder but the destination.
  std::vector<std::string> Others() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path() != destination_)
        names.push_back(entry.path().filename().string());
    }
    return names;
  }

  static constexpr char kEarlier[] = "the earlier backup's copy";
  fs::path dir_;
  fs::path destination_;
};

TEST_F(AdbServerPullTest, AWholeFileReplacesTheDestinationPrivately) {
  const std::string bytes = Bytes(150 * 1024, 'a');
  struct Case {
    const char* name;
    const char* features;
    std::string answer;
  };
  const Case cases[] = {
      {"new stat, three pieces", "shell_v2,stat_v2,ls_v2",
       Sta2(0, kRegular, bytes.size()) + Data(bytes.substr(0, 65536)) +
           Data(bytes.substr(65536, 65536)) + Data(bytes.substr(131072)) + Done()},
      {"old stat", "",
       Stat(kRegular, bytes.size()) + Data(bytes.substr(0, 65536)) +
           Data(bytes.substr(65536, 65536)) + Data(bytes.substr(131072)) + Done()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAdbServer server(c.features, {Script{c.answer}});
    std::optional<AdbAnswer> answer = Pull(server);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->reach, AdbReach::kReached) << answer->text;
    EXPECT_NE(answer->text.find(std::string(kRemote) + ": 1 file pulled"), std::string::npos)
        << answer->text;
    EXPECT_NE(answer->text.find("(153600 bytes in "), std::string::npos) << answer->text;
    EXPECT_TRUE(ReadLocal(destination_) == bytes);
    EXPECT_EQ(fs::status(destination_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Others(), std::vector<std::string>());
    CloseServerConnections();
  }
}

// The phone's "no such file", in the wordings of current and old adb clients, is an answer;
// the earlier copy stays untouched.
TEST_F(AdbServerPullTest, AMissingFileIsAnsweredInAdbsWords) {
  struct Case {
    const char* features;
    std::string answer;
    std::string text;
  };
  const Case cases[] = {
      {"stat_v2", Sta2(2, 0, 0),
       std::string("adb: error: failed to stat remote object '") + kRemote +
           "': No such file or directory"},
      {"", Stat(0, 0), std::string("adb: error: remote object '") + kRemote + "' does not exist"},
      {"stat_v2", Sta2(0, kRegular, 10) + Fail("Permission denied"),
       std::string("adb: error: failed to copy '") + kRemote + "' to '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakeAdbServer server(c.features, {Script{c.answer, /*closeAfter=*/true}});
    std::optional<AdbAnswer> answer = Pull(server);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->reach, AdbReach::kReached);
    EXPECT_EQ(answer->text.find(c.text), 0u) << answer->text;
    EXPECT_EQ(ReadLocal(destination_), kEarlier);
    EXPECT_EQ(Others(), std::vector<std::string>());
    CloseServerConnections();
  }
}

// Hostile answers: each is a failed pull with a message (not an answer of the phone), the
// earlier copy stays, nothing half-written is left, and the next pull on a fresh connection
// works.
TEST_F(AdbServerPullTest, HostileAnswersFailThatPullCleanly) {
  const std::string some = Bytes(1000, 'h');
  struct Case {
    const char* name;
    std::string answer;
    bool closeAfter;
    const char* words;  // in the reason
  };
  const Case cases[] = {
      {"a piece over 64 KiB", Sta2(0, kRegular, 200000) + "DATA" + U32(70000) + some, false,
       "over the protocol's 65536"},
      {"a negative size", Sta2(0, kRegular, ~uint64_t{0}), false, "which no file has"},
      {"a huge size", Sta2(0, kRegular, uint64_t{1} << 50), false, "which no file has"},
      {"a failure text of 2 GiB",
       Sta2(0, kRegular, 5000) + Data(some) + "FAIL" + U32(0x7fffffff) + "and then some", false,
       "bytes long"},
      {"closed in the middle of the file",
       Sta2(0, kRegular, 5000) + Data(some) + "DATA" + U32(4000) + some, true,
       "closed the connection"},
      {"more bytes than the stat said", Sta2(0, kRegular, 1500) + Data(some) + Data(some) + Done(),
       false, "than the 1500 bytes its stat announced"},
      {"fewer bytes than the stat said", Sta2(0, kRegular, 1500) + Data(some) + Done(), false,
       "did the file change"},
      {"an unknown answer", Sta2(0, kRegular, 1500) + "WHAT" + U32(0), false, "WHAT"},
      {"a stat answer of the wrong kind", Stat(kRegular, 10), false, "answered a stat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAdbServer server("stat_v2", {Script{c.answer, c.closeAfter},
                                     Script{Sta2(0, kRegular, some.size()) + Data(some) + Done()}});
    std::optional<AdbAnswer> answer = Pull(server);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->reach, AdbReach::kNotReached) << answer->text;
    EXPECT_NE(answer->text.find(c.words), std::string::npos) << answer->text;
    // The backend reads an answer without these words as a failed pull.
    EXPECT_EQ(answer->text.find(" pulled"), std::string::npos);
    EXPECT_EQ(answer->text.find(" bytes in "), std::string::npos);
    EXPECT_EQ(ReadLocal(destination_), kEarlier);
    EXPECT_EQ(Others(), std::vector<std::string>());

    answer = Pull(server);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->reach, AdbReach::kReached) << answer->text;
    EXPECT_EQ(ReadLocal(destination_), some);
    EXPECT_EQ(server.transports(), 2);
    std::ofstream(destination_, std::ios::binary | std::ios::trunc) << kEarlier;
    CloseServerConnections();
  }
}

// One connection serves pull after pull; when the server has closed it in between (a restart, a
// phone plugged out and in), the next pull opens a new one.
TEST_F(AdbServerPullTest, OneConnectionPerPhoneIsReused) {
  const std::string bytes = Bytes(3000, 'r');
  FakeAdbServer server("stat_v2", {Script{Sta2(0, kRegular, bytes.size()) + Data(bytes) + Done()}});
  for (int i = 0; i < 5; ++i) {
    std::optional<AdbAnswer> answer = Pull(server);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->reach, AdbReach::kReached) << answer->text;
  }
  EXPECT_EQ(server.transports(), 1);
  EXPECT_EQ(server.pulls(), 5);

  server.DropConnections();
  std::optional<AdbAnswer> answer = Pull(server);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->reach, AdbReach::kReached) << answer->text;
  EXPECT_EQ(server.transports(), 2);
  EXPECT_TRUE(ReadLocal(destination_) == bytes);
}

// Pulls from several threads at once, each into its own file.
TEST_F(AdbServerPullTest, PullsFromSeveralThreads) {
  const std::string bytes = Bytes(100 * 1024, 't');
  FakeAdbServer server("stat_v2",
                       {Script{Sta2(0, kRegular, bytes.size()) + Data(bytes.substr(0, 65536)) +
                               Data(bytes.substr(65536)) + Done()}});
  setenv("ANDROID_ADB_SERVER_PORT", std::to_string(server.port()).c_str(), 1);
  std::vector<std::thread> threads;
  std::atomic<int> reached{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const fs::path local = dir_ / ("copy-" + std::to_string(t) + "-" + std::to_string(i));
        std::optional<AdbAnswer> answer = PullThroughServer(kSerial, kRemote, local.string());
        if (answer && answer->reach == AdbReach::kReached && ReadLocal(local) == bytes)
          ++reached;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(reached, 20);
  EXPECT_EQ(server.pulls(), 20);
}

// A phone that stops sending: the pull ends at the stall limit, or when its task is stopped,
// either way without an answer and with the earlier copy kept.
TEST_F(AdbServerPullTest, AStalledPullEndsAtTheLimitOrOnStop) {
  const std::string some = Bytes(1000, 's');
  FakeAdbServer server("stat_v2",
                       {Script{Sta2(0, kRegular, 5000) + Data(some), false, /*stallAfter=*/true}});
  setenv("OSTREVAN_ADB_STALL_SECONDS", "1", 1);
  std::optional<AdbAnswer> answer = Pull(server);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->reach, AdbReach::kNotReached);
  EXPECT_NE(answer->text.find("nothing arrived from the phone for 1 s"), std::string::npos)
      << answer->text;
  EXPECT_EQ(ReadLocal(destination_), kEarlier);
  EXPECT_EQ(Others(), std::vector<std::string>());

  unsetenv("OSTREVAN_ADB_STALL_SECONDS");
  auto task = std::make_shared<DhTask>();
  task->status = kDhTaskStatusRunning;
  std::thread stopper([&] {
    while (server.pulls() < 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    task->status = kDhTaskStatusStop;
  });
  {
    const DhTaskScope scope(task);
    answer = Pull(server);
  }
  stopper.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->reach, AdbReach::kNotReached);
  EXPECT_NE(answer->text.find("the task was asked to stop"), std::string::npos) << answer->text;
  EXPECT_EQ(ReadLocal(destination_), kEarlier);
  EXPECT_EQ(Others(), std::vector<std::string>());
}

// What the adb program does better is left to it: no server on the port, a phone the server
// does not know, a folder on the phone, a destination folder that holds the file's name as a
// folder.
TEST_F(AdbServerPullTest, LeftToTheAdbProgram) {
  FakeAdbServer server("stat_v2", {Script{Sta2(0, 040755, 4096), true}});
  setenv("ANDROID_ADB_SERVER_PORT", std::to_string(server.port()).c_str(), 1);
  EXPECT_FALSE(PullThroughServer("UNKNOWN", kRemote, destination_.string()).has_value());
  EXPECT_FALSE(PullThroughServer(kSerial, kRemote, destination_.string()).has_value());
  EXPECT_FALSE(PullThroughServer(kSerial, "/sdcard/..", dir_.string()).has_value());
  EXPECT_FALSE(PullThroughServer(kSerial, "/sdcard/", dir_.string()).has_value());
  setenv("ANDROID_ADB_SERVER_PORT", "not a port", 1);
  EXPECT_FALSE(PullThroughServer(kSerial, kRemote, destination_.string()).has_value());
  EXPECT_EQ(ReadLocal(destination_), kEarlier);
}

// A destination that is a folder receives the file under the phone file's own name.
TEST_F(AdbServerPullTest, IntoAFolderUnderThePhoneFilesName) {
  const std::string bytes = Bytes(10, 'f');
  FakeAdbServer server("stat_v2", {Script{Sta2(0, kRegular, bytes.size()) + Data(bytes) + Done()}});
  setenv("ANDROID_ADB_SERVER_PORT", std::to_string(server.port()).c_str(), 1);
  fs::create_directory(dir_ / "folder");
  std::optional<AdbAnswer> answer = PullThroughServer(kSerial, kRemote, (dir_ / "folder").string());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->reach, AdbReach::kReached) << answer->text;
  EXPECT_EQ(ReadLocal(dir_ / "folder" / "IMG-1.jpg"), bytes);
}

// The sync reader alone, fed in memory: the requests it writes, and the pieces it hands on.
class MemoryWire : public AdbWire {
 public:
  explicit MemoryWire(std::string input) : input_(std::move(input)) {}
  bool Read(void* data, size_t size) override {
    if (size > input_.size() - at_)
      return false;
    std::memcpy(data, input_.data() + at_, size);
    at_ += size;
    return true;
  }
  bool Write(std::string_view bytes) override {
    written += bytes;
    return true;
  }
  std::string Failure() const override { return "closed"; }
  std::string written;

 private:
  std::string input_;
  size_t at_ = 0;
};

class StringSink : public PullSink {
 public:
  bool Begin() override { return begun = true; }
  bool Write(const char* data, size_t size) override {
    bytes.append(data, size);
    return true;
  }
  bool Commit() override { return committed = true; }
  std::string Failure() const override { return "cannot write"; }
  bool begun = false;
  bool committed = false;
  std::string bytes;
};

TEST(AdbSyncTest, AsksForStatAndContentsInOneWrite) {
  MemoryWire wire(Sta2(0, kRegular, 3) + Data("abc") + Done());
  StringSink sink;
  const PullResult result = PullFile(wire, "/sdcard/a b", "x", true, sink);
  EXPECT_EQ(result.outcome, PullOutcome::kPulled);
  EXPECT_EQ(wire.written, "STA2" + U32(11) + "/sdcard/a b" + "RECV" + U32(11) + "/sdcard/a b");
  EXPECT_EQ(sink.bytes, "abc");
  EXPECT_TRUE(sink.committed);
}

TEST(AdbSyncTest, HostAnswers) {
  struct Case {
    std::string stream;
    bool okay;
    std::string text;  // the failure's text, or the text after OKAY
  };
  const Case cases[] = {
      {"OKAY0007stat_v2", true, "stat_v2"},
      {"OKAY0000", true, ""},
      {"FAIL0010device not found", false, "device not found"},
      {"FAIL00", false, "closed"},
      {"OKEY", false, "the adb server answered 'OKEY' instead of OKAY or FAIL"},
      {"FAILzzzz", false, "the adb server's answer has no length"},
  };
  for (const Case& c : cases) {
    MemoryWire wire(c.stream);
    std::string failure;
    const bool okay = ReadHostStatus(wire, &failure);
    EXPECT_EQ(okay, c.okay) << c.stream;
    if (!okay) {
      EXPECT_EQ(failure, c.text) << c.stream;
      continue;
    }
    std::string text;
    EXPECT_TRUE(ReadHostText(wire, &text, &failure)) << c.stream;
    EXPECT_EQ(text, c.text);
  }
  EXPECT_EQ(HostRequest("sync:"), "0005sync:");
  EXPECT_TRUE(HasFeature("shell_v2,stat_v2,ls_v2", "stat_v2"));
  EXPECT_FALSE(HasFeature("shell_v2,stat_v2x", "stat_v2"));
  EXPECT_FALSE(HasFeature("", "stat_v2"));
}

}  // namespace
}  // namespace android_bridge
