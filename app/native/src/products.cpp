/*
 * Carries out the commands that scan, locate and remove installed products and that choose the
 * VST3 folder. Commands with arguments read them first and return an error before any work is
 * done; the success answers are built from a new scan or a new look at the install location, not
 * from what the command expected to happen. Choosing a folder is the asynchronous case: the
 * awaiting task is handed to the main thread as a callback, and a channel makes sure that it is
 * resumed once, with an answer or an error.
 */
#include "mirl/app/products.hpp"

#include "mirl/app/install.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "mirl/app/elevate.hpp"
#include "mirl/app/services.hpp"
#include "mirl/core/install/placement.hpp"
#include "mirl/core/scan.hpp"

namespace mirl::app {
namespace fs = std::filesystem;

namespace {

Outcome scanned(std::string_view name) {
  return installed_product_json(core::scan_product(name));
}

Json location_json() { return to_json(install_location_of(core::install_target())); }

// The one answer of the folder picker: its value, or "channel closed" once every copy of
// the picker's callback is gone unanswered.
class PickChannel {
 public:
  using Deliver = std::function<void(shell::FolderPickResult)>;

  explicit PickChannel(Deliver deliver) : deliver_(std::move(deliver)) {}

  // The first call takes the callback out under the lock and later calls find it empty, so the
  // closing error that follows a real answer is dropped. The callback runs after the lock is
  // released, so it never runs while this mutex is held.
  void send(shell::FolderPickResult result) {
    Deliver deliver;
    {
      std::lock_guard lock(mutex_);
      if (!deliver_) return;
      deliver = std::exchange(deliver_, nullptr);
    }
    deliver(std::move(result));
  }

