#include "internal.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/io/file.hpp"

namespace mirl::shell::gtk {

App& GtkShellTray::shell_app() { return shell_; }

std::filesystem::path GtkShell::runtime_dir() const {
  return std::filesystem::path(g_get_user_runtime_dir()) / context_.info.identifier;
}

Result<std::shared_ptr<Tray>> GtkShell::create_tray(TraySpec spec) {
  if (spec.id.empty()) return std::unexpected(Error("a tray icon needs an id"));
  auto build = [this](TraySpec s) -> Result<std::shared_ptr<Tray>> {
    if (tray(s.id)) return std::unexpected(Error("a tray icon with id " + s.id + " already exists"));
    auto t = std::make_shared<GtkShellTray>(*this, std::move(s));
    if (auto status = t->build(runtime_dir() / "tray"); !status) return std::unexpected(status.error());
    std::scoped_lock lock(mutex_);
    trays_.push_back(t);
    return std::static_pointer_cast<Tray>(t);
  };
  return call_on_main<Result<std::shared_ptr<Tray>>>([build, spec = std::move(spec)]() mutable { return build(std::move(spec)); });
}

Status GtkShellTray::write_icon(const std::vector<std::uint8_t>& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) != 0 &&
                  gdk_pixbuf_loader_close(loader, &error) != 0;
  g_object_unref(loader);
  if (!ok) return std::unexpected(Error("the tray image cannot be decoded: " + take_error(error)));
  std::error_code ec;
  std::filesystem::create_directories(icon_dir_, ec);
  if (ec) return std::unexpected(Error("the tray image cannot be stored: " + ec.message()));
  // A new name each time, so the panel does not keep showing a cached image.
  icon_name_ = id_ + "-" + std::to_string(icon_serial_++);
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  if (io::write_file(std::filesystem::path(icon_dir_) / (icon_name_ + ".png"), bytes)) {
    return std::unexpected(Error("the tray image cannot be stored"));
  }
  return {};
}

Status GtkShellTray::build(const std::filesystem::path& icon_dir) {
  icon_dir_ = icon_dir.string();
  const TraySpec s = spec();
  if (auto status = write_icon(s.png); !status) return status;
  indicator_ = app_indicator_new_with_path(id_.c_str(), icon_name_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           icon_dir_.c_str());
  if (indicator_ == nullptr) return std::unexpected(Error("the tray icon cannot be made"));
  app_indicator_set_title(indicator_, s.tooltip.c_str());
  app_indicator_set_icon_full(indicator_, icon_name_.c_str(), s.tooltip.c_str());
  rebuild_menu();
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

void GtkShellTray::rebuild_menu() {
  if (indicator_ == nullptr) return;
  const Menu m = menu();
  GtkWidget* gtk_menu = gtk_menu_new();
  for (const MenuItem& item : m.items()) {
    GtkWidget* widget = item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
    if (!item.separator) {
      struct Link {
        GtkShellTray* tray;
        std::string id;
      };
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* link = static_cast<Link*>(data);
            const TraySpec current = link->tray->spec();
            if (current.on_menu_item) current.on_menu_item(link->tray->shell_app(), link->id);
          }),
          new Link{this, item.id}, [](gpointer data, GClosure*) { delete static_cast<Link*>(data); },
          static_cast<GConnectFlags>(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
  }
  gtk_widget_show_all(gtk_menu);
  // The indicator takes its own reference; the old menu goes with it.
  app_indicator_set_menu(indicator_, GTK_MENU(gtk_menu));
}

}  // namespace mirl::shell::gtk
