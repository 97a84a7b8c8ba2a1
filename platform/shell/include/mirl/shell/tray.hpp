#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/shell/error.hpp"

namespace mirl::shell {

class App;

struct MenuItem {
  // Empty for a separator.
  std::string id;
  std::string label;
  bool enabled = true;
  bool separator = false;

  static MenuItem item(std::string id, std::string label) {
    return MenuItem{std::move(id), std::move(label), true, false};
  }
  static MenuItem separator_item() { return MenuItem{{}, {}, true, true}; }

  bool operator==(const MenuItem&) const = default;
};

// A checked list of menu items: every non-separator item has a non-empty, unique id and a
// UTF-8 label.
class Menu {
 public:
  Menu() = default;
  // Fails naming the first item that breaks a rule.
  static Result<Menu> make(std::vector<MenuItem> items);

  const std::vector<MenuItem>& items() const noexcept { return items_; }
  // Fails when no item has that id, or the label is not UTF-8.
  Status set_label(std::string_view id, std::string label);

  bool operator==(const Menu&) const = default;

 private:
  explicit Menu(std::vector<MenuItem> items) : items_(std::move(items)) {}
  std::vector<MenuItem> items_;
};

// Called on the main thread with the id of the chosen item.
using TrayMenuHandler = std::function<void(App& app, const std::string& item_id)>;

struct TraySpec {
  // Also used to find the tray again.
  std::string id;
  // PNG bytes of the icon.
  std::vector<std::uint8_t> png;
  // Drawn from its alpha channel in the colour of the panel.
  bool template_image = false;
  std::string tooltip;
  Menu menu;
  // Open the menu on a left click as well as on a right click.
  bool menu_on_left_click = true;
  TrayMenuHandler on_menu_item;
};

// A status-area icon with its menu. Requests from any thread, carried out on the main thread.
class Tray {
 public:
  Tray() = default;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  virtual ~Tray() = default;

  virtual const std::string& id() const noexcept = 0;
  // Replaces the whole menu; the handler stays.
  virtual Status set_menu(Menu menu) = 0;
  virtual Status set_item_label(std::string_view item_id, std::string label) = 0;
  virtual Status set_tooltip(std::string tooltip) = 0;
  virtual Status set_icon(std::vector<std::uint8_t> png, bool template_image) = 0;
  virtual Menu menu() const = 0;
};

}  // namespace mirl::shell
