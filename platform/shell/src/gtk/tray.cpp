/*
 * Makes tray icons and keeps their image, menu and theme colour current. create_tray() runs on the
 * main thread and lists a tray only once its build() has succeeded. The indicator takes its image
 * by name from a directory, so write_icon() first stores a PNG there and show_icon() or build()
 * then passes the name on. A theme change repeats those two steps for template images, and
 * rebuild_menu() replaces the whole menu from the tray's current one.
 */
#include "internal.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/io/file.hpp"

namespace mirl::shell::gtk {

App& GtkShellTray::shell_app() { return shell_; }

// A directory per user and application, such as /run/user/1000/ followed by the identifier;
// create_tray() stores its images in "tray" below it.
std::filesystem::path GtkShell::runtime_dir() const {
  return std::filesystem::path(g_get_user_runtime_dir()) / context_.info.identifier;
}

Result<std::shared_ptr<Tray>> GtkShell::create_tray(TraySpec spec) {
  if (spec.id.empty()) return std::unexpected(Error("a tray icon needs an id"));
  // Runs on the main thread, where GTK must be used. The lock covers only the insertion, so it is
  // not held while build() decodes, writes and calls into GTK.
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

namespace {

// The colour the theme gives text on a window's menu bar, the nearest the toolkit comes to the
// panel's own: light on a dark theme, dark on a light one.
GdkRGBA theme_foreground() {
  // The window is never shown; it exists so that the bar is styled as a window's child, and
  // destroying it destroys the bar too.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* bar = gtk_menu_bar_new();
  gtk_container_add(GTK_CONTAINER(window), bar);
  GdkRGBA colour{};
  gtk_style_context_get_color(gtk_widget_get_style_context(bar), GTK_STATE_FLAG_NORMAL, &colour);
  gtk_widget_destroy(window);
  return colour;
}

// A template image keeps only its shape (its alpha channel), in `colour`.
void paint_template(GdkPixbuf* image, const GdkRGBA& colour) {
  // Adding 0.5 before the cast rounds to the nearest step: 0.5 gives 128, and 1.0 gives 255.5, cut
  // to 255. The clamp keeps the cast within a byte.
  const auto channel = [](double value) { return static_cast<guchar>(std::clamp(value, 0.0, 1.0) * 255.0 + 0.5); };
  const guchar red = channel(colour.red);
  const guchar green = channel(colour.green);
  const guchar blue = channel(colour.blue);
  const int width = gdk_pixbuf_get_width(image);
  const int height = gdk_pixbuf_get_height(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  guchar* pixels = gdk_pixbuf_get_pixels(image);
  for (int y = 0; y < height; ++y) {
    // Rows start a stride apart, which can be more than width * 4 bytes. The step of 4 needs an
    // image with an alpha channel, which write_icon() adds beforehand.
    guchar* pixel = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, pixel += 4) {
      pixel[0] = red;
      pixel[1] = green;
      pixel[2] = blue;
      pixel[3] = static_cast<guchar>(pixel[3] * colour.alpha + 0.5);
    }
  }
}

}  // namespace

// Decodes the PNG even when it is stored unchanged, so bad data is reported before anything is
// written. A template image is recoloured on a copy and encoded again. On success icon_name_ names
// the new file; icon_dir_ must be set before the call.
Status GtkShellTray::write_icon(const std::vector<std::uint8_t>& png, bool template_image) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) != 0 &&
                  gdk_pixbuf_loader_close(loader, &error) != 0;
  // Borrowed from the loader, so the loader is released only after the last use of this image.
  GdkPixbuf* decoded = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!ok || decoded == nullptr) {
    g_object_unref(loader);
    return std::unexpected(Error("the tray image cannot be decoded: " + take_error(error)));
  }
  std::string bytes(reinterpret_cast<const char*>(png.data()), png.size());
  if (template_image) {
    GdkPixbuf* image = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
    paint_template(image, theme_foreground());
    gchar* buffer = nullptr;
    gsize size = 0;
    const bool saved = gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", &error, nullptr) != 0;
    g_object_unref(image);
    if (!saved) {
      g_object_unref(loader);
      return std::unexpected(Error("the tray image cannot be drawn: " + take_error(error)));
    }
    bytes.assign(buffer, size);
    g_free(buffer);
  }
  g_object_unref(loader);
  std::error_code ec;
  std::filesystem::create_directories(icon_dir_, ec);
  if (ec) return std::unexpected(Error("the tray image cannot be stored: " + ec.message()));
  // A new name each time, so the panel does not keep showing a cached image.
  icon_name_ = id_ + "-" + std::to_string(icon_serial_++);
  if (io::write_file(std::filesystem::path(icon_dir_) / (icon_name_ + ".png"), bytes)) {
    return std::unexpected(Error("the tray image cannot be stored"));
  }
  return {};
}

void GtkShellTray::show_icon() {
  app_indicator_set_icon_theme_path(indicator_, icon_dir_.c_str());
  app_indicator_set_icon_full(indicator_, icon_name_.c_str(), spec().tooltip.c_str());
}

// The handlers carry a raw pointer to this tray, so their ids are kept: they have to be
// disconnected before the tray goes.
void GtkShellTray::follow_theme() {
  auto redraw = +[](GObject*, GParamSpec*, gpointer data) {
    auto* tray = static_cast<GtkShellTray*>(data);
    const TraySpec s = tray->spec();
    if (!s.template_image) return;
    // An image that drew once draws again; a failure keeps the icon as it was.
    if (tray->write_icon(s.png, true)) tray->show_icon();
  };
  GtkSettings* settings = gtk_settings_get_default();
  theme_handler_ = g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(redraw), this);
  dark_handler_ = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(redraw), this);
}

// write_icon() comes first because the indicator is created with the name it sets. The indicator
// turns active once image and menu are in place, and follow_theme() is last, so a failed build
// leaves no handler behind on the shared settings.
Status GtkShellTray::build(const std::filesystem::path& icon_dir) {
  icon_dir_ = icon_dir.string();
  const TraySpec s = spec();
  if (auto status = write_icon(s.png, s.template_image); !status) return status;
  indicator_ = app_indicator_new_with_path(id_.c_str(), icon_name_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           icon_dir_.c_str());
  if (indicator_ == nullptr) return std::unexpected(Error("the tray icon cannot be made"));
  app_indicator_set_title(indicator_, s.tooltip.c_str());
  app_indicator_set_icon_full(indicator_, icon_name_.c_str(), s.tooltip.c_str());
  rebuild_menu();
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  follow_theme();
  return {};
}

void GtkShellTray::rebuild_menu() {
  // Before build() has made the indicator there is nothing to attach a menu to; build() calls this
  // again itself.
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
            // Read at the click, not when the menu was built, so a handler changed in between is
            // the one that runs.
            const TraySpec current = link->tray->spec();
            if (current.on_menu_item) current.on_menu_item(link->tray->shell_app(), link->id);
          }),
          new Link{this, item.id}, [](gpointer data, GClosure*) { delete static_cast<Link*>(data); },
          static_cast<GConnectFlags>(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
  }
  // GTK widgets start hidden; without this the menu would open empty.
  gtk_widget_show_all(gtk_menu);
  // The indicator takes its own reference; the old menu goes with it.
  app_indicator_set_menu(indicator_, GTK_MENU(gtk_menu));
}

}  // namespace mirl::shell::gtk
