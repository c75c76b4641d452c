#include "services.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>

#include "adb_protocol.h"
#include "log.h"
#include "shell.h"

namespace phonesim {

namespace fs = std::filesystem;

namespace {

using adb::MakeId;
using adb::PutU32;

// ---------------------------------------------------------------------------------------------
// Shell.

// Packet ids of the framed shell protocol (shell_v2): 1 byte id, 4 bytes length, data.
enum ShellPacketId : uint8_t {
  kShellStdin = 0,
  kShellStdout = 1,
  kShellStderr = 2,
  kShellExit = 3,
  kShellCloseStdin = 4,
  kShellWindowSize = 5,
};

// Data of one shell packet kept well below the smallest payload a peer may negotiate.
constexpr size_t kShellPacketData = 16 * 1024;

void AppendShellPacket(std::string* out, uint8_t id, std::string_view data) {
  uint8_t header[5];
  header[0] = id;
  PutU32(header + 1, static_cast<uint32_t>(data.size()));
  out->append(reinterpret_cast<const char*>(header), sizeof(header));
  out->append(data);
}

// "shell,v2,TERM=xterm,raw:COMMAND": the commands run right away; whatever the client sends
// on standard input is left unread (no supported command reads it).
void ShellV2(StreamIo& io, const Phone& phone, const std::string& command) {
  std::string out;
  uint8_t status;
  if (command.empty()) {
    AppendShellPacket(&out, kShellStderr, "this phone has no interactive shell\n");
    status = 1;
  } else if (const std::string cut = phone.State().faults.truncateShellOf;
             !cut.empty() && command.find(cut) != std::string::npos) {
    // A header that announces 64 bytes of standard output, followed by three.
    Log("fault: shell command '%s' answered with a truncated frame", command.c_str());
    AppendShellPacket(&out, kShellStdout, std::string(64, 'x'));
    out.resize(out.size() - 61);
    io.Write(out);
    return;
  } else {
    ShellResult result = RunShell(phone, command);
    for (const OutputChunk& chunk : result.chunks) {
      uint8_t id = chunk.fd == 2 ? kShellStderr : kShellStdout;
      for (size_t pos = 0; pos < chunk.data.size(); pos += kShellPacketData) {
        AppendShellPacket(&out, id, std::string_view(chunk.data).substr(pos, kShellPacketData));
      }
    }
    status = static_cast<uint8_t>(result.exitCode);
  }
  AppendShellPacket(&out, kShellExit, std::string_view(reinterpret_cast<char*>(&status), 1));
  io.Write(out);
}

// "shell:COMMAND" on an old phone: both output streams on the stream as one, no exit status.
void ShellV1(StreamIo& io, const Phone& phone, const std::string& command) {
  if (command.empty()) {
    io.Write("this phone has no interactive shell\n");
    return;
  }
  io.Write(RunShell(phone, command).Merged());
}

// "exec:COMMAND": standard output only, untouched.
void Exec(StreamIo& io, const Phone& phone, const std::string& command) {
  io.Write(RunShell(phone, command).Stdout());
}

// ---------------------------------------------------------------------------------------------
// File sync.

constexpr uint32_t kIdStat = MakeId('S', 'T', 'A', 'T');
constexpr uint32_t kIdStat2 = MakeId('S', 'T', 'A', '2');
constexpr uint32_t kIdLstat2 = MakeId('L', 'S', 'T', '2');
constexpr uint32_t kIdList = MakeId('L', 'I', 'S', 'T');
constexpr uint32_t kIdList2 = MakeId('L', 'I', 'S', '2');
constexpr uint32_t kIdDent = MakeId('D', 'E', 'N', 'T');
constexpr uint32_t kIdDent2 = MakeId('D', 'N', 'T', '2');
constexpr uint32_t kIdSend = MakeId('S', 'E', 'N', 'D');
constexpr uint32_t kIdRecv = MakeId('R', 'E', 'C', 'V');
constexpr uint32_t kIdData = MakeId('D', 'A', 'T', 'A');
constexpr uint32_t kIdDone = MakeId('D', 'O', 'N', 'E');
constexpr uint32_t kIdOkay = MakeId('O', 'K', 'A', 'Y');
constexpr uint32_t kIdFail = MakeId('F', 'A', 'I', 'L');
constexpr uint32_t kIdQuit = MakeId('Q', 'U', 'I', 'T');

constexpr uint32_t kMaxSyncPath = 1024;
constexpr size_t kMaxSyncData = 64 * 1024;
// Size of a stat_v2 record after its id: error, dev, ino, mode, nlink, uid, gid, size, atime,
// mtime, ctime.
constexpr size_t kStat2Size = 4 + 8 + 8 + 4 + 4 + 4 + 4 + 8 + 8 + 8 + 8;

// Collects sync replies and sends them in packets of the negotiated size.
class SyncWriter {
 public:
  explicit SyncWriter(StreamIo& io) : io_(io) {}

