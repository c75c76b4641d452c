#include "simulated_phone.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

extern char** environ;

namespace phonesim {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStartTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 5000;

bool WriteBytes(const fs::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string FindInPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty())
      dir = ".";
    std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::string();
}

// A port nobody listens on right now. Another process may take it before it is used; callers
// retry with a new one when that happens.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// Phone path without the leading "/", or false when it names no place inside the phone.
bool RelativePhonePath(std::string_view phonePath, std::string* relative) {
  fs::path path = fs::path(phonePath).relative_path().lexically_normal();
  for (const fs::path& part : path) {
    if (part == "..")
      return false;
  }
  *relative = path.string();
  return !relative->empty() && *relative != ".";
}

std::string PhoneJson(const PhoneDescription& d) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
  auto text = [&w](const std::string& s) {
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
  };
  w.StartObject();
  w.Key("properties");
  w.StartObject();
  for (const auto& [name, value] : d.properties) {
    text(name);
    text(value);
  }
  w.EndObject();
  w.Key("packages");
  w.StartArray();
  for (const std::string& name : d.packages)
    text(name);
  w.EndArray();
  w.Key("dumpsys");
  w.StartObject();
  for (const auto& [name, value] : d.dumpsys) {
    text(name);
    text(value);
  }
  w.EndObject();
  w.Key("legacy");
  w.Bool(d.legacy);
  w.Key("screen");
  w.String("screen.png");
  w.Key("fileOwner");
  text(d.fileOwner);
  w.Key("fileGroup");
  text(d.fileGroup);
  w.Key("faults");
  w.StartObject();
  if (d.faults.pullAction != PhoneFaults::PullAction::kNone) {
    w.Key("pull");
    w.String(d.faults.pullAction == PhoneFaults::PullAction::kClose ? "close" : "stall");
    w.Key("pullPath");
    text(d.faults.pullPath);
    w.Key("pullAfterBytes");
    w.Int64(d.faults.pullAfterBytes);
  }
  w.Key("silent");
  w.Bool(d.faults.silent);
  w.Key("truncateShellOf");
  text(d.faults.truncateShellOf);
  w.EndObject();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// A child process started with posix_spawn; `pid` is -1 when it could not start.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            int stdoutFd, int stderrFd) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry = *e;
    bool replaced = false;
    for (const std::string& extra : extraEnv) {
      size_t eq = extra.find('=');
      if (entry.substr(0, eq + 1) == std::string_view(extra).substr(0, eq + 1))
        replaced = true;
    }
    if (!replaced)
      env.emplace_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args)
    argp.push_back(a.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for `pid` to end for at most `timeoutMs`; returns its wait status or -1.
int WaitFor(pid_t pid, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid)
      return status;
    if (done < 0 && errno != EINTR)
      return -1;
    if (Clock::now() >= deadline)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::string DefaultScreenImage() {
  static const unsigned char kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00,
      0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78,
      0x9c, 0x63, 0xf8, 0x0f, 0x00, 0x01, 0x01, 0x01, 0x00, 0xb1, 0x38, 0xf6, 0x14, 0x00,
      0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(kPng), sizeof(kPng));
}

std::unique_ptr<SimulatedPhone> SimulatedPhone::Start(const PhoneDescription& description,
                                                      std::string* error) {
  std::unique_ptr<SimulatedPhone> phone(new SimulatedPhone());
  if (!phone->Launch(description, error))
    return nullptr;  // the destructor stops what ran
  return phone;
}

