#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/shell/context.hpp"
#include "mirl/shell/error.hpp"
#include "mirl/shell/tray.hpp"
#include "mirl/shell/window.hpp"

namespace mirl::shell {

// The event that carries deep links arriving while the application runs; its payload is the
// JSON list of the addresses.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// An event as native listeners see it.
struct Event {
  std::string name;
  // JSON text.
  std::string payload;
  bool operator==(const Event&) const = default;
};

using EventListener = std::function<void(const Event& event)>;
using ListenerId = std::uint64_t;

enum class RunEventKind : std::uint8_t {
  Ready,          // the event loop runs; configured windows exist, setup has run
  Reopen,         // the application was activated again (Dock icon on macOS)
  ExitRequested,  // the loop is about to end
  Exit,           // the loop has ended
};

struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  int exit_code = 0;
};

struct FolderPickOptions {
  std::string title;
  std::optional<std::filesystem::path> start_folder;
  // The window the dialog belongs to.
  std::string parent_label = "main";
};

// The chosen folder, none when the user cancelled, or Error(kChannelClosed) when the dialog
// went away without an answer.
using FolderPickResult = Result<std::optional<std::filesystem::path>>;
using FolderPickCallback = std::function<void(FolderPickResult result)>;

// The application handle: what hooks and commands reach of the shell. Every member may be
// called from any thread unless its comment says otherwise; hooks run on the main thread.
class App {
 public:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  virtual ~App() = default;

  virtual const AppInfo& info() const noexcept = 0;

  // The window of that label (compared exactly), or nullptr.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  // Builds a window showing a remote page. Fails when the label is taken or empty, or the
  // system refuses the window. Must be called on the main thread when `spec.opener` is set.
  virtual Result<std::shared_ptr<Window>> create_window(WindowSpec spec) = 0;

  // Emits an event to every listener: the native ones (on the calling thread) and the pages
  // of the windows that have the bridge. Fails on an empty or malformed name or a payload
  // that is not JSON. Events emitted from one thread arrive in order.
  Status emit(std::string_view event, std::string_view payload_json);
  // Emits to the page of one window only (native listeners are not called).
  Status emit_to(std::string_view label, std::string_view event, std::string_view payload_json);
  ListenerId listen(std::string event, EventListener listener);
  void unlisten(ListenerId id);

  // The deep links the application was started with, or none.
  virtual std::optional<std::vector<std::string>> startup_deep_links() const = 0;

  // $XDG_CACHE_HOME (else ~/.cache) followed by the bundle identifier. Not created.
  Result<std::filesystem::path> cache_dir() const;

  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
  // Ends the event loop and starts the executable again.
  virtual void restart() = 0;

  // Opens the folder picker; `done` is called exactly once, on the main thread.
  virtual void pick_folder(FolderPickOptions options, FolderPickCallback done) = 0;

  // Opens an address with the system's default application. Only "http://", "https://",
  // "mailto:" and "tel:" addresses (scheme in any letter case); others fail.
  Status open_with_system(std::string_view url);

  // Builds the tray icon. Fails when the id is empty or taken, the image does not decode or
  // the system has no status area.
  virtual Result<std::shared_ptr<Tray>> create_tray(TraySpec spec) = 0;
  virtual std::shared_ptr<Tray> tray(std::string_view id) = 0;

  // Runs `task` on the main thread, after the tasks posted before it.
  virtual void post(std::function<void()> task) = 0;

 protected:
  virtual Status emit_to_pages(const std::string* label, std::string_view event,
                               std::string_view payload_json) = 0;
  virtual Status open_with_system_impl(const std::string& url) = 0;
  // The environment the cache folder is read from; tests replace it.
  virtual std::optional<std::string> environment(const char* name) const;

 private:
  struct Listener {
    std::string event;
    EventListener callback;
  };
  std::mutex listeners_mutex_;
  std::map<ListenerId, std::shared_ptr<Listener>> listeners_;
  ListenerId next_listener_ = 1;
};

// Event names: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);
// Whether open_with_system accepts the address.
bool openable_with_system(std::string_view url);

}  // namespace mirl::shell
