// The simulated phone's readers of what an adb server sends it: the transport (24-byte packet
// headers; CNXN, OPEN, OKAY, WRTE, CLSE) and the services behind a stream (the sync protocol's
// requests, the framed and the plain shell, exec, and the shell's command lines).
//
// Input byte 0: bit 0 set makes the phone an old one (no shell protocol, no stat_v2/ls_v2).
// Bit 1 clear: transport. The rest is a list of packets, each
//   [kind][a][b][length: 2 bytes, little-endian][payload: length bytes, fewer at the end]
// sent with a well-formed header (kind bit 7 spoils its magic) to `Connection::Serve` over a
// socket pair, all of it before the phone reads. Kind & 7 picks CNXN (arg0 the protocol
// version, arg1 = b * 1024 the largest payload), OPEN (arg0 = a), OKAY, WRTE and CLSE (arg0 = a,
// arg1 = b: the phone numbers its streams from 1), AUTH, SYNC or STLS.
// Bit 1 set: one service, driven directly. The rest is the service's name up to the first NUL
// (as an OPEN names it: "sync:", "shell,v2,raw:ls -l /sdcard", "exec:cat x"), one byte for the
// largest payload ((byte + 1) * 64), then what the host sends on the stream.
//
// The phone folder: phone.json, a small tree under root/ (with links that point out of it) and,
// beside root/, a file no request may reach; made anew after any input that could change it.
// Checks: nothing outside root/ changes and nothing of it is ever sent; the transport answers with
// whole, well-formed packets, CNXN first, no WRTE empty or larger than was agreed; the framed shell
// answers with whole frames that end with one exit frame.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adb_protocol.h"
#include "connection.h"
#include "fuzz_support.h"
#include "log.h"
#include "phone.h"
#include "services.h"

namespace {

namespace fs = std::filesystem;
namespace adb = phonesim::adb;

constexpr char kCanary[] = "outside-the-phone-tree-7f3a9c";

constexpr char kPhoneJson[] = R"({
  "properties": {"ro.product.model": "Pixel 7", "ro.product.brand": "google",
                 "ro.product.name": "panther", "ro.product.device": "panther",
                 "ro.build.version.sdk": "34", "ro.serialno": "FUZZ0001"},
  "packages": ["com.whatsapp", "com.android.chrome"],
  "dumpsys": {"com.whatsapp": "Packages:\n  Package [com.whatsapp]\n    versionName=2.24.1.6\n"},
  "screen": "screen.png"
})";

struct PhoneFolder {
  fs::path dir;
  fs::path outside;  // beside root/: nothing may read, change or add anything here
};

// A fresh phone folder; made again after an input that may have written or removed files in it.
PhoneFolder MakePhone() {
  PhoneFolder phone;
  phone.dir = fuzz::FreshFolder("phone");
  phone.outside = phone.dir / "outside";
  fuzz::WriteBytes(phone.dir / "phone.json", kPhoneJson);
  fuzz::WriteBytes(phone.dir / "screen.png", "\x89PNG\r\n\x1a\n");
  fuzz::WriteBytes(phone.outside / "secret.txt", kCanary);
  const fs::path root = phone.dir / "root";
  const fs::path databases = root / "sdcard/Android/media/com.whatsapp/WhatsApp/Databases";
  fuzz::WriteBytes(databases / "msgstore.db.crypt15", std::string(300, 'c'));
  fuzz::WriteBytes(root / "sdcard/Android/media/com.whatsapp/WhatsApp/Media/a b.jpg", "jpeg");
  fuzz::WriteBytes(root / "sdcard/Download/notes.txt", "line one\nline two\n");
  fs::create_directories(root / "data/local/tmp");
  // Links out of the tree, relative and absolute, and one that stays inside.
  fs::create_symlink("../../outside/secret.txt", root / "sdcard/up");
  fs::create_symlink(phone.outside / "secret.txt", root / "sdcard/absolute");
  fs::create_symlink(phone.outside, root / "sdcard/outside-folder");
  fs::create_symlink("Download/notes.txt", root / "sdcard/inside");
  return phone;
}

