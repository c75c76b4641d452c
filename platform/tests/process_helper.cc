// Test program for the process runner. Usage: marrow_process_helper <mode> [arguments]
//   big <bytes>          <bytes> to standard output and <bytes> to standard error, in
//                        alternating 64 KiB pieces; byte i of each stream is (i * 7 + s) % 256
//                        with s = 0 for output and 1 for error
//   interleave <n>       lines "out i" and "err i" alternately, one write each
//   cat                  standard input to standard output
//   ignore-stdin         exits at once without reading
//   env <name>           the variable's value, or "<unset>"
//   pwd                  the working folder
//   args                 every argument after the mode, one per line
//   exit <code>          exits with the code
//   signal <number>      kills itself with the signal
//   sleep <ms>           sleeps, then prints "woke"
//   stubborn <ms> <file> ignores SIGTERM, creates <file>, then sleeps
//   group-sleep          starts a child that prints its pid and sleeps; both sleep 60 s
//   orphan               starts a child that keeps the output open for 60 s; prints "done"
//   fds                  the open descriptors above 2, one per line
//   flood                writes to standard output without end
#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0)
      std::exit(3);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void WriteText(int fd, const std::string& text) {
  WriteAll(fd, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  const std::string mode = argv[1];
  const char* arg = argc > 2 ? argv[2] : "";
  if (mode == "big") {
    const size_t total = std::strtoull(arg, nullptr, 10);
    constexpr size_t kPiece = 64 * 1024;
    std::vector<char> piece(kPiece);
    size_t written[2] = {0, 0};
    while (written[0] < total || written[1] < total) {
      for (int s = 0; s < 2; ++s) {
        const size_t count = std::min(kPiece, total - written[s]);
        for (size_t i = 0; i < count; ++i) {
          piece[i] = static_cast<char>(((written[s] + i) * 7 + static_cast<size_t>(s)) % 256);
        }
        WriteAll(s == 0 ? 1 : 2, piece.data(), count);
        written[s] += count;
      }
    }
    return 0;
  }
  if (mode == "interleave") {
    const int n = std::atoi(arg);
    for (int i = 0; i < n; ++i) {
      WriteText(1, "out " + std::to_string(i) + "\n");
      WriteText(2, "err " + std::to_string(i) + "\n");
    }
    return 0;
  }
  if (mode == "cat") {
    char buffer[65536];
    ssize_t n;
    while ((n = read(0, buffer, sizeof(buffer))) > 0)
      WriteAll(1, buffer, size_t(n));
    return 0;
  }
  if (mode == "stubborn" && argc > 3) {
    signal(SIGTERM, SIG_IGN);
    std::fclose(std::fopen(argv[3], "w"));
    usleep(static_cast<useconds_t>(std::atoi(argv[2])) * 1000);
    return 0;
  }
  if (mode == "ignore-stdin")
    return 0;
  if (mode == "env") {
    const char* value = std::getenv(arg);
    WriteText(1, value != nullptr ? value : "<unset>");
    return 0;
  }
  if (mode == "pwd") {
    char buffer[4096];
    if (getcwd(buffer, sizeof(buffer)) == nullptr)
      return 3;
    WriteText(1, buffer);
    return 0;
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i)
      WriteText(1, std::string(argv[i]) + "\n");
    return 0;
  }
  if (mode == "exit")
    return std::atoi(arg);
  if (mode == "signal") {
    signal(std::atoi(arg), SIG_DFL);
    raise(std::atoi(arg));
    return 3;
  }
  if (mode == "sleep") {
    usleep(static_cast<useconds_t>(std::atoi(arg)) * 1000);
    WriteText(1, "woke\n");
    return 0;
  }
  if (mode == "group-sleep") {
    const pid_t child = fork();
    if (child == 0) {
      WriteText(1, std::to_string(getpid()) + "\n");
      sleep(60);
      _exit(0);
    }
    sleep(60);
    return 0;
  }
  if (mode == "orphan") {
    const pid_t child = fork();
    if (child == 0) {
      sleep(60);
      _exit(0);
    }
    WriteText(1, "done\n");
    return 0;
  }
  if (mode == "fds") {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
      return 3;
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.')
        continue;
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != own)
        WriteText(1, std::to_string(fd) + "\n");
    }
    closedir(dir);
    return 0;
  }
  if (mode == "flood") {
    std::vector<char> piece(65536, 'y');
    for (;;)
      WriteAll(1, piece.data(), piece.size());
  }
  return 2;
}