bool SimulatedPhone::Launch(const PhoneDescription& description, std::string* error) {
  adbPath_ = FindInPath("adb");
  if (adbPath_.empty()) {
    *error = "adb is not in PATH";
    return false;
  }

  // The phone folder.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/phone-sim-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot create a temporary folder: " + std::string(std::strerror(errno));
    return false;
  }
  dir_ = pattern;
  // Folders every phone has: shared storage and the shell's scratch folder.
  std::error_code ec;
  fs::create_directories(dir_ / "root" / "sdcard", ec);
  fs::create_directories(dir_ / "root" / "data" / "local" / "tmp", ec);
  if (!WriteBytes(dir_ / "phone.json", PhoneJson(description))) {
    *error = "cannot write " + (dir_ / "phone.json").string();
    return false;
  }
  if (!description.screen.empty() && !WriteBytes(dir_ / "screen.png", description.screen)) {
    *error = "cannot write the screen image";
    return false;
  }
  for (const auto& [path, content] : description.files) {
    if (HostPath(path).empty()) {
      *error = "phone file path leaves the phone: " + path;
      return false;
    }
    if (!WriteFile(path, content)) {
      *error = "cannot write phone file " + path;
      return false;
    }
  }

  // The phone.
  std::string portFile = (dir_ / "port").string();
  int log = open((dir_ / "phone-sim.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<std::string> argv = {PHONE_SIM_PROGRAM, "--phone", dir_.string(), "--port", "0",
                                   "--port-file",     portFile};
  if (std::getenv("PHONE_SIM_VERBOSE") != nullptr)
    argv.push_back("--verbose");
  phonePid_ = Spawn(argv, {}, devNull, log);
  close(log);
  close(devNull);
  if (phonePid_ < 0) {
    *error = std::string("cannot start ") + PHONE_SIM_PROGRAM;
    return false;
  }
  int phonePort = 0;
  auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (phonePort == 0) {
    std::string text = ReadBytes(portFile);
    if (!text.empty())
      phonePort = std::atoi(text.c_str());
    if (phonePort != 0)
      break;
    int status = 0;
    if (waitpid(phonePid_, &status, WNOHANG) == phonePid_) {
      phonePid_ = -1;
      *error = "phone-sim ended at start: " + PhoneLog();
      return false;
    }
    if (Clock::now() > deadline) {
      *error = "phone-sim did not start listening";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  serial_ = "127.0.0.1:" + std::to_string(phonePort);

  // A private adb server. Its port may be taken between the check and the start: try again.
  for (int attempt = 0; attempt < 5 && !adbServerStarted_; ++attempt) {
    adbServerPort_ = FreePort();
    if (adbServerPort_ == 0)
      continue;
    // The server keeps its key pair below $HOME/.android: give it a home of its own so that
    // servers started side by side never write the same files, nor the user's.
    std::error_code homeError;
    fs::create_directories(dir_ / "home", homeError);
    AdbResult started =
        RunWithEnvironment({"start-server"}, {"HOME=" + (dir_ / "home").string()}, kStartTimeoutMs);
    adbServerStarted_ = started.exitCode == 0;
    if (!adbServerStarted_)
      *error = "adb start-server failed: " + started.out + started.err;
  }
  if (!adbServerStarted_)
    return false;

  AdbResult connected = Run({"connect", serial_});
  if (connected.exitCode != 0 || connected.out.find("connected to") == std::string::npos) {
    *error = "adb connect failed: " + connected.out + connected.err;
    return false;
  }
  connected_ = true;
  std::string wanted = serial_ + "\tdevice";
  deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  for (;;) {
    AdbResult devices = Run({"devices"});
    if (devices.out.find(wanted) != std::string::npos)
      return true;
    if (Clock::now() > deadline) {
      *error = "the phone did not come online: " + devices.out;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

SimulatedPhone::~SimulatedPhone() {
  Stop();
}

void SimulatedPhone::Stop() {
  if (connected_)
    Run({"disconnect", serial_}, kStopTimeoutMs);
  if (adbServerStarted_)
    Run({"kill-server"}, kStopTimeoutMs);
  if (phonePid_ > 0) {
    kill(phonePid_, SIGTERM);
    if (WaitFor(phonePid_, kStopTimeoutMs) == -1) {
      kill(phonePid_, SIGKILL);
      WaitFor(phonePid_, kStopTimeoutMs);
    }
    phonePid_ = -1;
  }
  if (!dir_.empty() && std::getenv("PHONE_SIM_KEEP") == nullptr) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

std::vector<std::string> SimulatedPhone::AdbEnvironment() const {
  return {"ANDROID_ADB_SERVER_PORT=" + std::to_string(adbServerPort_)};
}

fs::path SimulatedPhone::HostPath(std::string_view phonePath) const {
  std::string relative;
  if (!RelativePhonePath(phonePath, &relative))
    return fs::path();
  return dir_ / "root" / relative;
}

bool SimulatedPhone::WriteFile(std::string_view phonePath, std::string_view content) const {
  fs::path host = HostPath(phonePath);
  if (host.empty())
    return false;
  std::error_code ec;
  fs::create_directories(host.parent_path(), ec);
  return WriteBytes(host, content);
}

bool SimulatedPhone::UpdateDescription(const PhoneDescription& description) const {
  // Write beside and rename, so the phone never reads a half-written file.
  fs::path temp = dir_ / "phone.json.tmp";
  if (!WriteBytes(temp, PhoneJson(description)))
    return false;
  std::error_code ec;
  fs::rename(temp, dir_ / "phone.json", ec);
  return !ec;
}

std::string SimulatedPhone::PhoneLog() const {
  return ReadBytes(dir_ / "phone-sim.log");
}

AdbResult SimulatedPhone::Run(const std::vector<std::string>& args, int timeoutMs) const {
  return RunWithEnvironment(args, {}, timeoutMs);
}

AdbResult SimulatedPhone::RunWithEnvironment(const std::vector<std::string>& args,
                                             const std::vector<std::string>& extraEnv,
                                             int timeoutMs) const {
  AdbResult result;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0)
    return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  std::vector<std::string> argv = {adbPath_};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = AdbEnvironment();
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  pid_t pid = Spawn(argv, env, outPipe[1], errPipe[1]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    result.err = "cannot start " + adbPath_;
    return result;
  }
  fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  fcntl(errPipe[0], F_SETFL, O_NONBLOCK);

  // Read until adb has ended, not until the pipes close: "start-server" leaves a server behind
  // that may hold them open.
  auto drain = [](int fd, std::string* into) {
    char buffer[65536];
    for (;;) {
      ssize_t got = read(fd, buffer, sizeof(buffer));
      if (got > 0) {
        into->append(buffer, static_cast<size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        return;
      }
    }
  };
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  bool ended = false;
  bool timedOut = false;
  while (!ended) {
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    poll(fds, 2, 20);
    drain(outPipe[0], &result.out);
    drain(errPipe[0], &result.err);
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      ended = true;
    } else if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ended = true;
      timedOut = true;
    }
  }
  drain(outPipe[0], &result.out);
  drain(errPipe[0], &result.err);
  close(outPipe[0]);
  close(errPipe[0]);
  if (timedOut) {
    result.err += "\n[adb timed out and was killed]\n";
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

AdbResult SimulatedPhone::RunOnPhone(const std::vector<std::string>& args, int timeoutMs) const {
  std::vector<std::string> all = {"-s", serial_};
  all.insert(all.end(), args.begin(), args.end());
  return Run(all, timeoutMs);
}

}  // namespace phonesim
