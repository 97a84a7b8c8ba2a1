#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirl::shell {

// Sizes and positions in logical pixels (points).
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

// Identity of the application.
struct AppInfo {
  std::string name;
  std::string version;
  std::string description;
  std::vector<std::string> authors;
  // Reverse-domain identifier: the single-instance name and the per-application folders.
  std::string identifier;
};

// A window declared by the configuration; the shell creates it when the event loop is ready.
struct WindowConfig {
  std::string label;
  std::string title;
  // Path of the document in the asset table ("index.html").
  std::string content;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  // The page draws its own title bar under a transparent one, title text hidden.
  bool overlay_title_bar = false;
  bool hidden_title = false;
  bool centered = false;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  // Whether the web view may composite the page's layers with GL. Off, the page is painted in
  // software into shared images, whatever the machine's GL is.
  bool gl_compositing = true;
};

// The default window icon: raw RGBA pixels, row after row.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

// The page's files compiled into the executable.
struct AssetTable {
  // The decompressed bytes of the entry at `key` (a URL path such as "/index.html"), or none.
  std::function<std::optional<std::string>(std::string_view key)> lookup;
  // The SHA-256 sources ("'sha256-...'") the policy must admit for the document at `key`,
  // besides the shell's own scripts.
  std::function<std::vector<std::string>(std::string_view key)> csp_hashes;
};

// Which windows the page facilities and the program's commands are open to.
struct Capability {
  std::vector<std::string> windows;
};

// Everything the shell is built from; made once by the configuration and never changed.
struct Context {
  AppInfo info;
  std::vector<WindowConfig> windows;
  // The compiled-in content-security policy; the shell completes it for each HTML answer.
  std::string csp;
  // The URL scheme of deep links, without the colon ("kestrunemirl").
  std::string url_scheme;
  WindowIcon icon;
  AssetTable assets;
  Capability main_capability;
  // When set, windows load their content from this development server instead of the table.
  std::optional<std::string> dev_url;
};

// Looks up `path` in the table with the fallbacks of the page's origin: the empty path is
// "/index.html"; a missing key is tried with ".html" appended, then "/index.html" appended,
// then "/index.html" itself. Answers the key found and the bytes, or none.
struct Asset {
  std::string key;
  std::string bytes;
};
std::optional<Asset> find_asset(const AssetTable& table, std::string_view path);

// The media type of an answer, from its extension (and its first bytes when that says nothing).
std::string media_type(std::string_view key, std::string_view bytes);

}  // namespace mirl::shell
