#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

namespace mirl::core {

// The one failure type of the core library. Its display text reaches the user as it is
// (and is matched byte for byte by the page's translation table), so it is fixed here.
class Error {
 public:
  enum class Kind : std::uint8_t { Io, Zip, Checksum, NoPlugin, RefusedPath };

  // An operating-system failure: displays strerror(code) and " (os error N)".
  static Error io(int os_code);
  static Error io(const std::error_code& ec);
  // An input/output failure that is not an operating-system error code (a text that is
  // not valid UTF-8, a damaged compressed stream): displays the given text.
  static Error io_message(std::string text);
  // The ZIP reader's own description of the fault.
  static Error zip(std::string reader_text);
  static Error checksum();
  static Error no_plugin();
  // The refused entry's name, or "name -> target" for a symbolic link.
  static Error refused_path(std::string entry);

  Kind kind() const noexcept { return kind_; }
  // The operating-system error code of an Io error, 0 otherwise.
  int os_code() const noexcept { return code_; }
  // The payload text (reader text, refused entry, or Io message); empty when none.
  const std::string& detail() const noexcept { return detail_; }

  // The French display text.
  std::string message() const;

  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, int code, std::string detail)
      : kind_(kind), code_(code), detail_(std::move(detail)) {}

  Kind kind_;
  int code_;
  std::string detail_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning the error of the last failed system call.
Error last_os_error();

}  // namespace mirl::core