  void U32(uint32_t value) {
    uint8_t bytes[4];
    PutU32(bytes, value);
    buffer_.append(reinterpret_cast<char*>(bytes), 4);
  }
  void U64(uint64_t value) {
    U32(static_cast<uint32_t>(value));
    U32(static_cast<uint32_t>(value >> 32));
  }
  void Bytes(std::string_view data) { buffer_.append(data); }
  void Zeros(size_t count) { buffer_.append(count, '\0'); }

  // Sends whole packets once enough is collected; Flush sends the rest.
  bool MaybeSend() {
    size_t packet = io_.maxPayload();
    if (buffer_.size() < packet)
      return true;
    size_t whole = buffer_.size() - buffer_.size() % packet;
    bool ok = io_.Write(std::string_view(buffer_).substr(0, whole));
    buffer_.erase(0, whole);
    return ok;
  }
  bool Flush() {
    bool ok = buffer_.empty() || io_.Write(buffer_);
    buffer_.clear();
    return ok;
  }

  bool Fail(std::string_view message) {
    U32(kIdFail);
    U32(static_cast<uint32_t>(message.size()));
    Bytes(message);
    return Flush();
  }

 private:
  StreamIo& io_;
  std::string buffer_;
};

// stat of a phone path; `error` is 0 or an errno value, and `st` is zeroed on error.
void StatPhonePath(const Phone& phone, const std::string& path, LastLink last, struct stat* st,
                   int* error) {
  std::memset(st, 0, sizeof(*st));
  ResolvedPath resolved = phone.fs().Resolve(path, last);
  *error = resolved.error;
  if (*error == 0) {
    int rc = last == LastLink::kFollow ? stat(resolved.hostPath.c_str(), st)
                                       : lstat(resolved.hostPath.c_str(), st);
    if (rc != 0) {
      *error = errno;
      std::memset(st, 0, sizeof(*st));
    }
  }
}

void PutStat2(SyncWriter& out, int error, const struct stat& st) {
  out.U32(static_cast<uint32_t>(error));
  out.U64(st.st_dev);
  out.U64(st.st_ino);
  out.U32(st.st_mode);
  out.U32(static_cast<uint32_t>(st.st_nlink));
  out.U32(st.st_uid);
  out.U32(st.st_gid);
  out.U64(static_cast<uint64_t>(st.st_size));
  out.U64(static_cast<uint64_t>(st.st_atime));
  out.U64(static_cast<uint64_t>(st.st_mtime));
  out.U64(static_cast<uint64_t>(st.st_ctime));
}

bool SyncStat(SyncWriter& out, const Phone& phone, const std::string& path) {
  // Version 1 reports a missing file as all zeros; the client then says it does not exist.
  struct stat st;
  int error;
  StatPhonePath(phone, path, LastLink::kNoFollow, &st, &error);
  out.U32(kIdStat);
  out.U32(st.st_mode);
  out.U32(static_cast<uint32_t>(st.st_size));
  out.U32(static_cast<uint32_t>(st.st_mtime));
  return out.Flush();
}

bool SyncStat2(SyncWriter& out, const Phone& phone, const std::string& path, uint32_t id) {
  struct stat st;
  int error;
  StatPhonePath(phone, path, id == kIdStat2 ? LastLink::kFollow : LastLink::kNoFollow, &st, &error);
  out.U32(id);
  PutStat2(out, error, st);
  return out.Flush();
}

// A folder's entries as a phone's adbd lists them: "." and ".." included. Anything that is no
// readable folder inside the tree lists as empty.
std::vector<FolderEntry> ListForSync(const Phone& phone, const std::string& path) {
  std::vector<FolderEntry> entries;
  ResolvedPath dir = phone.fs().Resolve(path, LastLink::kFollow);
  if (dir.ok())
    phone.fs().ListFolder(dir.hostPath, DotEntries::kInclude, &entries);
  return entries;
}

bool SyncList(SyncWriter& out, const Phone& phone, const std::string& path) {
  for (const FolderEntry& e : ListForSync(phone, path)) {
    out.U32(kIdDent);
    out.U32(e.st.st_mode);
    out.U32(static_cast<uint32_t>(e.st.st_size));
    out.U32(static_cast<uint32_t>(e.st.st_mtime));
    out.U32(static_cast<uint32_t>(e.name.size()));
    out.Bytes(e.name);
    if (!out.MaybeSend())
      return false;
  }
  out.U32(kIdDone);
  out.Zeros(16);
  return out.Flush();
}

bool SyncList2(SyncWriter& out, const Phone& phone, const std::string& path) {
  for (const FolderEntry& e : ListForSync(phone, path)) {
    out.U32(kIdDent2);
    PutStat2(out, 0, e.st);
    out.U32(static_cast<uint32_t>(e.name.size()));
    out.Bytes(e.name);
    if (!out.MaybeSend())
      return false;
  }
  // The end marker has the size of an entry without a name.
  out.U32(kIdDone);
  out.Zeros(kStat2Size + 4);
  return out.Flush();
}

// The number of file bytes after which a pull of `path` breaks off, or -1 when it does not.
int64_t PullBreaksAfter(const PhoneFaults& faults, std::string_view path) {
  if (faults.pullAction == PhoneFaults::PullAction::kNone)
    return -1;
  const std::string_view suffix = faults.pullPath;
  if (path.size() < suffix.size() || path.substr(path.size() - suffix.size()) != suffix)
    return -1;
  return faults.pullAfterBytes;
}

bool SyncRecv(StreamIo& io, SyncWriter& out, const Phone& phone, const std::string& path) {
  ResolvedPath resolved = phone.fs().Resolve(path, LastLink::kFollow);
  int error = resolved.error;
  std::error_code ec;
  if (error == 0 && fs::is_directory(resolved.hostPath, ec))
    error = EISDIR;
  std::ifstream in;
  if (error == 0) {
    in.open(resolved.hostPath, std::ios::binary);
    if (!in)
      error = fs::exists(resolved.hostPath, ec) ? EACCES : ENOENT;
  }
  if (error != 0)
    return out.Fail(std::strerror(error));
  const PhoneFaults faults = phone.State().faults;
  const int64_t breakAfter = PullBreaksAfter(faults, path);
  int64_t sent = 0;
  std::string chunk(kMaxSyncData, '\0');
  for (;;) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    size_t got = static_cast<size_t>(in.gcount());
    if (got == 0)
      break;
    out.U32(kIdData);
    out.U32(static_cast<uint32_t>(got));
    if (breakAfter >= 0 && sent + static_cast<int64_t>(got) > breakAfter) {
      // The chunk announces all its bytes, but only those before the break follow.
      out.Bytes(std::string_view(chunk).substr(0, static_cast<size_t>(breakAfter - sent)));
      out.Flush();
      const bool close = faults.pullAction == PhoneFaults::PullAction::kClose;
      Log("fault: pull of %s %s after %lld bytes", path.c_str(), close ? "cut off" : "stalled",
          static_cast<long long>(breakAfter));
      if (close) {
        io.DropConnection();
      } else {
        char ignored;
        while (io.Read(&ignored, 1)) {
        }  // until the peer gives up on the stream
      }
      return false;
    }
    sent += static_cast<int64_t>(got);
    out.Bytes(std::string_view(chunk).substr(0, got));
    if (!out.MaybeSend())
      return false;
  }
  out.U32(kIdDone);
  out.U32(0);
  return out.Flush();
}

// "SEND path,mode" followed by DATA chunks and DONE with the modification time. Parent
// folders are created as phones with fixed_push_mkdir do.
bool SyncSend(StreamIo& io, SyncWriter& out, const Phone& phone, const std::string& pathAndMode) {
  size_t comma = pathAndMode.rfind(',');
  std::string path = comma == std::string::npos ? pathAndMode : pathAndMode.substr(0, comma);
  mode_t mode =
      comma == std::string::npos
          ? 0644
          : static_cast<mode_t>(std::strtoul(pathAndMode.c_str() + comma + 1, nullptr, 10));
  std::string failure;
  ResolvedPath resolved = phone.fs().Resolve(path, LastLink::kFollow);
  if (!resolved.ok()) {
    failure = std::string("secure_mkdirs failed: ") + std::strerror(resolved.error);
  } else if (S_ISLNK(mode)) {
    failure = "symbolic links cannot be pushed to this phone";
  } else {
    std::error_code ec;
    fs::create_directories(resolved.hostPath.parent_path(), ec);
    if (ec)
      failure = "secure_mkdirs failed: " + ec.message();
  }
  std::ofstream file;
  if (failure.empty()) {
    file.open(resolved.hostPath, std::ios::binary | std::ios::trunc);
    if (!file)
      failure = std::string("couldn't create file: ") + std::strerror(errno);
  }

  // Read the whole transfer even after a failure so the stream stays in step.
  std::string data;
  for (;;) {
    uint8_t header[8];
    if (!io.Read(header, sizeof(header)))
      return false;
    uint32_t id = adb::GetU32(header);
    uint32_t length = adb::GetU32(header + 4);
    if (id == kIdDone) {
      if (failure.empty()) {
        file.close();
        if (!file)
          failure = "write failed";
        std::error_code ec;
        fs::permissions(resolved.hostPath, static_cast<fs::perms>(mode & 07777), ec);
        struct timespec times[2] = {{static_cast<time_t>(length), 0},
                                    {static_cast<time_t>(length), 0}};
        utimensat(AT_FDCWD, resolved.hostPath.c_str(), times, 0);
      }
      break;
    }
    if (id != kIdData || length > kMaxSyncData) {
      out.Fail("invalid data message");
      return false;
    }
    data.resize(length);
    if (!io.Read(data.data(), length))
      return false;
    if (failure.empty() && !file.write(data.data(), length))
      failure = "write failed";
  }
  if (!failure.empty()) {
    if (resolved.ok()) {
      std::error_code ec;
      if (file.is_open())
        fs::remove(resolved.hostPath, ec);
    }
    return out.Fail(failure);
  }
  out.U32(kIdOkay);
  out.U32(0);
  return out.Flush();
}

// "sync:": requests until QUIT or the stream closes.
void Sync(StreamIo& io, const Phone& phone, bool legacy) {
  SyncWriter out(io);
  for (;;) {
    uint8_t header[8];
    if (!io.Read(header, sizeof(header)))
      return;
    uint32_t id = adb::GetU32(header);
    uint32_t length = adb::GetU32(header + 4);
    if (id == kIdQuit)
      return;
    bool known = id == kIdStat || id == kIdList || id == kIdRecv || id == kIdSend ||
                 (!legacy && (id == kIdStat2 || id == kIdLstat2 || id == kIdList2));
    if (!known) {
      Log("sync: unknown request '%s'", adb::CommandName(id).c_str());
      out.Fail("unknown command");
      return;
    }
    if (length > kMaxSyncPath) {
      out.Fail("path too long");
      return;
    }
    std::string path(length, '\0');
    if (!io.Read(path.data(), length))
      return;
    Trace("sync: %s %s", adb::CommandName(id).c_str(), path.c_str());
    bool ok;
    if (id == kIdStat) {
      ok = SyncStat(out, phone, path);
    } else if (id == kIdStat2 || id == kIdLstat2) {
      ok = SyncStat2(out, phone, path, id);
    } else if (id == kIdList) {
      ok = SyncList(out, phone, path);
    } else if (id == kIdList2) {
      ok = SyncList2(out, phone, path);
    } else if (id == kIdRecv) {
      ok = SyncRecv(io, out, phone, path);
    } else {
      ok = SyncSend(io, out, phone, path);
    }
    if (!ok)
      return;
  }
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

Service FindService(const Phone& phone, bool legacy, std::string_view name) {
  const Phone* p = &phone;
  if (name == "sync:") {
    return [p, legacy](StreamIo& io) { Sync(io, *p, legacy); };
  }
  if (StartsWith(name, "exec:")) {
    std::string command(name.substr(5));
    return [p, command](StreamIo& io) { Exec(io, *p, command); };
  }
  if (StartsWith(name, "shell:")) {
    std::string command(name.substr(6));
    return [p, command](StreamIo& io) { ShellV1(io, *p, command); };
  }
  if (StartsWith(name, "shell,") && !legacy) {
    // "shell,ARG,ARG...:COMMAND" where the arguments ("v2", "TERM=...", "raw", "pty") end at
    // the first colon and the command may contain anything.
    size_t colon = name.find(':');
    if (colon == std::string_view::npos)
      return Service();
    std::string_view args = name.substr(6, colon - 6);
    bool v2 = false;
    while (!args.empty()) {
      size_t comma = args.find(',');
      std::string_view arg = args.substr(0, comma);
      if (arg == "v2")
        v2 = true;
      args = comma == std::string_view::npos ? std::string_view() : args.substr(comma + 1);
    }
    std::string command(name.substr(colon + 1));
    if (v2)
      return [p, command](StreamIo& io) { ShellV2(io, *p, command); };
    return [p, command](StreamIo& io) { ShellV1(io, *p, command); };
  }
  return Service();
}

}  // namespace phonesim
