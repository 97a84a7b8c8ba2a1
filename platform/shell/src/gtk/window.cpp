/*
 * Builds the shell's windows, each a GTK window around one WebKit view, and turns their signals
 * into window events. build_window() does the part common to both kinds: build_main_window() adds
 * the page's scripts and message handler when the window has the bridge, while create_window()
 * gives a remote window its own context or ties a pop-up to its opener's view. The signal handlers
 * reach the shell and the window through a WindowLink stored on the widget. Windows stay listed in
 * windows_, under mutex_, until window_destroyed() takes them out.
 */
#include "internal.hpp"
#include "mirl/shell/gtk_testing.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

namespace mirl::shell {

namespace gtk_testing {
namespace {

// Guards trust, which tests set and clear while accept_trusted_certificate() may be reading it.
std::mutex trust_mutex;
// Empty unless a ScopedRemoteTrust is alive, and then no extra certificate is accepted.
std::optional<RemoteTrust> trust;

}  // namespace

// There is one slot: a second object replaces the value of the first, and either destructor
// empties it without restoring anything. Scopes must therefore not overlap.
ScopedRemoteTrust::ScopedRemoteTrust(RemoteTrust value) {
  std::scoped_lock lock(trust_mutex);
  trust = std::move(value);
}

ScopedRemoteTrust::~ScopedRemoteTrust() {
  std::scoped_lock lock(trust_mutex);
  trust.reset();
}

}  // namespace gtk_testing

namespace gtk {

namespace {

// Gives a script's text as a Content-Security-Policy hash source. The digest of 32 bytes becomes
// 44 base64 characters, so the result is 53 characters long with its prefix and quotes. The text
// must be byte for byte what is injected, or the hash does not match.
std::string sha256_source(std::string_view text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  // Goes in as the size of the buffer and comes back as the number of bytes written.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string out = "'sha256-" + std::string(encoded) + "'";
  g_free(encoded);
  return out;
}

// The web-view configuration of a window made at run time: a context of its own with its own
// (ephemeral) web-site data, without the page's scheme, scripts or message handlers, and
// without automation. Certificates are checked as the system's trust store says, except for
// the one a test accepts through gtk_testing::ScopedRemoteTrust.
// Its pages may not download either.
Result<WebKitWebContext*> remote_context() {
  // The caller owns the returned context. The context holds its own reference to the data manager,
  // so the local one is dropped at once.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  refuse_downloads(context);
  if (auto trusted = accept_trusted_certificate(context, false); !trusted) {
    g_object_unref(context);
    return std::unexpected(trusted.error());
  }
  return context;
}

}  // namespace

// Lets the context accept the test certificate for the listed hosts: page_hosts when `page` is
// true, otherwise hosts. With no trust set or an empty list it succeeds without touching the
// context or reading the file. The lock is held to the end because `hosts` refers into the shared
// value.
Result<void> accept_trusted_certificate(WebKitWebContext* context, bool page) {
  std::scoped_lock lock(gtk_testing::trust_mutex);
  if (!gtk_testing::trust) return {};
  const std::vector<std::string>& hosts = page ? gtk_testing::trust->page_hosts : gtk_testing::trust->hosts;
  if (hosts.empty()) return {};
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(gtk_testing::trust->certificate.c_str(), &error);
  if (certificate == nullptr) return std::unexpected(Error("the test certificate cannot be read: " + take_error(error)));
  for (const std::string& host : hosts) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  }
  g_object_unref(certificate);
  return {};
}

// No page of ours asks for a download, and remote pages may not write into the user's folders:
// every download is stopped before it has a destination.
void refuse_downloads(WebKitWebContext* context) {
  // Cancelling at the start is backed by a second handler: should WebKit still ask for a
  // destination, it cancels again and returns TRUE, which keeps the default handler from choosing
  // one.
  g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     g_signal_connect(download, "decide-destination",
                                      G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) -> gboolean {
                                        webkit_download_cancel(d);
                                        return TRUE;
                                      }),
                                      nullptr);
                     webkit_download_cancel(download);
                   }),
                   nullptr);
}

