/*
 * Sends application events through the shell with JSON text as payload, the literal null where
 * there is nothing to carry; the result of app.emit is dropped, so callers never learn of a failed
 * one.
 */
#include "mirl/app/events.hpp"

namespace mirl::app {

void emit_install_progress(shell::App& app, const Progress& progress) {
  (void)app.emit(kInstallProgressEvent, compact(to_json(progress)));
}

void emit_update_progress(shell::App& app, const UpdateProgress& progress) {
  (void)app.emit(kUpdateProgressEvent, compact(to_json(progress)));
}

void emit_tray(shell::App& app, std::string_view item) {
  (void)app.emit(kTrayEvent, json_text(item));
}

void emit_checkout_returned(shell::App& app, std::string_view url) {
  (void)app.emit(kCheckoutReturnedEvent, json_text(url));
}

void emit_checkout_closed(shell::App& app) { (void)app.emit(kCheckoutClosedEvent, "null"); }

}  // namespace mirl::app
