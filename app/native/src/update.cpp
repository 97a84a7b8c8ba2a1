#include "mirl/app/update.hpp"

#include "mirl/app/install.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "mirl/app/events.hpp"
#include "mirl/app/services.hpp"
#include "mirl/text/text.hpp"
#include "mirl/http/client.hpp"
#include "mirl/http/status.hpp"
#include "mirl/updater/target.hpp"
#include "mirl/updater/updater.hpp"
#include "mirl/url/url.hpp"

namespace mirl::app {
namespace {

// Whole seconds since 1970-01-01 00:00:00 UTC; 0 for a clock set before that.
std::int64_t seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

std::string latest_address(const Settings& settings) {
  std::string base = settings.latest_url_override.value_or(settings.site_url + "/mirl/latest.json");
  return base + "?t=" + std::to_string(seconds_now());
}

// One GET with the client's default settings; the body is read only for a success.
Outcome fetch_latest(const std::string& address, std::chrono::milliseconds timeout) {
  std::string body;
  const http::StreamHandlers handlers{[](const http::Head& head) { return head.success(); },
                                      [&body](std::string_view chunk) {
                                        body.append(chunk);
                                        return true;
                                      }};
  http::Options options;
  options.total_timeout = timeout;
  const auto head = http::get_stream(address, options, handlers);
  if (!head) return std::unexpected(head.error().message);
  if (head->status == 404) return compact(empty_manifest());
  if (!head->success()) {
    return std::unexpected("Vérification impossible (" + http::status_text(head->status) + ").");
  }
  return latest_manifest_answer(body);
}

enum class SelfUpdate : std::uint8_t { NothingOffered, Installed };

// Creates the update service from the endpoint override when it is set (one address), else
// from the compiled-in endpoints, then checks, downloads with one event per chunk, verifies
// and installs. Blocks. The override is applied before the service is created: a service
// created from compiled-in endpoints that it refuses (plain http in a test build) would
// otherwise fail even with a valid override.
std::expected<SelfUpdate, std::string> run_self_update(updater::Config config,
                                                       const std::optional<std::string>& override_url,
                                                       shell::App& app) {
  if (const auto& value = override_url) {
    auto address = absolute_address(*value);
    if (!address) return std::unexpected(address.error());
    config.endpoints = {std::move(*address)};
  }
  auto service = updater::Updater::create(std::move(config));
  if (!service) return std::unexpected(service.error().message);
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

}  // namespace

Json empty_manifest() {
  Json manifest = Json::object();
  manifest["version"] = "0.0.0";
  manifest["url"] = "";
  manifest["notes"] = Json::object();
  return manifest;
}

Outcome latest_manifest_answer(std::string_view body) {
  auto document = JsonDocument::parse(mirl::text::utf8_lossy(body));
  if (!document) return std::unexpected(document.error());
  return compact(document->root);
}

std::expected<std::string, std::string> absolute_address(std::string_view value) {
  const auto address = url::parse_absolute(value);
  if (!address) return std::unexpected(std::string(url::message(address.error())));
  return address->href();
}

// The blocking work captures only references to the coroutine's own locals: a work object
// that owns values is destroyed twice by this compiler's coroutines (GCC 12).
asio::awaitable<Outcome> mirl_latest(CommandCall& call) {
  const std::string address = latest_address(call.services->settings);
  const std::chrono::milliseconds timeout = call.services->limits.small_request_timeout;
  co_return co_await call.runtime.run_blocking(
      [&address, &timeout] { return fetch_latest(address, timeout); });
}

asio::awaitable<Outcome> mirl_self_update(CommandCall& call) {
  shell::App& app = call.app;
  const Services& current = *call.services;
  const NetworkLimits& limits = current.limits;
  updater::Config config{current.settings.update_endpoints, current.settings.updater_public_key,
                         updater::host_target(app.info().version), current.executable,
                         updater::Limits{limits.small_request_timeout, limits.low_speed_bytes,
                                         limits.low_speed_time, limits.max_update_bytes}};
  const auto result =
      co_await call.runtime.run_blocking([&config, &current, &app] {
        return run_self_update(config, current.settings.update_url_override, app);
      });
  if (!result) co_return std::unexpected(result.error());
  if (*result == SelfUpdate::NothingOffered) co_return compact(Json(false));
  // The restart ends the process: never in the middle of a placement.
  const bool idle =
      co_await call.runtime.run_blocking([] { return close_archive_steps(kArchiveStepWait); });
  if (!idle) co_return std::unexpected(std::string(kInstallRunningText));
  // The process ends with the restart; its request is never answered.
  call.leave_unanswered = true;
  app.restart();
  co_return null_result();
}

}  // namespace mirl::app
