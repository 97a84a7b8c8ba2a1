/*
 * Carries an update from the feed to the installed executable: check asks the endpoints for a
 * newer release, download streams its artifact into a staged file, install verifies that file and
 * lets it replace the executable, and update chains the three. The key, the endpoints and the
 * running version are validated in create, before an Updater is built. Failures come back as
 * Result errors, while the absence of a newer release is a success holding an empty optional.
 */
#include "mirl/updater/updater.hpp"

#include "mirl/updater/http_transport.hpp"
#include "mirl/updater/install.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace mirl::updater {
namespace {

// A downloaded file mapped read-only, so it is verified without being copied into memory.
class MappedFile {
 public:
  static Result<MappedFile> open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(read_error(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      // close may overwrite errno, so the code is saved first.
      const int code = errno;
      ::close(fd);
      return std::unexpected(read_error(code));
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* data = nullptr;
    // mmap refuses a length of zero, so an empty file keeps a null pointer and bytes() gives an
    // empty view.
    if (size > 0) {
      data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data == MAP_FAILED) {
        const int code = errno;
        ::close(fd);
        return std::unexpected(read_error(code));
      }
    }
    ::close(fd);
    // The mapping stays valid after its descriptor is closed, so only the address and the size are
    // kept.
    return MappedFile(data, size);
  }
  // Leaves the source with a null pointer, so just one of the two destructors unmaps the pages.
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
  static Error read_error(int code) {
    return {Error::Kind::Install, std::string("Failed to read the downloaded update: ") + std::strerror(code) +
                                      " (os error " + std::to_string(code) + ")"};
  }
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

Result<void> check_endpoints(const std::vector<std::string>& endpoints) {
  for (const auto& endpoint : endpoints) {
    if (auto checked = check_endpoint(endpoint); !checked) return checked;
  }
  return {};
}

}  // namespace

// The key is checked first, then the endpoints, then the running version, and the first failure is
// the one reported. A null transport is replaced by the default HTTP one.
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

// The whole list is checked before the assignment, so one refused endpoint leaves the previous
// list in force.
Result<void> Updater::set_endpoints(std::vector<std::string> endpoints) {
  if (auto checked = check_endpoints(endpoints); !checked) return checked;
  config_.endpoints = std::move(endpoints);
  return {};
}

Result<std::optional<Update>> Updater::check() const {
  std::optional<Error> last_error;
  std::optional<Feed> feed;
  // Endpoints are asked in order until one gives a feed that parses. Transport and parse failures
  // are remembered and the next endpoint is tried; a later failure overwrites an earlier one.
  for (const auto& endpoint : config_.endpoints) {
    std::string body;
    RequestLimits limits;
    limits.total_timeout = config_.limits.feed_timeout;
    const auto head = transport_->get(
        fill_placeholders(endpoint, config_.target), limits,
        [](const ResponseHead& h) { return h.status >= 200 && h.status <= 299 && h.status != 204; },
        [&body](std::string_view chunk) {
          body.append(chunk);
          return true;
        });
    if (!head) {
      last_error = Error{Error::Kind::Transport, head.error()};
      continue;
    }
    // A 204 is a definite answer of no update, so the remaining endpoints are not asked.
    if (head->status == 204) return std::nullopt;
    // Leaves last_error alone: if each endpoint answers 500, the result is the general NoRelease
    // error, but a transport error from another endpoint would be reported instead.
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

  // Compared before the platform lookup, so a feed at the running version that lacks this platform
  // means no update and not an error.
  if (feed->version <= running_) return std::nullopt;

  const auto keys = platform_keys(config_.target);
  auto artifact = feed->artifact_for(keys);
  if (!artifact) return std::unexpected(artifact.error());
  return Update{feed->version_text, std::move(*artifact)};
}

Result<StagedExecutable> Updater::download(const Update& update, const Progress& progress) const {
  // The artifact address comes from the feed, so the endpoint check in create has not covered it.
  if (!secure_address(update.artifact.url)) {
    return std::unexpected(Error{Error::Kind::InsecureEndpoint, std::string(kInsecureAddressText)});
  }
  auto staged = StagedExecutable::create(config_.installed);
  if (!staged) return std::unexpected(staged.error());
  std::optional<std::uint64_t> total;
  std::optional<Error> write_error;
  bool success = false;
  RequestLimits limits;
  limits.low_speed_bytes = config_.limits.low_speed_bytes;
  limits.low_speed_time = config_.limits.low_speed_time;
  limits.max_body_bytes = config_.limits.max_update_bytes;
  const auto head = transport_->get(
      update.artifact.url, limits,
      [&](const ResponseHead& h) {
        // Kept outside the callback because the status is judged after the transfer. A refused
        // status also keeps an error page from being written to the staged file.
        success = h.status >= 200 && h.status <= 299;
        total = h.content_length;
        return success;
      },
      [&](std::string_view chunk) {
        if (auto written = staged->write(chunk); !written) {
          // Returning false stops the transfer; the cause is kept here because the transport knows
          // nothing of it.
          write_error = written.error();
          return false;
        }
        if (progress.on_chunk) progress.on_chunk(chunk.size(), total);
        return true;
      });
  // Tested before the head, since a transfer stopped by a failed write may also come back as a
  // transport error and hide the real cause.
  if (write_error) return std::unexpected(*write_error);
  if (!head) return std::unexpected(Error{Error::Kind::Transport, head.error()});
  if (!success) {
    return std::unexpected(
        Error{Error::Kind::DownloadStatus,
              "`Download request failed with status: " + head->status_text + "`"});
  }
  if (progress.on_finished) progress.on_finished();
  return std::move(*staged);
}

// Takes over the staged file and verifies it before replace, so a bad signature returns while the
// installed executable is still the old one.
Result<RestartRequest> Updater::install(const Update& update, StagedExecutable staged) const {
  const auto signature = parse_signature(update.artifact.signature);
  if (!signature) return std::unexpected(signature.error());
  auto mapped = MappedFile::open(staged.path());
  if (!mapped) return std::unexpected(mapped.error());
  // Verification reads the bytes back from the staged file, so it covers what was stored and not
  // just what was received.
  if (auto verified = verify(key_, *signature, mapped->bytes()); !verified) {
    return std::unexpected(verified.error());
  }
  if (auto replaced = staged.replace(); !replaced) return std::unexpected(replaced.error());
  return RestartRequest{config_.installed};
}

Result<std::optional<RestartRequest>> Updater::update(const Progress& progress) const {
  const auto offered = check();
  if (!offered) return std::unexpected(offered.error());
  // The outer level is the Result and the inner one the optional: an empty inner value ends here
  // as a success without a restart request.
  if (!*offered) return std::nullopt;
  auto staged = download(**offered, progress);
  if (!staged) return std::unexpected(staged.error());
  auto restart = install(**offered, std::move(*staged));
  if (!restart) return std::unexpected(restart.error());
  return std::move(*restart);
}

}  // namespace mirl::updater
