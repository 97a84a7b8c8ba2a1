/*
 * Finds out which external apps and plugins are installed and which version is the latest online,
 * and opens an installed app. detect_external_command derives the allowed hosts from the settings
 * once, then for each item looks at the disk and, if the item is installed and has an address,
 * asks the network. open_external_app_command uses the same bundle lookup, mac_app_paths, so a
 * name and identifier select the same bundles in both. In detection a missing version or a failed
 * request becomes an empty value, not an error.
 */
#include "mirl/app/external.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "mirl/app/records.hpp"
#include "mirl/core/scan.hpp"
#include "mirl/io/file.hpp"
#include "mirl/text/text.hpp"
#include "mirl/core/version.hpp"
#include "mirl/http/client.hpp"
#include "mirl/url/url.hpp"

namespace mirl::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppKind = "app";
constexpr std::string_view kPluginKind = "plugin";
constexpr std::string_view kAppcastTag = "<sparkle:shortVersionString>";

// Ranks an application bundle for opening: none (no readable version) below every version.
bool rank_less(const std::optional<core::Version>& a, const std::optional<core::Version>& b) {
  // Two bundles without a version rank equal, so neither is less than the other.
  if (!a) return b.has_value();
  if (!b) return false;
  return core::cmp(*a, *b) < 0;
}

