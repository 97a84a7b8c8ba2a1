/*
 * Builds a menu only from items that pass the checks, and keeps it valid when a label changes:
 * make tests the whole list before moving it into a Menu, and set_label tests the new text before
 * touching an item. Failures are returned as error values.
 */
#include "mirl/shell/tray.hpp"

#include <set>

#include "mirl/text/text.hpp"
#include "text.hpp"

namespace mirl::shell {

Result<Menu> Menu::make(std::vector<MenuItem> items) {
  std::set<std::string, std::less<>> ids;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MenuItem& item = items[i];
    // Separators skip the id and label checks, so a menu may hold several of them.
    if (item.separator) continue;
    if (item.id.empty()) {
      return std::unexpected(Error("menu item " + std::to_string(i + 1) + " has no id"));
    }
    if (!ids.insert(item.id).second) {
      return std::unexpected(Error(std::string("menu item id ") + item.id + " is used twice"));
    }
    if (!mirl::text::is_valid_utf8(item.label)) {
      return std::unexpected(Error(std::string("menu item ") + item.id + " has a label that is not UTF-8"));
    }
  }
  return Menu(std::move(items));
}

Status Menu::set_label(std::string_view id, std::string label) {
  if (!mirl::text::is_valid_utf8(label)) {
    return std::unexpected(Error("menu item " + std::string(id) + " has a label that is not UTF-8"));
  }
  for (MenuItem& item : items_) {
    if (!item.separator && item.id == id) {
      item.label = std::move(label);
      return {};
    }
  }
  return std::unexpected(Error("menu item " + std::string(id) + " not found"));
}

}  // namespace mirl::shell
