#pragma once

// The application's own release: the latest-release manifest that the page's update banner
// reads, and the self-update through the update service.

#include <asio/awaitable.hpp>

#include "mirl/app/call.hpp"

namespace mirl::app {

// The answer of `mirl_latest` when the site has no manifest (404): version "0.0.0", which is
// never newer than the running one, so the page shows no banner.
Json empty_manifest();

// The answer of `mirl_latest` for a manifest served with success: the JSON it holds as
// compact text (bytes that are not UTF-8 read as U+FFFD); fails with the JSON reader's text.
Outcome latest_manifest_answer(std::string_view body);

// `mirl_latest`: the manifest at the site's "/mirl/latest.json" (or the override's address),
// with "?t=" and the current time in seconds appended, answered as the JSON it holds.
asio::awaitable<Outcome> mirl_latest(CommandCall& call);

// `mirl_self_update`: false when the feed offers no newer build; otherwise the update is
// downloaded (one "mirl-update-progress" event per chunk), verified, put in place of the
// running executable and the application restarts, leaving the request unanswered.
asio::awaitable<Outcome> mirl_self_update(CommandCall& call);

// The override of the update endpoint read as an absolute address by the URL parser, as its
// serialization; fails with the parser's text ("relative URL without a base", "empty host",
// "invalid host", "invalid port number").
std::expected<std::string, std::string> absolute_address(std::string_view value);

}  // namespace mirl::app
