#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace mirl::updater {

// A failure of the update service. The message is shown to the user as it is.
struct Error {
  enum class Kind : std::uint8_t {
    Config,            // the configuration (public key, endpoint list) is unusable
    InsecureEndpoint,  // an endpoint whose scheme is not https
    NoRelease,         // no endpoint answered a usable feed
    Feed,              // a feed body that is not JSON or not of the feed's form
    PlatformMissing,   // the feed offers nothing for this system's platform keys
    Transport,         // the exchange with a server failed
    DownloadStatus,    // the update download answered a status that is not a success
    Signature,         // the download does not verify against the public key
    Install,           // the installed application could not be replaced
  };
  Kind kind;
  std::string message;

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace mirl::updater
