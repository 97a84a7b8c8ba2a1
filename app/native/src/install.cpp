#include "mirl/app/install.hpp"

#include "mirl/app/elevate.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>
#include <system_error>
#include <utility>

#include "mirl/app/err.hpp"
#include "mirl/app/events.hpp"
#include "mirl/app/installed.hpp"
#include "mirl/app/installer.hpp"
#include "mirl/app/main_window.hpp"
#include "mirl/app/records.hpp"
#include "mirl/app/services.hpp"
#include "mirl/core/install/leftovers.hpp"
#include "mirl/core/install/package.hpp"
#include "mirl/core/scan.hpp"
#include "mirl/http/client.hpp"
#include "mirl/http/status.hpp"
#include "mirl/io/fd.hpp"
#include "placeholders.hpp"

namespace mirl::app {
namespace {

// The archive step of one installation at a time: every one unpacks into the same staging
// folder. Quitting takes it too, so that the process never ends in the middle of one.
std::timed_mutex archive_step_mutex;
std::atomic<std::size_t> archive_step_wait_count{0};
// Set under archive_step_mutex by close_archive_steps; a Quit sets it at once, so that a step
// waiting for the mutex never starts after the Quit.
std::atomic<bool> archive_steps_closed{false};
std::atomic<bool> quit_waiting{false};  // a Quit waits for the running archive step

std::error_code last_error() { return {errno, std::system_category()}; }

// Downloads `url` into `path`, emitting the "download" events; answers the total, and sets
// `sha256` to the digest of the bytes written, computed as they passed so that the file is
// not read once more for it.
std::expected<std::uint64_t, std::string> download(shell::App& app, const InstallArgs& args,
                                                   const std::filesystem::path& path,
                                                   const NetworkLimits& limits,
                                                   std::string& sha256) {
  std::optional<DownloadProgress> progress;
  io::Fd file;
  core::install::BackgroundSha256 digest;
  std::optional<std::string> failure;  // a refusal or a file error, set by the handlers
  // The announced length, else `size_bytes` when it gives one.
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();

  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::Head& head) {
    if (!head.success()) {
      failure = download_refused_text(head.status);
      return false;
    }
    progress.emplace(head.content_length.value_or(args.size_bytes));
    if (head.content_length || args.size_bytes > 0) limit = progress->total();
    // Created now, replacing an earlier one.
    file = io::open_fd(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!file.valid()) {
      failure = err(last_error());
      return false;
    }
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // Never more than the expected length: what was received goes to the checksum step.
    const bool over = chunk.size() > limit - progress->received();
    if (over) chunk = chunk.substr(0, limit - progress->received());
    if (chunk.empty()) return !over;
    const bool due = progress->add(chunk.size());
    if (auto ec = io::write_all(file.get(), chunk)) {
      failure = err(ec);
      return false;
    }
    digest.update(chunk);
    if (due) {
      emit_install_progress(app, {args.product_id, Phase::Download, progress->received(),
                                  progress->total()});
    }
    return !over;
  };

  http::Options options;
  options.low_speed_bytes = limits.low_speed_bytes;
  options.low_speed_time = limits.low_speed_time;
  auto head = http::get_stream(args.url, options, handlers);
  if (failure) return std::unexpected(std::move(*failure));
  // A body cut at the expected length, or one that ended short, is judged by the checksum.
  const bool ended = head || head.error().kind == http::Error::Kind::Partial ||
                     (head.error().kind == http::Error::Kind::Aborted && progress->received() == limit);
  if (!ended) return std::unexpected(head.error().message);
  if (auto ec = file.close()) return std::unexpected(err(ec));
  sha256 = digest.hex_digest();
  return progress->total();
}

// The blocking work of an installation after its download; an exception is the task's
// failure.
std::expected<TextStatus, std::string> install_downloaded(const Services& services,
                                                          const std::filesystem::path& package,
                                                          std::string_view package_sha256,
                                                          const InstallArgs& args,
                                                          const std::filesystem::path& downloads,
                                                          const core::Location& location) {
  try {
    return args.is_installer()
               ? install_pkg_task(services, package, args.sha256, args.name, package_sha256)
               : install_zip_task(package, args.sha256, downloads, location, args.version,
                                  core::install::FileOps::system(), package_sha256);
  } catch (...) {
    return std::unexpected(err(std::current_exception()));
  }
}

}  // namespace

std::string download_refused_text(std::uint16_t status) {
  return fill(kDownloadRefusedFormat, {http::status_text(status)});
}

bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::expected<std::filesystem::path, std::string> work_dir(shell::App& app) {
  auto cache = app.cache_dir();
  if (!cache) return std::unexpected(err(cache.error()));
  std::filesystem::path folder = *cache / "downloads";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(err(ec));
  return folder;
}


bool DownloadProgress::add(std::uint64_t bytes) {
  received_ += bytes;
  if (received_ - last_emitted_ > kProgressStep || received_ == total_) {
    last_emitted_ = received_;
    return true;
  }
  return false;
}

