#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/updater/error.hpp"
#include "mirl/updater/feed.hpp"
#include "mirl/updater/install.hpp"
#include "mirl/updater/minisign.hpp"
#include "mirl/updater/target.hpp"
#include "mirl/updater/transport.hpp"

// The update service: asks the feed endpoints whether a newer build exists, downloads it
// into a file beside the installed executable with a call after every chunk, verifies that
// file against the minisign public key and puts it in place of the installed executable.
// Every request is https, redirects included, and bounded (see Limits). It never restarts anything itself: a successful
// installation answers what the caller (the shell) must start again.
//
// Every call blocks and runs its callbacks on the calling thread.

namespace mirl::updater {

struct Limits {
  // Bound on a whole feed request.
  std::chrono::milliseconds feed_timeout{std::chrono::seconds(30)};
  // A download fails when it moves fewer than low_speed_bytes a second for low_speed_time.
  std::uint32_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{30};
  // Largest update accepted, announced or received.
  std::uint64_t max_update_bytes = std::uint64_t{512} << 20;
};

struct Config {
  // Feed addresses with placeholders (see fill_placeholders); each must be https.
  std::vector<std::string> endpoints;
  // Base64 of the two-line minisign public-key file.
  std::string public_key;
  // The system and the running version.
  Target target;
  // The installed executable that an update replaces.
  std::filesystem::path installed;
  Limits limits{};
};

// A newer build offered by the feed.
struct Update {
  std::string version;
  Artifact artifact;
};

struct Progress {
  // After every received chunk: its length and the announced total, if any.
  std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)> on_chunk;
  // Once, when the body has ended.
  std::function<void()> on_finished;
};

// What the caller must do once an update is installed.
struct RestartRequest {
  std::filesystem::path executable;
};

class Updater {
 public:
  // Fails with a Config error for an unusable public key or running version, or an
  // InsecureEndpoint error.
  // The transport defaults to the project's HTTP client.
  static Result<Updater> create(Config config, std::shared_ptr<Transport> transport = nullptr);

  // Replaces the endpoint list; refuses (and keeps the old list) when one is not https.
  Result<void> set_endpoints(std::vector<std::string> endpoints);

  // Asks the endpoints in turn. nullopt when an endpoint answers 204 or offers a version
  // that is not newer than the running one. An endpoint that answers another status, or
  // cannot be reached, or serves no feed, passes the turn to the next; when none serves a
  // feed the call fails with the last transport or feed error, else with NoRelease.
  Result<std::optional<Update>> check() const;

  // Downloads the update into a file beside the installed executable. An address that is not
  // https fails with InsecureEndpoint, a status that is not a success with DownloadStatus, an
  // update larger than the limit with Transport; the file is then removed.
  Result<StagedExecutable> download(const Update& update, const Progress& progress) const;

  // Verifies the downloaded file against the public key, and only then puts it in place of
  // the installed executable. When the verification fails the file is removed and the
  // installed executable stays.
  Result<RestartRequest> install(const Update& update, StagedExecutable staged) const;

  // check, then download and install: nullopt when there is no update.
  Result<std::optional<RestartRequest>> update(const Progress& progress) const;

  const std::vector<std::string>& endpoints() const { return config_.endpoints; }

 private:
  Updater(Config config, PublicKey key, SemVer running, std::shared_ptr<Transport> transport)
      : config_(std::move(config)),
        key_(key),
        running_(std::move(running)),
        transport_(std::move(transport)) {}

  Config config_;
  PublicKey key_;
  SemVer running_;
  std::shared_ptr<Transport> transport_;
};

}  // namespace mirl::updater
