#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mirl/shell/app.hpp"
#include "mirl/shell/command.hpp"

namespace mirl::shell::detail {

// Deepest nesting of arrays and objects in a message from the page (the message itself is
// the first level).
inline constexpr std::size_t kMaxMessageNesting = 512;

// One message of the page's bridge: {"type", "id", ...}, as the page script sends it.
struct PageMessage {
  std::string type;
  std::string id;
  // The texts of the members "command" and "url", when given as texts.
  std::optional<std::string> command;
  std::optional<std::string> url;
  // The text of the member "args" exactly as the page sent it; "{}" when absent or null.
  std::string args = "{}";
};

// Why a message cannot be used, and its id when one was read before the fault was found
// (then the page waits for an answer and gets `reason`).
struct UnreadableMessage {
  std::optional<std::string> id;
  std::string reason;
};

// Reads a message in one pass, without recursion: strict JSON (well-formed UTF-8, paired
// surrogates), at most kMaxMessageNesting levels, checked before each deeper level. The
// message must be an object whose "type" and "id" are texts; members it does not know are
// skipped, a member given twice makes it unreadable.
std::expected<PageMessage, UnreadableMessage> read_page_message(std::string_view text);

// Hands an "invoke" message to the command handler (the command-not-found answer when it
// does not know the command); a message without a "command" text is answered as invalid.
void invoke_command(const CommandHandler& handler, App& app, PageMessage message,
                    CommandRequest::Responder reply);

}  // namespace mirl::shell::detail