std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Nothing outside root/ changed, and nothing of it left the phone. An input that holds the
// outside file's text itself (the fuzzer learns it from the comparison below) may see it
// echoed back in a message ("rm: /x<text>: No such file or directory").
void CheckOutsideUntouched(const PhoneFolder& phone, std::string_view input,
                           std::string_view sent) {
  FUZZ_CHECK(Listing(phone.dir) ==
                 (std::vector<std::string>{"outside", "phone.json", "root", "screen.png"}),
             "the phone folder beside root/ changed");
  FUZZ_CHECK(Listing(phone.outside) == std::vector<std::string>{"secret.txt"},
             "a file appeared or went outside the phone tree");
  std::string secret;
  FUZZ_CHECK(phonesim::ReadHostFile(phone.outside / "secret.txt", &secret) && secret == kCanary,
             "a file outside the phone tree was changed");
  FUZZ_CHECK(
      sent.find(kCanary) == std::string_view::npos || input.find(kCanary) != std::string_view::npos,
      "a file outside the phone tree was sent");
}

// --- transport ------------------------------------------------------------------------------

constexpr uint32_t kKinds[] = {adb::kCnxn, adb::kOpen, adb::kOkay, adb::kWrte,
                               adb::kClse, adb::kAuth, adb::kSync, adb::kStls};

// The packets of the input as an adb server would put them on the wire.
std::string EncodePackets(std::string_view input) {
  std::string wire;
  while (input.size() >= 5) {
    const uint8_t kind = static_cast<uint8_t>(input[0]);
    const uint8_t a = static_cast<uint8_t>(input[1]);
    const uint8_t b = static_cast<uint8_t>(input[2]);
    const size_t length = static_cast<uint8_t>(input[3]) | static_cast<uint8_t>(input[4]) << 8;
    input.remove_prefix(5);
    const std::string_view payload = input.substr(0, length);
    input.remove_prefix(payload.size());
    const uint32_t command = kKinds[kind & 7];
    uint32_t arg0 = a;
    uint32_t arg1 = b;
    if (command == adb::kCnxn) {
      arg0 = (a & 1) != 0 ? 0x01000000 : adb::kVersion;
      arg1 = uint32_t{b} * 1024;
    } else if (command == adb::kOpen) {
      arg1 = 0;
    }
    auto header = adb::EncodeHeader(command, arg0, arg1, payload);
    if ((kind & 0x80) != 0)
      header[20] ^= 0x5a;
    wire.append(reinterpret_cast<const char*>(header.data()), header.size());
    wire.append(payload);
  }
  return wire;
}

// Everything the phone sends until it closes its end.
void Drain(int fd, std::string* sent) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return;
    sent->append(buffer, static_cast<size_t>(got));
  }
}

// What the phone sent is whole, well-formed packets.
void CheckAnswers(std::string_view sent) {
  bool first = true;
  uint32_t agreed = 0;  // the largest payload of the last CNXN the phone answered
  while (!sent.empty()) {
    FUZZ_CHECK(sent.size() >= adb::kHeaderSize, "the phone sent part of a packet header");
    const adb::Header h = adb::DecodeHeader(reinterpret_cast<const uint8_t*>(sent.data()));
    sent.remove_prefix(adb::kHeaderSize);
    const std::string name = adb::CommandName(h.command);
    FUZZ_CHECK(h.magic == (h.command ^ 0xffffffffu), "bad magic in a sent " + name);
    FUZZ_CHECK(h.dataLength <= sent.size(), "the phone sent part of a " + name);
    const std::string_view payload = sent.substr(0, h.dataLength);
    sent.remove_prefix(h.dataLength);
    FUZZ_CHECK(h.dataCheck == adb::Checksum(payload), "wrong checksum on a sent " + name);
    FUZZ_CHECK(!first || h.command == adb::kCnxn, "the phone spoke first with " + name);
    first = false;
    if (h.command == adb::kCnxn) {
      agreed = h.arg1;
      FUZZ_CHECK(payload.rfind("device::", 0) == 0, "banner " + std::string(payload));
    } else if (h.command == adb::kWrte) {
      FUZZ_CHECK(!payload.empty(), "an empty WRTE");
      FUZZ_CHECK(h.dataLength <= agreed, "a WRTE above the agreed payload");
    } else {
      FUZZ_CHECK(h.command == adb::kOkay || h.command == adb::kClse, "the phone sent " + name);
      FUZZ_CHECK(payload.empty(), name + " with a payload");
    }
  }
}