extern "C" {
// Declared ahead because build_window() and create_window() connect these before their
// definitions.
static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
static void on_destroy(GtkWidget*, gpointer data);
static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);
static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data);
static GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
static void on_view_close(WebKitWebView*, gpointer data);
static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
static void on_ready_to_show(WebKitWebView* view, gpointer data);
static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
}

// What the signal handlers get as data. The window is held weakly, so a signal does not keep it
// alive, and a handler that fires after it has gone finds lock() empty and does nothing.
struct WindowLink {
  GtkShell* shell;
  std::weak_ptr<GtkShellWindow> window;
};

// Makes the window, puts the view in it, connects the handlers and adds it to windows_. Nothing is
// loaded and the window stays hidden: size, first page and showing are left to the caller, which
// can install its hooks before any navigation starts.
std::shared_ptr<GtkShellWindow> GtkShell::build_window(const std::string& label, const std::string& title,
                                                       WebKitWebView* view, bool bridge) {
  auto w = std::make_shared<GtkShellWindow>(*this, label);
  GtkWidget* widget = gtk_application_window_new(application_);
  gtk_window_set_title(GTK_WINDOW(widget), title.c_str());
  // The label names the window to the system too (WM_WINDOW_ROLE).
  gtk_window_set_role(GTK_WINDOW(widget), label.c_str());
  // The container takes over the new view's floating reference. Only the view is shown on the next
  // line, so that it appears along with the window later.
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  // Comes before the handlers are connected, since they rely on view(), widget() and bridge().
  w->attach(widget, view, bridge);
  auto* link = new WindowLink{this, w};
  // The widget owns the link and frees it when it is finalized. The view's handlers use the same
  // pointer though the view can live longer, so window_destroyed() disconnects them.
  g_object_set_data_full(G_OBJECT(widget), "mirl-link", link, [](gpointer p) { delete static_cast<WindowLink*>(p); });
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), link);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), link);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_state), link);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), link);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), link);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), link);
  g_signal_connect(view, "create", G_CALLBACK(on_create_view), link);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), link);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), link);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), link);
  // The application menu's Close (Ctrl+W): a close request, as from the window's close button.
  GSimpleAction* close_action = g_simple_action_new("close", nullptr);
  // Tied to the widget: the connection ends when the widget goes, even if something still holds
  // the action.
  g_signal_connect_object(close_action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer window) {
                            gtk_window_close(GTK_WINDOW(window));
                          }),
                          widget, static_cast<GConnectFlags>(0));
  g_action_map_add_action(G_ACTION_MAP(widget), G_ACTION(close_action));
  g_object_unref(close_action);
  {
    std::scoped_lock lock(mutex_);
    windows_.push_back(w);
  }
  return w;
}

