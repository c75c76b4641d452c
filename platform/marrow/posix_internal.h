// POSIX helpers shared inside the base library (not exported).
#ifndef MARROW_POSIX_INTERNAL_H_
#define MARROW_POSIX_INTERNAL_H_

#include <string>

namespace marrow {

// Full path of the running executable (from /proc/self/exe), "" when unknown.
std::string ExecutablePath();

// The system's text for an errno value (thread-safe).
std::string ErrnoText(int error);

// A file descriptor closed when the holder goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other)
      Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace marrow

#endif  // MARROW_POSIX_INTERNAL_H_
