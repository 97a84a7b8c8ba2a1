#pragma once

// The one owner of a POSIX file descriptor, and the whole-buffer reads and writes on it.

#include <cstddef>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace mirl::io {

// Owns a file descriptor (or none, -1) and closes it when it goes. Movable, not copyable.
class Fd {
 public:
  Fd() noexcept = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // A failed close is not reported here: a write whose close matters calls close().
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Hands the descriptor over; this owns none afterwards.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes now (never retried: the descriptor is gone whatever close answers) and reports
  // the failure, an interruption (EINTR) excepted; nothing to close is a success.
  std::error_code close() noexcept;
  // Closes without reporting.
  void reset() noexcept;

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added, retried on EINTR; the descriptor, or an invalid Fd with
// errno set.
Fd open_fd(const char* path, int flags, unsigned mode = 0) noexcept;

// Writes all of `bytes`, retrying on EINTR and after partial writes; the system's error
// otherwise (what was written before it stays written).
std::error_code write_all(int fd, std::string_view bytes) noexcept;

// Reads to the end of the file; EFBIG when it holds more than `max_size` bytes (a file that
// grows while it is read included).
std::expected<std::string, std::error_code> read_all(
    int fd, std::size_t max_size = std::numeric_limits<std::size_t>::max());

}  // namespace mirl::io
