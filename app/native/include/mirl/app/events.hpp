#pragma once

// The events of the native side, emitted to every listener (the main window's page
// subscribes). A failed emission is ignored by every emitter: these calls report nothing.

#include <string_view>

#include "mirl/app/records.hpp"
#include "mirl/shell/app.hpp"

namespace mirl::app {

inline constexpr std::string_view kInstallProgressEvent = "install-progress";
inline constexpr std::string_view kUpdateProgressEvent = "mirl-update-progress";
inline constexpr std::string_view kTrayEvent = "tray";
inline constexpr std::string_view kCheckoutReturnedEvent = "checkout-returned";
inline constexpr std::string_view kCheckoutClosedEvent = "checkout-closed";

void emit_install_progress(shell::App& app, const Progress& progress);
void emit_update_progress(shell::App& app, const UpdateProgress& progress);
// `item` is "updates" or "settings", or "quit" when a Quit waits for an installation to end.
void emit_tray(shell::App& app, std::string_view item);
// The return address the checkout window reached; sent as a JSON string.
void emit_checkout_returned(shell::App& app, std::string_view url);
void emit_checkout_closed(shell::App& app);

}  // namespace mirl::app