// Builds a window on the shared web_context_, the one with the page's scheme. The bridge is given
// only if the label is among the main capability's windows; without it no script is injected, no
// message handler is registered, and serve() refuses the page's files. Scripts, handlers and
// hashes are all in place before the page is loaded near the end.
std::shared_ptr<GtkShellWindow> GtkShell::build_main_window(const WindowConfig& config) {
  const bool bridge = std::ranges::find(context_.main_capability.windows, config.label) !=
                      context_.main_capability.windows.end();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (bridge) {
    detail::BridgeInfo info{context_.info.name, context_.info.version, context_.info.identifier,
                            startup_deep_links(), builder_.opener_enabled() && builder_.opener_page_script()};
    const std::string page = detail::page_script(info);
    const std::string channel = detail::channel_script(page_origin_);
    // serve() puts these into the policy of HTML documents, so they must be set before the first
    // load and must be taken from the same strings that are injected below.
    shell_hashes_ = {sha256_source(page), sha256_source(channel)};
    // This script runs in the page's own world, while the channel script runs in kBridgeWorld. The
    // message handler is registered for that world alone, so the page's scripts do not see it and
    // messages have to pass through the channel script. Both go into the top frame only, before
    // the document's own scripts.
    WebKitUserScript* page_script = webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    WebKitUserScript* channel_script = webkit_user_script_new_for_world(
        channel.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        std::string(detail::kBridgeWorld).c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page_script);
    webkit_user_content_manager_add_script(content, channel_script);
    // The content manager holds its own references to the scripts.
    webkit_user_script_unref(page_script);
    webkit_user_script_unref(channel_script);
    webkit_user_content_manager_register_script_message_handler_in_world(
        content, std::string(detail::kMessageHandler).c_str(), std::string(detail::kBridgeWorld).c_str());
  }
  // The settings are the view's from the start: the page never begins in another drawing mode.
  WebKitSettings* settings = webkit_settings_new();
  if (!config.gl_compositing) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "settings", settings, "user-content-manager", content,
                                            "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  auto w = build_window(config.label, config.title, view, bridge);
  if (bridge) {
    // The part after "::" is the signal's detail, so only messages for this handler arrive. The
    // link hangs on the widget, hence the connection after build_window(); no message is lost, as
    // no page is loaded yet.
    const std::string signal = "script-message-received::" + std::string(detail::kMessageHandler);
    g_signal_connect(content, signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer link) {
                       auto* l = static_cast<WindowLink*>(link);
                       if (auto win = l->window.lock()) {
                         l->shell->on_script_message(win->view(), webkit_javascript_result_get_js_value(result));
                       }
                     }),
                     g_object_get_data(G_OBJECT(w->widget()), "mirl-link"));
  }
  g_object_unref(content);
  GtkWindow* window = GTK_WINDOW(w->widget());
  gtk_window_set_default_size(window, static_cast<int>(config.inner_size.width),
                              static_cast<int>(config.inner_size.height));
  // Only the limits named in the mask count. With a minimum of 400 by 300 and no maximum, the mask
  // holds just the minimum bit and the zeros left in max_width and max_height are ignored.
  GdkGeometry hints{};
  int mask = 0;
  if (config.min_inner_size) {
    hints.min_width = static_cast<int>(config.min_inner_size->width);
    hints.min_height = static_cast<int>(config.min_inner_size->height);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_inner_size) {
    hints.max_width = static_cast<int>(config.max_inner_size->width);
    hints.max_height = static_cast<int>(config.max_inner_size->height);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  if (config.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // The pixels are used only if they fill the image exactly: 32 by 32 needs 4096 bytes, in rows of
  // 128. Widening to size_t first keeps a large product from wrapping. With any other size the
  // window gets no icon of its own.
  if (context_.icon.width > 0 && context_.icon.rgba.size() == std::size_t{context_.icon.width} * context_.icon.height * 4) {
    GBytes* bytes = g_bytes_new(context_.icon.rgba.data(), context_.icon.rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(context_.icon.width),
                                                static_cast<int>(context_.icon.height),
                                                static_cast<int>(context_.icon.width * 4));
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }
  // Also done for a window that starts hidden, so its page is already running when it is shown.
  webkit_web_view_load_uri(view, page_url(config).c_str());
  if (config.visible) {
    gtk_widget_show(w->widget());
    if (config.focused) gtk_window_present(window);
  }
  return w;
}

// Builds a window without the bridge. With no opener it gets a fresh context, loads spec.url and
// is shown. With an opener it becomes a pop-up: its view is related to the opener's, and
// on_ready_to_show() shows it later. Returns an error for an empty or used label, a shell that is
// not running, or a context that cannot be set up.
Result<std::shared_ptr<Window>> GtkShell::create_window(WindowSpec spec) {
  if (spec.label.empty()) return std::unexpected(Error("a window needs a label"));
  // A pop-up is made while the opener's "create" signal waits for its view, and that signal runs
  // on the main thread. A call from elsewhere is refused, not moved over.
  if (spec.opener != nullptr && !on_main_thread()) {
    return std::unexpected(Error("a pop-up window must be built on the main thread"));
  }
  auto build = [this](WindowSpec& s) -> Result<std::shared_ptr<Window>> {
    if (find(s.label)) return std::unexpected(Error("a window labelled " + s.label + " already exists"));
    if (web_context_ == nullptr) return std::unexpected(Error("the shell is not running"));
    WebKitWebView* view = nullptr;
    if (s.opener != nullptr) {
      // A pop-up shares its opener's configuration, as the page that opens it expects.
      auto opener = std::static_pointer_cast<WebKitWebView>(s.opener->native);
      // WebKit accepts a view from the "create" signal only if it is related to the one that
      // asked.
      view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener.get(), nullptr));
    } else {
      // Never the main window's context: nothing of the page's is within reach.
      auto context = remote_context();
      if (!context) return std::unexpected(context.error());
      view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *context, nullptr));
      // Released with the view, which needs its context until it is gone.
      g_object_set_data_full(G_OBJECT(view), "mirl-web-context", *context, g_object_unref);
    }
    auto w = build_window(s.label, s.title, view, false);
    // Installed before the load below, so the filter sees the very first address as well.
    w->navigation_filter = std::move(s.navigation_filter);
    w->new_window_hook = std::move(s.new_window_hook);
    if (s.event_hook) w->on_event(std::move(s.event_hook));
    GtkWindow* window = GTK_WINDOW(w->widget());
    if (s.inner_size) {
      gtk_window_set_default_size(window, static_cast<int>(s.inner_size->width), static_cast<int>(s.inner_size->height));
    }
    if (s.min_inner_size) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(s.min_inner_size->width);
      hints.min_height = static_cast<int>(s.min_inner_size->height);
      gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window, s.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window, s.decorated ? TRUE : FALSE);
    // An explicit position wins; centring applies only without one.
    if (s.position) {
      gtk_window_move(window, static_cast<int>(s.position->x), static_cast<int>(s.position->y));
    } else if (s.centered) {
      gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    if (s.opener != nullptr) {
      // The requested page loads into the view; it is shown when the page asks for it.
      w->popup = true;
      g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show),
                       g_object_get_data(G_OBJECT(w->widget()), "mirl-link"));
    } else {
      webkit_web_view_load_uri(view, s.url.c_str());
      gtk_widget_show(w->widget());
      if (s.focused) {
        gtk_window_present(window);
        gtk_widget_grab_focus(GTK_WIDGET(view));
      }
    }
    return std::static_pointer_cast<Window>(w);
  };
  // The spec is moved into the closure, which is mutable so that build() can move the hooks out of
  // it.
  return call_on_main<Result<std::shared_ptr<Window>>>([build, spec = std::move(spec)]() mutable { return build(spec); });
}

