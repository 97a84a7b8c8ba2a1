#include "mirl/updater/updater.hpp"

#include "mirl/updater/http_transport.hpp"
#include "mirl/updater/install.hpp"

namespace mirl::updater {
namespace {

Result<void> check_endpoints(const std::vector<std::string>& endpoints) {
  for (const auto& endpoint : endpoints) {
    if (auto checked = check_endpoint(endpoint); !checked) return checked;
  }
  return {};
}

}  // namespace

Result<Updater> Updater::create(Config config, std::shared_ptr<Transport> transport) {
  auto key = parse_public_key(config.public_key);
  if (!key) return std::unexpected(key.error());
  if (auto checked = check_endpoints(config.endpoints); !checked) {
    return std::unexpected(checked.error());
  }
  auto running = SemVer::parse(config.target.current_version);
  if (!running) {
    return std::unexpected(
        Error{Error::Kind::Config,
              "The running version is not a semantic version: " + config.target.current_version});
  }
  if (!transport) transport = http_transport();
  return Updater(std::move(config), *key, std::move(*running), std::move(transport));
}

Result<void> Updater::set_endpoints(std::vector<std::string> endpoints) {
  if (auto checked = check_endpoints(endpoints); !checked) return checked;
  config_.endpoints = std::move(endpoints);
  return {};
}

Result<std::optional<Update>> Updater::check() const {
  std::optional<Error> last_error;
  std::optional<Feed> feed;
  for (const auto& endpoint : config_.endpoints) {
    std::string body;
    const auto head = transport_->get(
        fill_placeholders(endpoint, config_.target),
        [](const ResponseHead& h) { return h.status >= 200 && h.status <= 299 && h.status != 204; },
        [&body](std::string_view chunk) { body.append(chunk); });
    if (!head) {
      last_error = Error{Error::Kind::Transport, head.error()};
      continue;
    }
    if (head->status == 204) return std::nullopt;
    if (head->status < 200 || head->status > 299) continue;
    auto parsed = Feed::parse(body);
    if (!parsed) {
      last_error = parsed.error();
      continue;
    }
    feed = std::move(*parsed);
    break;
  }
  if (!feed) {
    if (last_error) return std::unexpected(*last_error);
    return std::unexpected(
        Error{Error::Kind::NoRelease, "Could not fetch a valid release JSON from the remote"});
  }

  if (feed->version <= running_) return std::nullopt;

  const auto keys = platform_keys(config_.target);
  auto artifact = feed->artifact_for(keys);
  if (!artifact) return std::unexpected(artifact.error());
  return Update{feed->version_text, std::move(*artifact)};
}

Result<std::string> Updater::download(const Update& update, const Progress& progress) const {
  std::string bytes;
  std::optional<std::uint64_t> total;
  bool success = false;
  const auto head = transport_->get(
      update.artifact.url,
      [&](const ResponseHead& h) {
        success = h.status >= 200 && h.status <= 299;
        total = h.content_length;
        return success;
      },
      [&](std::string_view chunk) {
        bytes.append(chunk);
        if (progress.on_chunk) progress.on_chunk(chunk.size(), total);
      });
  if (!head) return std::unexpected(Error{Error::Kind::Transport, head.error()});
  if (!success) {
    return std::unexpected(
        Error{Error::Kind::DownloadStatus,
              "`Download request failed with status: " + head->status_text + "`"});
  }
  if (progress.on_finished) progress.on_finished();
  return bytes;
}

Result<RestartRequest> Updater::install(const Update& update, std::string_view bytes) const {
  const auto signature = parse_signature(update.artifact.signature);
  if (!signature) return std::unexpected(signature.error());
  if (auto verified = verify(key_, *signature, bytes); !verified) {
    return std::unexpected(verified.error());
  }
  if (auto replaced = replace_executable(config_.installed, bytes); !replaced) {
    return std::unexpected(replaced.error());
  }
  return RestartRequest{config_.installed};
}

Result<std::optional<RestartRequest>> Updater::update(const Progress& progress) const {
  const auto offered = check();
  if (!offered) return std::unexpected(offered.error());
  if (!*offered) return std::nullopt;
  const auto bytes = download(**offered, progress);
  if (!bytes) return std::unexpected(bytes.error());
  auto restart = install(**offered, *bytes);
  if (!restart) return std::unexpected(restart.error());
  return std::move(*restart);
}

}  // namespace mirl::updater
