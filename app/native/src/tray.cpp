/*
 * Creates the tray icon with its menu and turns picked items into window actions. The ids given to
 * the items in menu() are the strings that on_tray_menu_event() compares, so the two must change
 * together. The tray starts in French, and a later language change replaces the whole menu.
 */
#include "mirl/app/tray.hpp"

#include <vector>

#include "embedded_icons.hpp"
#include "mirl/app/events.hpp"
#include "mirl/app/install.hpp"
#include "mirl/app/main_window.hpp"

namespace mirl::app::tray {
namespace {

struct Labels {
  std::string_view open;
  std::string_view updates;
  std::string_view settings;
  std::string_view close;
  std::string_view quit;
};

// U+2026 for the ellipsis; precomposed accented letters.
constexpr Labels kFrench{"Ouvrir Kestrune Mirl", "Rechercher les mises \u00e0 jour\u2026",
                         "R\u00e9glages\u2026", "Fermer la fen\u00eatre", "Quitter Kestrune Mirl"};
constexpr Labels kEnglish{"Open Kestrune Mirl", "Check for Updates\u2026", "Settings\u2026",
                          "Close Window", "Quit Kestrune Mirl"};

}  // namespace

shell::Result<shell::Menu> menu(std::string_view lang) {
  // Only the exact text "en" selects English; "en-US", "EN" and an empty string all give French.
  const Labels& labels = lang == "en" ? kEnglish : kFrench;
  using shell::MenuItem;
  return shell::Menu::make({
      MenuItem::item("open", std::string(labels.open)),
      MenuItem::separator_item(),
      MenuItem::item("updates", std::string(labels.updates)),
      MenuItem::item("settings", std::string(labels.settings)),
      MenuItem::separator_item(),
      MenuItem::item("close", std::string(labels.close)),
      MenuItem::item("quit", std::string(labels.quit)),
  });
}

shell::Status create(shell::App& app) {
  auto french = menu("fr");
  if (!french) return std::unexpected(french.error());
  const auto png = icons::tray_png();
  shell::TraySpec spec;
  spec.id = std::string(kTrayId);
  spec.png.assign(png.begin(), png.end());
  spec.template_image = true;
  spec.tooltip = std::string(kTooltip);
  spec.menu = std::move(*french);
  spec.menu_on_left_click = true;
  spec.on_menu_item = &on_tray_menu_event;
  auto made = app.create_tray(std::move(spec));
  if (!made) return std::unexpected(made.error());
  return {};
}

void on_tray_menu_event(shell::App& app, const std::string& item_id) {
  if (item_id == "open") {
    show_main(app);
  } else if (item_id == "updates" || item_id == "settings") {
    show_main(app);
    // The item id doubles as the event's value, so renaming "updates" or "settings" in the menu
    // also changes what is emitted.
    emit_tray(app, item_id);
  } else if (item_id == "close") {
    // Hides the window instead of closing it, so "open" can show it again. Without a window
    // nothing happens.
    if (auto window = app.window(kMainWindowLabel)) (void)window->hide();
  } else if (item_id == "quit") {
    // Not in the middle of a placement: the plug-in folders stay whole.
    quit_when_idle(app);
  }
}

std::expected<void, std::string> set_tray_language(shell::App& app, std::string_view lang) {
  auto tray = app.tray(kTrayId);
  // Without a tray there is nothing to translate, and that counts as success.
  if (!tray) return {};
  // The new menu is complete before the tray is touched, so a failure to build it leaves the
  // present one in place.
  auto next = menu(lang);
  if (!next) return std::unexpected(next.error().text());
  if (auto set = tray->set_menu(std::move(*next)); !set) {
    return std::unexpected(set.error().text());
  }
  return {};
}

}  // namespace mirl::app::tray
