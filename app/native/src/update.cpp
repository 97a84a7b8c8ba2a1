#include "mirl/app/update.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "mirl/app/events.hpp"
#include "mirl/app/services.hpp"
#include "mirl/core/text.hpp"
#include "mirl/http/client.hpp"
#include "mirl/http/status.hpp"
#include "mirl/updater/target.hpp"
#include "mirl/updater/updater.hpp"

namespace mirl::app {
namespace {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> unicode_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !core::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Whole seconds since 1970-01-01 00:00:00 UTC; 0 for a clock set before that.
std::int64_t seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

std::string latest_address() {
  std::string base = unicode_variable(kLatestUrlVariable)
                         .value_or(services().settings.site_url + "/mirl/latest.json");
  return base + "?t=" + std::to_string(seconds_now());
}

// One GET with the client's default settings; the body is read only for a success.
Outcome fetch_latest(const std::string& address) {
  std::string body;
  const http::StreamHandlers handlers{[](const http::Head& head) { return head.success(); },
                                      [&body](std::string_view chunk) {
                                        body.append(chunk);
                                        return true;
                                      }};
  const auto head = http::get_stream(address, http::Options{}, handlers);
  if (!head) return std::unexpected(head.error().message);
  if (head->status == 404) return compact(empty_manifest());
  if (!head->success()) {
    return std::unexpected("Vérification impossible (" + http::status_text(head->status) + ").");
  }
  auto document = JsonDocument::parse(core::utf8_lossy(body));
  if (!document) return std::unexpected(document.error());
  return compact(document->root);
}

enum class SelfUpdate : std::uint8_t { NothingOffered, Installed };

// Creates the update service, applies the endpoint override, then checks, downloads with one
// event per chunk, verifies and installs. Blocks.
std::expected<SelfUpdate, std::string> run_self_update(const updater::Config& config,
                                                       shell::App& app) {
  auto service = updater::Updater::create(config);
  if (!service) return std::unexpected(service.error().message);
  if (const auto value = unicode_variable(kUpdateUrlVariable)) {
    auto address = absolute_address(*value);
    if (!address) return std::unexpected(address.error());
    if (auto replaced = service->set_endpoints({std::move(*address)}); !replaced) {
      return std::unexpected(replaced.error().message);
    }
  }
  std::uint64_t received = 0;
  const updater::Progress progress{
      [&](std::size_t length, std::optional<std::uint64_t> total) {
        received += length;
        emit_update_progress(app, UpdateProgress{received, total});
      },
      nullptr};
  const auto restart = service->update(progress);
  if (!restart) return std::unexpected(restart.error().message);
  return *restart ? SelfUpdate::Installed : SelfUpdate::NothingOffered;
}

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_special_with_host(std::string_view scheme) {
  constexpr std::array<std::string_view, 5> kSchemes{"http", "https", "ws", "wss", "ftp"};
  for (const auto special : kSchemes) {
    if (scheme.size() != special.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size() && same; ++i) {
      same = (scheme[i] | 0x20) == special[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

Json empty_manifest() {
  Json manifest = Json::object();
  manifest["version"] = "0.0.0";
  manifest["url"] = "";
  manifest["notes"] = Json::object();
  return manifest;
}

std::expected<std::string, std::string> absolute_address(std::string_view value) {
  while (!value.empty() && is_c0_or_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_c0_or_space(value.back())) value.remove_suffix(1);
  std::string address;
  for (const char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') address.push_back(c);
  }

  const auto colon = address.find(':');
  const bool has_scheme =
      colon != std::string::npos && colon > 0 && is_ascii_alpha(address.front()) &&
      std::all_of(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(colon),
                  is_scheme_char);
  if (!has_scheme) return std::unexpected("relative URL without a base");

  if (is_special_with_host(std::string_view(address).substr(0, colon))) {
    std::string_view rest = std::string_view(address).substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    if (authority.substr(0, authority.find(':')).empty()) {
      return std::unexpected("empty host");
    }
  }
  return address;
}

// The blocking work captures only references to the coroutine's own locals: a work object
// that owns values is destroyed twice by this compiler's coroutines (GCC 12).
asio::awaitable<Outcome> mirl_latest(CommandCall& call) {
  const std::string address = latest_address();
  co_return co_await call.runtime.run_blocking([&address] { return fetch_latest(address); });
}

asio::awaitable<Outcome> mirl_self_update(CommandCall& call) {
  shell::App& app = call.app;
  const Services& current = services();
  updater::Config config{current.settings.update_endpoints, current.settings.updater_public_key,
                         updater::host_target(app.info().version), current.executable};
  const auto result =
      co_await call.runtime.run_blocking([&config, &app] { return run_self_update(config, app); });
  if (!result) co_return std::unexpected(result.error());
  if (*result == SelfUpdate::NothingOffered) co_return compact(Json(false));
  // The process ends with the restart; its request is never answered.
  call.leave_unanswered = true;
  app.restart();
  co_return null_result();
}

}  // namespace mirl::app
