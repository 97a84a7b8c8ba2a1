/*
 * Finds the body registered for a command name, runs it and answers the request with its outcome.
 * A synchronous body is run and answered before dispatch returns. For an asynchronous one,
 * dispatch takes the request over, starts a coroutine on the runtime's workers and leaves the
 * answer to the completion handler. On both paths an exception from a body ends as an error
 * answer, put into words by err().
 */
#include "mirl/app/commands.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <asio/co_spawn.hpp>

#include "mirl/app/checkout.hpp"
#include "mirl/app/external.hpp"
#include "mirl/app/install.hpp"
#include "mirl/app/products.hpp"
#include "mirl/app/tray.hpp"
#include "mirl/app/update.hpp"

namespace mirl::app {
namespace {

Outcome set_tray_language_command(CommandCall& call) {
  auto lang = call.args.text("lang");
  if (!lang) return std::unexpected(lang.error());
  if (auto done = tray::set_tray_language(call.app, *lang); !done) {
    return std::unexpected(done.error());
  }
  return null_result();
}

// The wrapper picks the path in dispatch: a SyncBody holds up the caller until it returns, so work
// that waits belongs in an AsyncBody.
constexpr Command kCommands[] = {
    {"scan_installed", SyncBody{&scan_installed_command}},
    {"install_location", SyncBody{&install_location_command}},
    {"uninstall_product", SyncBody{&uninstall_product_command}},
    {"remove_legacy_copy", SyncBody{&remove_legacy_copy_command}},
    {"choose_vst3_folder", AsyncBody{&choose_vst3_folder_command}},
    {"install_release", AsyncBody{&install_release}},
    {"detect_external", AsyncBody{&detect_external_command}},
    {"open_external_app", SyncBody{&open_external_app_command}},
    {"open_checkout", AsyncBody{&checkout::open_checkout_command}},
    {"close_checkout", SyncBody{&checkout::close_checkout_command}},
    {"yselle_checkout", AsyncBody{&checkout::yselle_checkout_command}},
    {"mirl_latest", AsyncBody{&mirl_latest}},
    {"mirl_self_update", AsyncBody{&mirl_self_update}},
    {"set_tray_language", SyncBody{&set_tray_language_command}},
};

Outcome run_sync(SyncBody body, const shell::CommandRequest& request, shell::App& app,
                 Runtime& runtime) {
  try {
    CommandCall call{Arguments(request.command(), request.args()), app, runtime, shared_services()};
    // The call lives on this stack frame, so a synchronous body must not keep a reference to it
    // after returning.
    return body(call);
  } catch (const std::system_error& e) {
    return std::unexpected(err(e));
  } catch (const std::exception& e) {
    return std::unexpected(err(e));
  } catch (...) {
    return std::unexpected(err(std::current_exception()));
  }
}

// The task of one asynchronous request. Its parameters are copied into the coroutine frame,
// so nothing of the dispatcher's call needs to outlive it. None when the body leaves the
// request unanswered.
asio::awaitable<std::optional<Outcome>> run_async(AsyncBody body, std::string command,
                                                  std::string args, shell::App& app,
                                                  Runtime& runtime,
                                                  std::shared_ptr<const Services> services) {
  CommandCall call{Arguments(std::move(command), args), app, runtime, std::move(services)};
  Outcome outcome = co_await body(call);
  // Looked at only after the body has finished, since the body sets the flag while it runs; its
  // outcome is then dropped.
  if (call.leave_unanswered) co_return std::nullopt;
  co_return outcome;
}

}  // namespace

std::span<const Command> command_table() { return kCommands; }

void answer(shell::CommandRequest& request, Outcome outcome) {
  if (outcome) {
    request.ok(std::move(*outcome));
  } else {
    request.error(std::move(outcome.error()));
  }
}

// The result says whether the name is in the table, not whether the command succeeded. On false
// the request is untouched and still the caller's to answer.
bool dispatch(std::span<const Command> table, Runtime& runtime, shell::CommandRequest& request,
              shell::App& app) {
  const auto found = std::ranges::find(table, std::string_view(request.command()), &Command::name);
  if (found == table.end()) return false;

  if (const auto* sync = std::get_if<SyncBody>(&found->body)) {
    answer(request, run_sync(*sync, request, app, runtime));
    return true;
  }

  // From here on the caller's request is moved from and must not be answered. The completion
  // handler shares ownership, which keeps the request alive until the work ends.
  auto owned = std::make_shared<shell::CommandRequest>(std::move(request));
  asio::co_spawn(runtime.workers(),
                 run_async(std::get<AsyncBody>(found->body), owned->command(), owned->args(), app,
                           runtime, shared_services()),
                 [owned](std::exception_ptr failure, std::optional<Outcome> outcome) {
                   // An empty outcome without a failure matches neither branch, so the request
                   // stays unanswered as the body asked.
                   if (failure) {
                     owned->error(err(failure));
                   } else if (outcome) {
                     answer(*owned, std::move(*outcome));
                   }
                 });
  // The command may still be running at this point.
  return true;
}

bool dispatch_command(shell::CommandRequest& request, shell::App& app) {
  return dispatch(command_table(), Runtime::process(), request, app);
}

}  // namespace mirl::app
