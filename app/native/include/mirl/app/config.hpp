#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/app/services.hpp"
#include "mirl/shell/context.hpp"

namespace mirl::app {

// The compiled-in configuration: identity, the main window, the security policy, the facilities
// of the page, the URL scheme, the update feed and key, the window icon and the asset table.
// Every value is a literal of the build; it does not fail.
shell::Context build_context();

// The update feed's compiled-in endpoint list: the maker's site + "/mirl/update-{{target}}.json".
std::vector<std::string> update_endpoints();

// The settings of the build that the commands use, as compiled in.
Settings compiled_settings();

// The compiled-in content-security policy (five directives).
std::string content_security_policy();

// The decompressed bytes of the asset at `key`, or none (also when the stored stream is
// damaged).
std::optional<std::string> asset(std::string_view key);
// The SHA-256 sources the policy must admit for the document at `key`.
std::vector<std::string> asset_csp_hashes(std::string_view key);
// How many files the table holds.
std::size_t asset_count();

}  // namespace mirl::app