void RunTransport(const PhoneFolder& folder, const phonesim::Phone& phone, bool legacy,
                  std::string_view input) {
  const std::string wire = EncodePackets(input);
  int fds[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "no socket pair");
  // All of the input waits in the socket before the phone reads it.
  const int bufferBytes = static_cast<int>(wire.size()) + 4096;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof(bufferBytes));
  for (size_t done = 0; done < wire.size();) {
    const ssize_t n = send(fds[1], wire.data() + done, wire.size() - done, MSG_NOSIGNAL);
    FUZZ_CHECK(n > 0, std::string("cannot queue the input: ") + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  shutdown(fds[1], SHUT_WR);
  std::string sent;
  std::thread drain(Drain, fds[1], &sent);
  {
    phonesim::Connection connection(fds[0], phone, legacy);  // owns fds[0]
    connection.Serve();
  }
  drain.join();
  close(fds[1]);
  CheckAnswers(sent);
  CheckOutsideUntouched(folder, input, sent);
}

// --- one service ------------------------------------------------------------------------------

// A stream whose host side is the input: reads take from it, writes are kept.
class ScriptedStream : public phonesim::StreamIo {
 public:
  ScriptedStream(std::string_view input, size_t maxPayload)
      : input_(input), maxPayload_(maxPayload) {}

  bool Read(void* data, size_t size) override {
    if (dropped_ || size > input_.size()) {
      input_ = {};
      return false;
    }
    std::memcpy(data, input_.data(), size);
    input_.remove_prefix(size);
    return true;
  }
  bool Write(std::string_view data) override {
    if (dropped_)
      return false;
    sent_.append(data);
    return true;
  }
  size_t maxPayload() const override { return maxPayload_; }
  void DropConnection() override { dropped_ = true; }

  const std::string& sent() const { return sent_; }

 private:
  std::string_view input_;
  const size_t maxPayload_;
  std::string sent_;
  bool dropped_ = false;
};

// The framed shell's answer: frames of [id][length: 4 bytes][data], the last the exit status.
void CheckShellFrames(std::string_view sent) {
  bool exited = false;
  while (!sent.empty()) {
    FUZZ_CHECK(!exited, "a shell frame after the exit status");
    FUZZ_CHECK(sent.size() >= 5, "part of a shell frame header");
    const uint8_t id = static_cast<uint8_t>(sent[0]);
    const uint32_t length = adb::GetU32(reinterpret_cast<const uint8_t*>(sent.data()) + 1);
    sent.remove_prefix(5);
    FUZZ_CHECK(length <= sent.size(), "part of a shell frame");
    sent.remove_prefix(length);
    FUZZ_CHECK(id == 1 || id == 2 || id == 3, "shell frame id " + std::to_string(id));
    if (id == 3) {
      FUZZ_CHECK(length == 1, "an exit frame of " + std::to_string(length) + " bytes");
      exited = true;
    }
  }
  FUZZ_CHECK(exited, "the shell answered without an exit status");
}

// "shell,ARG,...:COMMAND" with "v2" as one of the arguments.
bool IsFramedShell(const std::string& name) {
  const size_t colon = name.find(':');
  if (name.rfind("shell,", 0) != 0 || colon == std::string::npos)
    return false;
  const std::string arguments = "," + name.substr(6, colon - 6) + ",";
  return arguments.find(",v2,") != std::string::npos;
}

void RunService(const PhoneFolder& folder, const phonesim::Phone& phone, bool legacy,
                std::string_view input) {
  const size_t nul = input.find('\0');
  if (nul == std::string_view::npos || nul + 1 >= input.size())
    return;
  const std::string name(input.substr(0, nul));
  const size_t maxPayload = (static_cast<uint8_t>(input[nul + 1]) + 1) * size_t{64};
  phonesim::Service service = phonesim::FindService(phone, legacy, name);
  if (!service)
    return;
  ScriptedStream stream(input.substr(nul + 2), maxPayload);
  service(stream);
  if (!legacy && IsFramedShell(name))
    CheckShellFrames(stream.sent());
  CheckOutsideUntouched(folder, input, stream.sent());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  phonesim::SetQuiet(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return -1;
  const bool legacy = (data[0] & 1) != 0;
  const bool oneService = (data[0] & 2) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The phone is made anew only after an input that could have changed its tree: only a sync
  // SEND, a shell redirection and rm write or remove files. Making it is most of the time of
  // an input otherwise.
  static PhoneFolder folder;
  static std::unique_ptr<phonesim::Phone> phone;
  static bool changed = true;
  if (changed) {
    phone.reset();
    folder = MakePhone();
    std::string error;
    phone = phonesim::Phone::Open(folder.dir, &error);
    FUZZ_CHECK(phone != nullptr, "the fixture phone does not open: " + error);
  }
  changed = rest.find("SEND") != std::string_view::npos ||
            rest.find('>') != std::string_view::npos || rest.find("rm") != std::string_view::npos;
  if (oneService) {
    RunService(folder, *phone, legacy, rest);
  } else {
    RunTransport(folder, *phone, legacy, rest);
  }
  return 0;
}
