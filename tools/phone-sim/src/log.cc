#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace phonesim {

namespace {

std::atomic<bool> verbose{false};
std::atomic<bool> quiet{false};
std::mutex logMutex;

__attribute__((format(printf, 1, 0))) void Write(const char* format, va_list args) {
  char buffer[2048];
  vsnprintf(buffer, sizeof(buffer), format, args);
  std::lock_guard<std::mutex> lock(logMutex);
  std::fprintf(stderr, "phone-sim: %s\n", buffer);
  std::fflush(stderr);
}

}  // namespace

void Log(const char* format, ...) {
  if (quiet.load())
    return;
  va_list args;
  va_start(args, format);
  Write(format, args);
  va_end(args);
}

void Trace(const char* format, ...) {
  if (!verbose.load() || quiet.load())
    return;
  va_list args;
  va_start(args, format);
  Write(format, args);
  va_end(args);
}

void SetVerbose(bool on) {
  verbose.store(on);
}

void SetQuiet(bool on) {
  quiet.store(on);
}

}  // namespace phonesim
