#pragma once

// Products the maker offers outside the plug-in folders (applications, and plug-ins listed
// apart): whether they are on this computer, at which version, which version their
// publisher offers now, and opening an installed application.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "mirl/app/call.hpp"
#include "mirl/app/err.hpp"
#include "mirl/app/services.hpp"

namespace mirl::app {

// "Nom d'app invalide : {}" and "{} n'est pas installé", the name in place of "{}".
std::string invalid_app_name_text(std::string_view name);
std::string app_not_installed_text(std::string_view name);

// Not empty, none of "/", ":", "\" and NUL, and no "..".
bool valid_app_name(std::string_view name);

// The folders searched for applications, in order: the system-wide one (the services'
// system_applications), then $HOME/Applications ("Applications" when HOME is not set).
std::vector<std::filesystem::path> application_folders(
    const std::filesystem::path& system_applications);

// The bundles <folder>/<name>.app of the application folders that are folders (links
// followed), in folder order; with a bundle identifier, only those whose identifier equals it
// byte for byte. Empty for a name that is not a valid application name.
std::vector<std::filesystem::path> mac_app_paths(
    const std::filesystem::path& system_applications, std::string_view name,
    const std::optional<std::string>& bundle_identifier);

// The greatest of the texts in the version order, compared as bytes where either does not
// parse; of equal ones the later wins. None for an empty list. Returned unchanged.
std::optional<std::string> version_maximum(std::span<const std::string> versions);

struct LocalPresence {
  bool installed = false;
  std::optional<std::string> version;
  bool operator==(const LocalPresence&) const = default;
};

// kind "app": the application's bundles (mac_app_paths); kind "plugin": the plug-in scan; any
// other kind (letter case counts): not installed. The version is the maximum of the versions
// read.
LocalPresence external_local(const std::filesystem::path& system_applications,
                             std::string_view kind, std::string_view name,
                             const std::optional<std::string>& win_uninstall_key,
                             const std::optional<std::string>& bundle_identifier);

// The hosts version answers may come from: those of the maker's site and of the Yselle,
// Pennith and Nimbreth sites, as the URL parser writes them. Settings that do not parse
// as https addresses add none.
std::vector<std::string> version_hosts(const Settings& settings);

// True for an absolute https address whose host equals one of the hosts exactly.
bool on_version_host(std::string_view address, std::span<const std::string> hosts);

// The version in a version answer: a JSON object's "latest" (or, without it, "version")
// string; otherwise the trimmed text of the first <sparkle:shortVersionString> element.
std::optional<std::string> parse_version_answer(std::string_view body);

// Bounds of one version request. A redirect is followed only to another address on a
// version host.
struct VersionRequestLimits {
  std::chrono::milliseconds timeout{std::chrono::seconds(20)};
  std::uint64_t max_body_bytes = 2 * 1024 * 1024;
};

// The latest version served at the address. None, without a request, when the address is
// not on a version host; none on any failure of the request or of the answer.
std::optional<std::string> external_latest(std::string_view address,
                                           std::span<const std::string> hosts,
                                           const VersionRequestLimits& limits = {});

// Commands.
asio::awaitable<Outcome> detect_external_command(CommandCall& call);
Outcome open_external_app_command(CommandCall& call);

}  // namespace mirl::app
