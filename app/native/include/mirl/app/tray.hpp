#pragma once

// The tray icon and its menu: open the main window, ask the page for an update check or its
// settings, close the main window, quit.

#include <expected>
#include <string>
#include <string_view>

#include "mirl/shell/app.hpp"
#include "mirl/shell/error.hpp"
#include "mirl/shell/tray.hpp"

namespace mirl::app::tray {

// Identifies the tray icon and finds it again.
inline constexpr std::string_view kTrayId = "kestrune-mirl";
inline constexpr std::string_view kTooltip = "Kestrune Mirl";

// The menu in English when `lang` is exactly "en", in French for any other value; or the
// shell's error when the menu cannot be made.
shell::Result<shell::Menu> menu(std::string_view lang);

// Makes the tray icon with its French menu and on_tray_menu_event as its handler. Called once,
// by the setup step; an error makes the setup fail.
shell::Status create(shell::App& app);

// Acts on a chosen menu item, on the main thread; unknown ids do nothing.
void on_tray_menu_event(shell::App& app, const std::string& item_id);

// Rebuilds the menu in the language `lang` (see menu). No tray: success without effect. A
// failure answers the shell's error text and leaves the previous menu.
std::expected<void, std::string> set_tray_language(shell::App& app, std::string_view lang);

}  // namespace mirl::app::tray
