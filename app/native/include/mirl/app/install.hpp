#pragma once

// Release installation: the download of a release package into the downloads folder with
// progress events, then its check and installation on the blocking pool.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "mirl/app/call.hpp"
#include "mirl/core/install/placement.hpp"
#include "mirl/core/paths.hpp"
#include "mirl/shell/app.hpp"

namespace mirl::app {

// A failure's display text; success carries nothing.
using TextStatus = std::expected<void, std::string>;

// The answer to a refused download; the placeholder is the status, e.g. "404 Not Found".
inline constexpr std::string_view kDownloadRefusedFormat =
    "Téléchargement refusé ({}). Le lien a peut-être expiré : réessaie.";
// The answer to a product identifier that cannot name the download file.
inline constexpr std::string_view kBadProductIdText = "Identifiant de produit invalide.";

// kDownloadRefusedFormat for this status code, with its standard reason phrase.
std::string download_refused_text(std::uint16_t status);

// A plain file name: not empty, not "." or "..", without "/" or a NUL character.
bool plain_file_name(std::string_view name);

// The folder "downloads" in the application's cache folder, made with its missing parents.
// Fails with the shell's text when there is no cache folder, or the system's text.
std::expected<std::filesystem::path, std::string> work_dir(shell::App& app);

// When a "download" progress event is due: more than kProgressStep bytes since the last
// one (strictly), or the received count reaching the total exactly.
inline constexpr std::uint64_t kProgressStep = 262'144;
class DownloadProgress {
 public:
  explicit DownloadProgress(std::uint64_t total) : total_(total) {}

  // Counts a chunk of `bytes`; true when an event is due now (it is then counted as sent).
  bool add(std::uint64_t bytes);

  std::uint64_t total() const noexcept { return total_; }
  std::uint64_t received() const noexcept { return received_; }

 private:
  std::uint64_t total_;
  std::uint64_t received_ = 0;
  std::uint64_t last_emitted_ = 0;
};

// The archive path, blocking: checks and unpacks the package into the staging folder of
// `downloads`, places its bundles in `location` (or asks for a privileged placement when
// the location's VST3 folder cannot be written), then removes the staging folder. All
// archive installations of the process share that staging folder, so this step runs for one
// installation at a time. `package_sha256`, when given, is the package's digest computed
// while it was downloaded; it is checked instead of reading the package once more.
TextStatus install_zip_task(const std::filesystem::path& package, std::string_view sha256,
                            const std::filesystem::path& downloads, const core::Location& location,
                            const std::optional<std::string>& version,
                            core::install::FileOps& ops = core::install::FileOps::system(),
                            std::string_view package_sha256 = {});

// How many archive steps so far had to wait for another one to end.
std::size_t archive_step_waits();

// The installer-package path, blocking: checks the package's SHA-256 (the one computed
// during the download when given, else the file's), then runs its installer for the
// application `name` with the tools and settings of `services`.
TextStatus install_pkg_task(const Services& services, const std::filesystem::path& package,
                            std::string_view sha256, std::string_view name,
                            std::string_view package_sha256 = {});

// The command `install_release` {args: InstallArgs}: answers the product's installed state.
asio::awaitable<Outcome> install_release(CommandCall& call);

// The answer to an archive step asked for after the application began to quit.
inline constexpr std::string_view kQuittingText = "Kestrune Mirl se ferme.";
// The answer when the application cannot restart because an installation is still running.
inline constexpr std::string_view kInstallRunningText =
    "Une installation est en cours : réessaie quand elle sera terminée.";
// How long quitting and the restart of a self-update wait for a running archive step.
inline constexpr std::chrono::milliseconds kArchiveStepWait{10'000};

// Before the process ends: waits up to `bound` for a running archive step to end, then keeps
// any later one from starting (it answers kQuittingText). False, and nothing changed, when
// a step still runs after the bound.
bool close_archive_steps(std::chrono::milliseconds bound);
// Lets archive steps start again: the process did not end after all.
void reopen_archive_steps();

// The Quit of the application: ends it with status 0 once no archive step runs. While one
// runs, the main window is shown and told (the event "tray" with "quit"), no later step
// starts (they answer kQuittingText), and the process ends when the running step has ended
// (waited for off the main thread).
void quit_when_idle(shell::App& app);

// At start-up: puts the plug-in folders in order after placements that never finished
// (without waiting for a process that is placing), and removes from the downloads folder the
// staging folders of processes that are gone and the downloaded packages left by earlier
// runs (none of this process's exists yet).
void clear_leftovers(shell::App& app);

}  // namespace mirl::app