 private:
  std::mutex mutex_;
  Deliver deliver_;
};

// Held by the picker's callback; closes the channel when the last copy goes away.
struct PickSender {
  explicit PickSender(std::shared_ptr<PickChannel> to) : channel(std::move(to)) {}
  // A copy would send the closing error at its own end, while the picker could still answer;
  // holders therefore share one sender through a shared_ptr.
  PickSender(const PickSender&) = delete;
  PickSender& operator=(const PickSender&) = delete;
  ~PickSender() {
    channel->send(std::unexpected(shell::Error(std::string(shell::kChannelClosed))));
  }
  std::shared_ptr<PickChannel> channel;
};

// Opens the picker on the main thread and resumes the awaiting task with its answer.
asio::awaitable<shell::FolderPickResult> pick_folder(shell::App& app,
                                                     shell::FolderPickOptions options) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(shell::FolderPickResult)>(
      [&app](auto handler, shell::FolderPickOptions opts) {
        // The handler can only be moved, while std::function needs a callable that can be copied,
        // so it lives behind a shared_ptr.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        auto executor = asio::get_associated_executor(*held);
        auto channel = std::make_shared<PickChannel>([held, executor](shell::FolderPickResult r) {
          // Resumes the task on its own executor instead of the thread that called send(). Moving
          // the handler out works only once, which the channel's single delivery guarantees.
          asio::post(executor, [held, r = std::move(r)]() mutable { std::move(*held)(std::move(r)); });
        });
        // Both closures below hold the sender. If the posted work is destroyed without running,
        // the last sender goes with it and the task still gets an error instead of waiting
        // forever.
        auto sender = std::make_shared<PickSender>(channel);
        app.post([&app, opts = std::move(opts), sender]() mutable {
          app.pick_folder(std::move(opts), [sender](shell::FolderPickResult result) {
            sender->channel->send(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(options));
}

}  // namespace

// Accepts ASCII letters, digits, spaces and hyphens: "Old Synth-2" passes, "a.b" and "../x" do
// not. Without slashes or dots the name stays a single path component.
bool valid_legacy_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == ' ' || c == '-';
    if (!ok) return false;
  }
  return true;
}

InstallLocation install_location_of(const core::Location& location) {
  return InstallLocation{"macos", location.vst3, location.au, location.scope == core::Scope::Custom};
}

Outcome scan_installed_command(CommandCall& call) {
  auto products = call.args.list("products", read_product_ref);
  if (!products) return std::unexpected(products.error());
  std::vector<std::pair<std::string, LocalState>> states;
  states.reserve(products->size());
  for (const ProductRef& product : *products) {
    states.emplace_back(product.id, LocalState::of(core::scan_product(product.name)));
  }
  return compact(answer_map(states));
}

Outcome install_location_command(CommandCall& /*call*/) { return compact(location_json()); }

Outcome uninstall_product_command(CommandCall& call) {
  auto product_id = call.args.text("productId");
  if (!product_id) return std::unexpected(product_id.error());
  auto name = call.args.text("name");
  if (!name) return std::unexpected(name.error());

  const core::Location location = core::install_target();
  // The VST3 folder decides the way: if it is writable this process removes the product itself,
  // otherwise an elevated removal is requested. Both ways return on failure, so the refresh and
  // the scan below run only after a reported success.
  if (core::writable(location.vst3)) {
    if (auto removed = core::install::uninstall(location, *name); !removed) {
      return std::unexpected(err(removed.error()));
    }
  } else {
    auto downloads = work_dir(call.app);
    if (!downloads) return std::unexpected(downloads.error());
    if (auto removed = request_elevated_removal(location.vst3, *name, *downloads); !removed) {
      return std::unexpected(removed.error());
    }
  }
  call.services->system->refresh_audio_units();
  return scanned(*name);
}

Outcome remove_legacy_copy_command(CommandCall& call) {
  auto name = call.args.text("name");
  if (!name) return std::unexpected(name.error());
  if (!valid_legacy_name(*name)) return std::unexpected(std::string(kUnexpectedPluginName));

  const auto location =
      core::Location::under(core::Scope::System, core::plugins_root(core::Scope::System), true);
  std::vector<fs::path> copies;
  for (const core::Format format : {core::Format::Vst3, core::Format::Au}) {
    auto path = core::bundle_path(location, format, *name);
    // With an error code, exists() does not throw; a path that cannot be examined counts as absent
    // and is left out.
    std::error_code ec;
    if (path && fs::exists(*path, ec)) copies.push_back(std::move(*path));
  }
  // Nothing to remove is a success, and no password prompt appears for it.
  if (copies.empty()) return scanned(*name);

  const auto system = call.services->system;
  const auto removal = system->remove_with_privileges(copies);
  if (!removal) return std::unexpected(err(removal.error()));
  // A cancelled prompt and a failed removal alike leave the copies as they were.
  if (removal->outcome != macos::AdminResult::Outcome::Done) {
    return std::unexpected(std::string(kRemovalCancelled));
  }
  system->refresh_audio_units();
  return scanned(*name);
}

asio::awaitable<Outcome> choose_vst3_folder_command(CommandCall& call) {
  auto reset = call.args.boolean("reset");
  if (!reset) co_return std::unexpected(reset.error());

  std::optional<fs::path> folder;
  if (!*reset) {
    shell::FolderPickOptions options;
    options.start_folder = core::install_target().vst3;
    // The answer has two layers: an error when the picker failed or was dropped, and within it an
    // optional path that is empty when the user cancelled.
    const shell::FolderPickResult picked = co_await pick_folder(call.app, std::move(options));
    if (!picked) co_return std::unexpected(err(picked.error()));
    // A cancelled picker, or an answer that names no folder, stores nothing.
    if (!picked->has_value() || (*picked)->empty()) co_return compact(location_json());
    folder = **picked;
  }
  // No folder: the stored one is removed. The work refers to the folder rather than own it:
  // GCC 12 destroys a closure passed to a coroutine by value twice when it owns a member
  // with a destructor.
  auto stored = co_await call.runtime.run_blocking(
      [&folder] { return core::set_custom_vst3_dir(folder); });
  if (!stored) co_return std::unexpected(err(stored.error()));
  co_return compact(location_json());
}

}  // namespace mirl::app