std::optional<std::string> json_version(const nlohmann::json& document) {
  if (!document.is_object()) return std::nullopt;
  auto member = document.find("latest");
  // "version" is consulted only when "latest" is absent: {"latest": "2.1.0", "version": "2.0.0"}
  // gives 2.1.0, while a "latest" of null gives no version at all.
  if (member == document.end()) member = document.find("version");
  if (member == document.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// A plain text search, not an XML parse: the first opening tag counts, and its text runs to the
// next '<'. " 1.4.0 " between the tags gives 1.4.0; blank text or a missing '<' gives none.
std::optional<std::string> appcast_version(std::string_view body) {
  const auto tag = body.find(kAppcastTag);
  if (tag == std::string_view::npos) return std::nullopt;
  const auto start = tag + kAppcastTag.size();
  const auto end = body.find('<', start);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view text = mirl::text::trim_white_space(body.substr(start, end - start));
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// The host must equal a listed one exactly, so a subdomain of a listed host does not match.
bool on_version_host(const url::Url& address, std::span<const std::string> hosts) {
  return address.scheme == "https" && address.host &&
         std::ranges::find(hosts, *address.host) != hosts.end();
}

ExternalState detect_one(const fs::path& system_applications, const ExternalRef& item,
                         const std::vector<std::string>& hosts) {
  const LocalPresence local = external_local(system_applications, item.kind, item.name,
                                             item.win_uninstall_key, item.bundle_id);
  ExternalState state{local.installed, local.version, std::nullopt};
  // An item that is not installed costs no request: its latest version stays empty even when it
  // has an address.
  if (local.installed && item.latest_url) state.latest = external_latest(*item.latest_url, hosts);
  return state;
}

}  // namespace

std::string invalid_app_name_text(std::string_view name) {
  return "Nom d'app invalide : " + std::string(name);
}

std::string app_not_installed_text(std::string_view name) {
  return std::string(name) + " n'est pas installé";
}

// The name becomes one path component in mac_app_paths, so separators are refused, and ".."
// anywhere: "A..B" fails, "A.B" passes. The explicit length 4 keeps the NUL in the searched set;
// without it the view would end before the NUL.
bool valid_app_name(std::string_view name) {
  // NUL would cut the path short where the system reads it.
  return !name.empty() && name.find_first_of(std::string_view("/:\\\0", 4)) == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

// The order matters to callers: installed_identifier stops at the first folder that has the
// bundle, while open_external_app_command lets the later one win a tie.
std::vector<fs::path> application_folders(const fs::path& system_applications) {
  const auto home = io::home_folder();
  return {system_applications, home ? *home / "Applications" : fs::path("Applications")};
}

std::vector<fs::path> mac_app_paths(const fs::path& system_applications, std::string_view name,
                                    const std::optional<std::string>& bundle_identifier) {
  std::vector<fs::path> found;
  if (!valid_app_name(name)) return found;
  for (const fs::path& folder : application_folders(system_applications)) {
    fs::path bundle = folder / (std::string(name) + ".app");
    std::error_code ec;
    // With the error code overload, a folder that cannot be examined counts as absent instead of
    // throwing.
    if (!fs::is_directory(bundle, ec)) continue;
    // When an identifier is asked for, a bundle without a readable one does not match either.
    if (bundle_identifier && core::bundle_identifier(bundle) != *bundle_identifier) continue;
    found.push_back(std::move(bundle));
  }
  return found;
}

std::optional<std::string> version_maximum(std::span<const std::string> versions) {
  if (versions.empty()) return std::nullopt;
  // Points into the caller's span, so only the winning text is copied, at the return.
  const std::string* current = &versions.front();
  for (const std::string& next : versions.subspan(1)) {
    // The current text stays only when it is greater: of equal ones the later wins.
    if (core::compare_version_texts(next, *current) >= 0) current = &next;
  }
  return *current;
}

// The bundles found decide whether the item is installed, not their versions: a lone bundle
// without a readable version gives installed with an empty version. A kind other than the two
// handled here gives not installed. The bundle identifier narrows the search for apps only.
LocalPresence external_local(const fs::path& system_applications, std::string_view kind,
                             std::string_view name,
                             const std::optional<std::string>& /*win_uninstall_key*/,
                             const std::optional<std::string>& bundle_identifier) {
  std::vector<std::string> versions;
  bool installed = false;
  if (kind == kAppKind) {
    const auto bundles = mac_app_paths(system_applications, name, bundle_identifier);
    installed = !bundles.empty();
    for (const fs::path& bundle : bundles) {
      if (auto version = core::bundle_version(bundle)) versions.push_back(std::move(*version));
    }
  } else if (kind == kPluginKind) {
    const core::InstalledProduct product = core::scan_product(name);
    installed = !product.bundles.empty();
    for (const core::InstalledBundle& bundle : product.bundles) {
      if (bundle.version) versions.push_back(*bundle.version);
    }
  }
  return {installed, version_maximum(versions)};
}

std::vector<std::string> version_hosts(const Settings& settings) {
  std::vector<std::string> hosts;
  for (const std::string* site : {&settings.site_url, &settings.yselle_site_url,
                                  &settings.pennith_site_url, &settings.nimbreth_site_url}) {
    const auto parsed = url::parse(*site);
    if (parsed && parsed->scheme == "https" && parsed->host && !parsed->host->empty()) {
      hosts.push_back(*parsed->host);
    }
  }
  return hosts;
}

bool on_version_host(std::string_view address, std::span<const std::string> hosts) {
  const auto parsed = url::parse(address);
  return parsed && on_version_host(*parsed, hosts);
}

std::optional<std::string> parse_version_answer(std::string_view body) {
  // The body is read as text: bytes that are not UTF-8 become U+FFFD.
  const std::string text = mirl::text::utf8_lossy(body);
  const auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Valid JSON settles the answer: without a usable version in it the result is none, and the
  // appcast tag is not looked for. Only text that fails to parse as JSON is searched for the tag.
  if (!document.is_discarded()) return json_version(document);
  return appcast_version(text);
}

// Blocks until the request ends. A refused host, a failed request, an error status and an answer
// without a version all give none, so the caller cannot tell them apart.
std::optional<std::string> external_latest(std::string_view address,
                                           std::span<const std::string> hosts,
                                           const VersionRequestLimits& limits) {
  const auto parsed = url::parse(address);
  if (!parsed || !on_version_host(*parsed, hosts)) return std::nullopt;

  http::Options options;
  options.total_timeout = limits.timeout;
  options.max_body_bytes = limits.max_body_bytes;
  // Redirect targets pass the same check as the first address; otherwise a listed host could send
  // the request to an unlisted one. The lambda owns a copy of the hosts, so it does not depend on
  // the lifetime of the span.
  options.allow_redirect = [allowed = std::vector<std::string>(hosts.begin(), hosts.end())](
                               std::string_view target) { return on_version_host(target, allowed); };
  // The address as the parser wrote it, so the host asked is the host that was checked.
  const auto response = http::get(parsed->href(), options);
  // Only 4xx and 5xx are turned away here; the body of any other status goes to the parser.
  if (!response || (response->head.status >= 400 && response->head.status <= 599)) {
    return std::nullopt;
  }
  return parse_version_answer(response->body);
}

asio::awaitable<Outcome> detect_external_command(CommandCall& call) {
  auto items = call.args.list("items", read_external_ref);
  if (!items) co_return std::unexpected(items.error());
  const std::vector<std::string> hosts = version_hosts(call.services->settings);
  const fs::path& system_applications = call.services->system_applications;
  std::vector<std::pair<std::string, ExternalState>> states;
  states.reserve(items->size());
  // One item after the other: the next starts once the previous one's request is done.
  for (const ExternalRef& item : *items) {
    // The disk scan and the request both block, hence the blocking pool. The captured references
    // stay valid because this coroutine's frame holds the items and hosts while it is suspended.
    ExternalState state = co_await call.runtime.run_blocking([&system_applications, &item, &hosts] {
      return detect_one(system_applications, item, hosts);
    });
    states.emplace_back(item.id, std::move(state));
  }
  co_return compact(answer_map(states));
}

Outcome open_external_app_command(CommandCall& call) {
  auto name = call.args.text("name");
  if (!name) return std::unexpected(name.error());
  // Read only to validate the argument: a bad value fails the command, a good one is not used
  // further.
  auto win_uninstall_key = call.args.optional_text("winUninstallKey");
  if (!win_uninstall_key) return std::unexpected(win_uninstall_key.error());
  auto bundle_id = call.args.optional_text("bundleId");
  if (!bundle_id) return std::unexpected(bundle_id.error());

  // mac_app_paths would answer an empty list for such a name, which would be reported as not
  // installed; checking first gives it its own message.
  if (!valid_app_name(*name)) return std::unexpected(invalid_app_name_text(*name));
  const auto bundles = mac_app_paths(call.services->system_applications, *name, *bundle_id);
  if (bundles.empty()) return std::unexpected(app_not_installed_text(*name));

  // Points into bundles, which must stay unchanged until the open call below.
  const fs::path* chosen = nullptr;
  std::optional<core::Version> best;
  for (const fs::path& bundle : bundles) {
    const auto version = core::bundle_version(bundle);
    // A version text that does not parse ranks like a missing one. With 2.0.0 in the system
    // folder, a home copy at 1.9.0 or with no readable version loses; if neither has one, the home
    // copy is opened.
    auto rank = version ? core::Version::parse(*version) : std::nullopt;
    // On equal rank the later bundle (the one under the home folder) wins.
    if (chosen == nullptr || !rank_less(rank, best)) {
      chosen = &bundle;
      best = std::move(rank);
    }
  }
  if (auto started = call.services->system->open(*chosen); !started) {
    return std::unexpected(err(started.error()));
  }
  return null_result();
}

}  // namespace mirl::app
