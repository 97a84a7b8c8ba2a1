#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mirl/shell/context.hpp"
#include "mirl/shell/error.hpp"

namespace mirl::shell {

class App;
class Window;

enum class WindowEventKind : std::uint8_t {
  CloseRequested,  // the user (or close()) asks to close; a hook may prevent it
  Destroyed,       // the window is gone
  Focused,
  Unfocused,
  Moved,
  Resized,
};

// One event of one window, handed to the window-event hooks on the main thread.
class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}

  WindowEventKind kind() const noexcept { return kind_; }
  // For CloseRequested: keep the window (the shell's default is to destroy it).
  void prevent_close() noexcept { close_prevented_ = true; }
  bool close_prevented() const noexcept { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

using WindowEventHook = std::function<void(Window& window, WindowEvent& event)>;

// A window of the shell. Requests may be made from any thread: they are posted to the event
// loop and carried out there in the order of posting (a request made on the main thread is
// carried out at once). A request on a window that is gone fails.
class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window() = default;

  virtual const std::string& label() const noexcept = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  // A close request: the window-event hooks see CloseRequested and may keep the window.
  virtual Status close() = 0;
  // Destroys the window without a close request.
  virtual Status destroy() = 0;
  virtual Status set_title(std::string title) = 0;

  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;

  // Adds a hook for this window's events only (besides the shell's window-event hook).
  virtual void on_event(WindowEventHook hook) = 0;
};

// A page's request to open a new window (window.open, a link with target "_blank").
struct NewWindowRequest {
  std::string url;
  std::optional<LogicalPosition> position;
  std::optional<LogicalSize> size;
  std::string opener_label;
  // The shell's own handle of the opening web view; a window built with this request as its
  // opener shares the opener's web-view configuration and receives the requested page.
  std::shared_ptr<void> native;
};

// Decides whether a window may load `url` (true: allow). Called on the main thread for every
// navigation of the window's top frame.
using NavigationFilter = std::function<bool(const std::string& url)>;
// Answers a new-window request with a window built for it, or nullptr to refuse it.
using NewWindowHook = std::function<std::shared_ptr<Window>(App& app, const NewWindowRequest& request)>;

// A window created at run time. It shows a remote page and has no access to the page
// facilities or the program's commands: its web view has a configuration of its own (its own
// web-site data, no page scheme, no scripts or message handlers of the shell), shared with
// nothing but its pop-ups, which are related views of their opener.
struct WindowSpec {
  std::string label;
  std::string title;
  // The address to load; ignored when `opener` is given (the page of the request loads).
  std::string url;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalPosition> position;
  bool centered = false;
  bool focused = true;
  bool resizable = true;
  bool decorated = true;
  NavigationFilter navigation_filter;
  NewWindowHook new_window_hook;
  // For a pop-up: the request that opens it. Only valid while its new-window hook runs.
  const NewWindowRequest* opener = nullptr;
  // This window's own event hook (as Window::on_event), in place before the window is shown,
  // so no event of the window goes by unseen (a close by the user right after it appeared).
  WindowEventHook event_hook;
};

}  // namespace mirl::shell
