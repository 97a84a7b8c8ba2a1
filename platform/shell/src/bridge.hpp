#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/shell/context.hpp"

namespace mirl::shell::detail {

// The scheme, host and origin under which the shell serves the page's files.
inline constexpr std::string_view kPageScheme = "mirl";
inline constexpr std::string_view kPageOrigin = "mirl://localhost";
// The isolated script world that owns the command channel, and the handler's name in it.
inline constexpr std::string_view kBridgeWorld = "mirl";
inline constexpr std::string_view kMessageHandler = "mirl";
// Marker of inline elements that get the answer's nonce.
inline constexpr std::string_view kNonceMarker = "__MIRL_NONCE__";

struct BridgeInfo {
  std::string name;
  std::string version;
  std::string identifier;
  std::optional<std::vector<std::string>> startup_deep_links;
  bool opener_script = false;
};

// The page-world script: window.__MIRL__ (invoke, listen, unlisten, app, deepLinks, opener,
// window) and, when asked, the click handler that opens new-window links with the system.
// Every value is written into it through the JSON encoder.
std::string page_script(const BridgeInfo& info);
// The isolated-world script: forwards the page's requests of the top frame at the page's
// origin to the native handler.
std::string channel_script(std::string_view origin);
// The script (run in the isolated world) that hands one reply or event to the page.
std::string deliver_script(std::string_view message_json);
// {"kind":"answer",...} and {"kind":"event",...} messages, as JSON text.
std::string answer_message(std::string_view id, bool ok, std::string_view body);
std::string event_message(std::string_view event, std::string_view payload_json);

// The origin ("scheme://host[:port]") of an absolute address as the URL parser reads it,
// lower-cased scheme and host, the scheme's default port left out; empty when it has no host,
// carries user information or is not a URL.
std::string origin_of(std::string_view url);

// The completed security policy of an HTML answer: the compiled-in policy followed by a
// script-src directive admitting 'self', the shell's script hashes, the document's hashes and
// the nonce when one is given.
std::string complete_csp(std::string_view policy, const std::vector<std::string>& shell_hashes,
                         const std::vector<std::string>& document_hashes,
                         const std::optional<std::string>& nonce);

}  // namespace mirl::shell::detail