TextStatus install_zip_task(const std::filesystem::path& package, std::string_view sha256,
                            const std::filesystem::path& downloads, const core::Location& location,
                            const std::optional<std::string>& version,
                            core::install::FileOps& ops, std::string_view package_sha256) {
  if (archive_steps_closed) return std::unexpected(std::string(kQuittingText));
  std::unique_lock lock(archive_step_mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    ++archive_step_wait_count;
    lock.lock();
  }
  if (archive_steps_closed) return std::unexpected(std::string(kQuittingText));
  // What ended runs left beside this one's staging folder.
  core::install::remove_stale_staging(downloads);

  auto staging = core::install::prepare_package(package, sha256, downloads, package_sha256);
  if (!staging) return std::unexpected(err(staging.error()));

  TextStatus result;
  if (core::writable(location.vst3)) {
    if (auto placed = core::install::place_bundles(*staging, location, ops); !placed) {
      result = std::unexpected(err(placed.error()));
    }
  } else {
    result = request_elevated_placement(*staging, location.vst3, version, downloads);
  }

  std::error_code ignored;
  std::filesystem::remove_all(*staging, ignored);
  return result;
}

std::size_t archive_step_waits() { return archive_step_wait_count.load(); }

bool close_archive_steps(std::chrono::milliseconds bound) {
  std::unique_lock lock(archive_step_mutex, std::defer_lock);
  if (!lock.try_lock_for(bound)) return false;
  archive_steps_closed = true;
  return true;
}

void reopen_archive_steps() {
  std::lock_guard lock(archive_step_mutex);
  archive_steps_closed = false;
  quit_waiting = false;
}

void quit_when_idle(shell::App& app) {
  if (close_archive_steps(std::chrono::milliseconds(0))) {
    app.exit(0);
    return;
  }
  archive_steps_closed = true;
  // The user sees why the application is still there.
  show_main(app);
  emit_tray(app, "quit");
  if (quit_waiting.exchange(true)) return;  // a second Quit: the first one ends the process
  // The main thread never waits: the shell's exit is safe from any thread.
  std::thread([&app] {
    const std::lock_guard lock(archive_step_mutex);
    app.exit(0);
  }).detach();
}

void clear_leftovers(shell::App& app) {
  std::vector<core::Location> locations{core::install_target()};
  for (auto& location : core::scan_locations()) locations.push_back(std::move(location));
  for (const auto& location : locations) (void)core::install::settle_leftovers(location, false);

  auto cache = app.cache_dir();
  if (!cache) return;
  const std::filesystem::path downloads = *cache / "downloads";
  core::install::remove_stale_staging(downloads);
  std::error_code ec;
  std::vector<std::filesystem::path> packages;
  for (std::filesystem::directory_iterator it(downloads, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const auto extension = it->path().extension();
    std::error_code type_ec;
    if ((extension == ".zip" || extension == ".pkg") && it->symlink_status(type_ec).type() ==
                                                            std::filesystem::file_type::regular) {
      packages.push_back(it->path());
    }
  }
  for (const auto& package : packages) std::filesystem::remove(package, ec);
}

TextStatus install_pkg_task(const Services& services, const std::filesystem::path& package,
                            std::string_view sha256, std::string_view name,
                            std::string_view package_sha256) {
  auto verified = package_sha256.empty() ? core::install::verify_sha256(package, sha256)
                                         : core::install::match_sha256(package_sha256, sha256);
  if (!verified) {
    return std::unexpected(err(verified.error()));
  }
  return run_installer(services, package, name);
}

// GCC 12 takes the coroutine frame's own operator delete for a mismatch with its operator
// new when this frame holds one more string (a false positive of its inlining).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<Outcome> install_release(CommandCall& call) {
  auto read = call.args.record("args", read_install_args);
  if (!read) co_return std::unexpected(read.error());
  const InstallArgs args = std::move(*read);
  if (!plain_file_name(args.product_id)) co_return std::unexpected(std::string(kBadProductIdText));

  auto downloads = work_dir(call.app);
  if (!downloads) co_return std::unexpected(downloads.error());
  const bool installer = args.is_installer();
  const std::filesystem::path package =
      *downloads / (args.product_id + (installer ? ".pkg" : ".zip"));

  // The client blocks for the whole transfer, so it runs on the blocking pool.
  shell::App& app = call.app;
  std::string package_sha256;
  const NetworkLimits& limits = call.services->limits;
  auto total = co_await call.runtime.run_blocking(
      [&] { return download(app, args, package, limits, package_sha256); });
  if (!total) co_return std::unexpected(total.error());
  emit_install_progress(app, {args.product_id, Phase::Install, *total, *total});

  const core::Location location = core::install_target();
  auto work = co_await call.runtime.run_blocking([&] {
    return install_downloaded(*call.services, package, package_sha256, args, *downloads, location);
  });
  // The work ended abnormally: the package stays for a look or the next attempt.
  if (!work) co_return std::unexpected(work.error());
  const TextStatus installed = *work;

  std::error_code ignored;
  std::filesystem::remove(package, ignored);
  if (!installed) co_return std::unexpected(installed.error());

  if (installer) {
    emit_install_progress(app, {args.product_id, Phase::Done, *total, *total});
    co_return installed_product_json(core::InstalledProduct{});
  }
  call.services->system->refresh_audio_units();
  emit_install_progress(app, {args.product_id, Phase::Done, *total, *total});
  co_return installed_product_json(core::scan_product(args.name));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace mirl::app