// Asks the opener's hook for a window and passes it on only if create_window() built it as a
// pop-up. Without a hook, or when the hook returns nothing or an ordinary window, the result is
// null and WebKit opens nothing.
std::shared_ptr<GtkShellWindow> GtkShell::on_create(GtkShellWindow& opener, WebKitNavigationAction* action) {
  if (!opener.new_window_hook) return nullptr;
  NewWindowRequest request;
  request.url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  request.opener_label = opener.label();
  // Holds a reference to the opener's view for as long as the request or a copy of the pointer
  // lives; create_window() casts it back to a WebKitWebView.
  request.native = std::shared_ptr<void>(g_object_ref(opener.view()), g_object_unref);
  auto w = opener.new_window_hook(*this, request);
  if (!w) return nullptr;
  auto built = std::dynamic_pointer_cast<GtkShellWindow>(w);
  if (!built || !built->popup) return nullptr;
  return built;
}

// Takes the window out of windows_ and reports Destroyed. `gone` keeps it alive through the event
// after the list has let go. The lock ends before the event is sent, so a handler may use the
// shell's windows. A second call for the same window finds nothing and returns.
void GtkShell::window_destroyed(GtkShellWindow* raw) {
  std::shared_ptr<GtkShellWindow> gone;
  {
    std::scoped_lock lock(mutex_);
    auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w.get() == raw; });
    if (it == windows_.end()) return;
    gone = *it;
    windows_.erase(it);
  }
  // Handlers go before the widgets do, so nothing calls back into a window being torn down.
  if (gone->view() != nullptr) g_signal_handlers_disconnect_matched(gone->view(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                                                    nullptr, g_object_get_data(G_OBJECT(gone->widget()), "mirl-link"));
  gone->mark_gone();
  WindowEvent event(WindowEventKind::Destroyed);
  window_event(gone, event);
}

extern "C" {

// TRUE stops GTK from closing the window; FALSE lets it go on and destroy the widget, which leads
// to on_destroy() and window_destroyed(). FALSE is also the answer once the window has gone.
static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  auto w = link->window.lock();
  if (!w) return FALSE;
  WindowEvent event(WindowEventKind::CloseRequested);
  link->shell->window_event(w, event);
  return event.close_prevented() ? TRUE : FALSE;
}

