/*
 * Carries messages between the page and the shell. A page request enters at on_script_message, is
 * parsed and handled by its type, and its reply goes back on the main thread through deliver,
 * which runs a script in the isolated world. Events leave the same way, except that deep links
 * wait in the window's waiting_links until the page sends deep-links-ready.
 */
#include "internal.hpp"

#include <memory>
#include <optional>
#include <string>

#include "../message.hpp"

namespace mirl::shell::gtk {

// ------------------------------------------------------------------ page channel

void GtkShell::deliver(const std::shared_ptr<GtkShellWindow>& w, const std::string& message) {
  if (!w->alive() || !w->bridge()) return;
  const char* uri = webkit_web_view_get_uri(w->view());
  // The view may show another address by the time a message is ready; the message is then dropped
  // without notice.
  if (uri == nullptr || !page_origin_matches(uri)) return;
  const std::string script = detail::deliver_script(message);
  webkit_web_view_evaluate_javascript(w->view(), script.c_str(), static_cast<gssize>(script.size()),
                                      std::string(detail::kBridgeWorld).c_str(), nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::deliver_links(const std::shared_ptr<GtkShellWindow>& w, const std::string& message) {
  // Links that come before the page has a listener would be lost, so they are kept in order of
  // arrival.
  if (w->page_listens_for_links) return deliver(w, message);
  w->waiting_links.push_back(message);
}

void GtkShell::on_script_message(WebKitWebView* view, JSCValue* value) {
  auto w = find_by_view(view);
  if (!w || !w->bridge()) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !page_origin_matches(uri)) return;
  if (value == nullptr || jsc_value_is_string(value) == 0) return;
  gchar* raw = jsc_value_to_string(value);
  auto read = detail::read_page_message(raw);
  g_free(raw);
  // A command may answer after its window is gone; the weak pointer lets that reply be dropped and
  // keeps no window alive.
  std::weak_ptr<GtkShellWindow> weak = w;
  auto answer_to = [this, weak](std::string id) {
    return [this, weak, id = std::move(id)](CommandAnswer answer) {
      post_to_main([this, weak, id, answer = std::move(answer)] {
        if (auto win = weak.lock()) deliver(win, detail::answer_message(id, answer.ok, answer.body));
      });
    };
  };
  if (!read) {
    // A message that names its request is answered, so the page's call does not wait forever.
    if (read.error().id) answer_to(*read.error().id)({false, read.error().reason});
    return;
  }
  detail::PageMessage& message = *read;
  // Copied here because the invoke branch moves the message away.
  const std::string type = message.type;
  auto reply = answer_to(message.id);
  if (type == "invoke") return detail::invoke_command(builder_.command_handler(), *this, std::move(message), reply);
  if (type == "open") {
    if (!builder_.opener_enabled()) return reply({false, "opening addresses is not enabled"});
    if (!message.url) return reply({false, "invalid request: the url is not a text"});
    auto status = open_with_system(*message.url);
    return reply(status ? CommandAnswer{true, "null"} : CommandAnswer{false, status.error().text()});
  }
  if (type == "deep-links-ready") {
    // The flag is set before the queue is emptied, so later links go straight out. The waiting
    // ones are delivered ahead of this request's own reply.
    w->page_listens_for_links = true;
    std::vector<std::string> waiting;
    waiting.swap(w->waiting_links);
    for (const std::string& links : waiting) deliver(w, links);
    return reply({true, "null"});
  }
  if (type == "start-dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->widget()));
    int x = 0;
    int y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w->widget()), 1, x, y, GDK_CURRENT_TIME);
    return reply({true, "null"});
  }
  if (type == "toggle-maximize") {
    GtkWindow* window = GTK_WINDOW(w->widget());
    if (gtk_window_is_maximized(window) != 0) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return reply({true, "null"});
  }
  reply({false, "unknown request " + type});
}

Status GtkShell::emit_to_pages(const std::string* label, std::string_view event, std::string_view payload_json) {
  // The caller's views need not outlive this call, so the message and the label are copied before
  // the task is posted.
  std::string message = detail::event_message(event, payload_json);
  std::optional<std::string> target;
  if (label != nullptr) target = *label;
  const bool links = event == kDeepLinkEvent;
  post_to_main([this, message = std::move(message), target = std::move(target), links] {
    for (const auto& w : windows()) {
      auto gw = std::static_pointer_cast<GtkShellWindow>(w);
      if (target && gw->label() != *target) continue;
      // A window without a bridge gets no deep-links-ready message that would empty its queue, so
      // nothing is stored for it.
      if (links && gw->bridge()) {
        deliver_links(gw, message);
      } else {
        deliver(gw, message);
      }
    }
  });
  return {};
}

Status GtkShell::open_with_system_impl(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) == 0) {
    return std::unexpected(Error(take_error(error)));
  }
  return {};
}

}  // namespace mirl::shell::gtk
