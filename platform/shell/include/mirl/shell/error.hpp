#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace mirl::shell {

// A failure of the desktop shell. Its text is shown to the user as it is.
class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  const std::string& text() const noexcept { return text_; }

  bool operator==(const Error&) const = default;

 private:
  std::string text_;
};

template <class T>
using Result = std::expected<T, Error>;

// Success or a shell error.
using Status = Result<void>;

// The shell's own texts, shared by every implementation so that pages see one wording.

// The answer to a command that no handler knows: names the command.
std::string command_not_found_text(std::string_view command);
// The answer to a command whose argument `key` is missing or unreadable; `detail` is the
// JSON reader's description (empty for a missing key).
std::string argument_error_text(std::string_view command, std::string_view key,
                                std::string_view detail);
// The answer of a folder picker or other one-shot channel that went away unanswered.
inline constexpr std::string_view kChannelClosed = "channel closed";

}  // namespace mirl::shell