static void on_destroy(GtkWidget*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  if (auto w = link->window.lock()) link->shell->window_destroyed(w.get());
}

// Copies the state from GTK into the window. Returning FALSE, as the focus handlers do too, leaves
// the signal to GTK's own handling.
static gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  if (auto w = link->window.lock()) {
    w->set_minimized_state((event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    w->set_visible_state(gtk_widget_get_visible(widget) != 0);
  }
  return FALSE;
}

static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  if (auto w = link->window.lock()) {
    w->set_visible_state(gtk_widget_get_visible(widget) != 0);
    WindowEvent event(WindowEventKind::Focused);
    link->shell->window_event(w, event);
  }
  return FALSE;
}

static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  if (auto w = link->window.lock()) {
    WindowEvent event(WindowEventKind::Unfocused);
    link->shell->window_event(w, event);
  }
  return FALSE;
}

// TRUE means the decision was made here, FALSE leaves it to WebKit. A window with the bridge
// refuses new windows and addresses off the page's origin. In other windows the filter, if set,
// judges navigations, while a new-window request passes on to on_create_view().
static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  auto w = link->window.lock();
  if (!w) return FALSE;
  // Leaves before the cast below, which is valid only for navigation and new-window decisions.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (w->bridge()) {
    // The page's window stays on the page's origin and opens no windows of its own.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !link->shell->page_origin_matches(url)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && w->navigation_filter && !w->navigation_filter(url)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Null tells WebKit to open nothing. Otherwise it loads the requested page into the returned view
// by itself, so neither this nor create_window() loads it.
static GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  auto w = link->window.lock();
  if (!w || w->bridge()) return nullptr;
  auto popup = link->shell->on_create(*w, action);
  return popup ? GTK_WIDGET(popup->view()) : nullptr;
}

// window.close() from a page: a close request, as from the window's close button. The page's
// own window is only ever hidden, so the tray, a second start and deep links can show it.
static void on_view_close(WebKitWebView*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  auto w = link->window.lock();
  // The page can ask to close while its window is already being torn down; a window no longer
  // alive gets no further event.
  if (!w || !w->alive()) return;
  WindowEvent event(WindowEventKind::CloseRequested);
  link->shell->window_event(w, event);
  if (event.close_prevented()) return;
  if (w->bridge()) {
    gtk_widget_hide(w->widget());
  } else {
    // Raises "destroy", which runs window_destroyed() before this returns; the local `w` keeps the
    // window object valid meanwhile.
    gtk_widget_destroy(w->widget());
  }
}

// The page's web process died (crash, out of memory, killed): the page loads again.
static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  auto w = link->window.lock();
  // Only a window with the bridge reloads; a remote page stays as it is. A process ended through
  // WebKit's own call was stopped on purpose and is not brought back.
  if (!w || !w->alive() || !w->bridge() || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  webkit_web_view_reload(view);
}

// A new page (a reload too) listens for deep links only once it says so.
static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // The later stages of a load are skipped, as clearing the flag there could undo what the new
  // page has already set.
  if (event != WEBKIT_LOAD_STARTED) return;
  auto* link = static_cast<WindowLink*>(data);
  if (auto w = link->window.lock()) w->page_listens_for_links = false;
}

static void on_ready_to_show(WebKitWebView* view, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  auto w = link->window.lock();
  if (!w) return;
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  GtkWindow* window = GTK_WINDOW(w->widget());
  // Zero means the page gave no value. A width of 500 with a height of 0 keeps the default size,
  // and a position of 0, 0 leaves the placing to the window manager. Both are applied before the
  // window is shown, so it does not jump.
  if (geometry.width > 0 && geometry.height > 0) gtk_window_resize(window, geometry.width, geometry.height);
  if (geometry.x != 0 || geometry.y != 0) gtk_window_move(window, geometry.x, geometry.y);
  gtk_widget_show(w->widget());
  gtk_window_present(window);
}

}  // extern "C"

}  // namespace gtk
}  // namespace mirl::shell
