#include "mirl/core/paths.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "file_io.hpp"
#include "mirl/io/fd.hpp"
#include "mirl/io/file.hpp"
#include "mirl/text/text.hpp"

namespace mirl::core {
namespace fs = std::filesystem;

std::string_view json_word(Format format) { return format == Format::Vst3 ? "vst3" : "au"; }

std::string_view extension(Format format) { return format == Format::Vst3 ? "vst3" : "component"; }

std::string_view folder_name(Format format) {
  return format == Format::Vst3 ? "VST3" : "Components";
}

std::string_view json_word(Scope scope) {
  switch (scope) {
    case Scope::User:
      return "user";
    case Scope::System:
      return "system";
    case Scope::Custom:
      return "custom";
  }
  return "user";
}

Location Location::under(Scope scope, const fs::path& root, bool legacy) {
  return {root / folder_name(Format::Vst3), root / folder_name(Format::Au), legacy, scope};
}

Location Location::vst3_only(Scope scope, const fs::path& folder) {
  return {folder, std::nullopt, false, scope};
}

namespace {

// A path's components: "/" for the root, then every name between separators. Empty
// names (doubled or trailing separators) and "." are dropped, except a "." that starts
// a relative path. ".." stays: it cannot be resolved without the file system.
std::vector<std::string_view> components(const std::string& text) {
  std::vector<std::string_view> out;
  std::string_view rest = text;
  if (rest.starts_with('/')) {
    out.emplace_back("/");
  } else if (rest == "." || rest.starts_with("./")) {
    out.emplace_back(".");
  }
  while (!rest.empty()) {
    const auto at = rest.find('/');
    const std::string_view name = rest.substr(0, at);
    if (!name.empty() && name != ".") out.push_back(name);
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  return out;
}

std::mutex& system_root_mutex() {
  static std::mutex m;
  return m;
}

std::optional<fs::path>& system_root_override() {
  static std::optional<fs::path> root;
  return root;
}

// The JSON writer recurses once per level, so a value nested deeper than this is not
// written back: such a settings file counts as malformed.
constexpr std::size_t kMaxSettingsNesting = 512;

// Whether no array or object of the JSON text lies deeper than kMaxSettingsNesting.
// Brackets inside strings do not count.
bool settings_nesting_ok(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxSettingsNesting) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

bool same_components(const fs::path& a, const fs::path& b) {
  return components(a.native()) == components(b.native());
}

bool Location::operator==(const Location& other) const {
  if (legacy != other.legacy || scope != other.scope) return false;
  if (!same_components(vst3, other.vst3)) return false;
  if (au.has_value() != other.au.has_value()) return false;
  return !au || same_components(*au, *other.au);
}

fs::path home_dir() {
  if (auto home = io::home_folder()) return std::move(*home);
  if (const char* profile = std::getenv("USERPROFILE")) return fs::path(profile);
  return fs::path(".");
}

void set_system_plugins_root_for_testing(std::optional<fs::path> root) {
  const std::scoped_lock lock(system_root_mutex());
  system_root_override() = std::move(root);
}

fs::path plugins_root(Scope scope) {
  if (scope == Scope::System) {
    const std::scoped_lock lock(system_root_mutex());
    return system_root_override().value_or(fs::path("/Library/Audio/Plug-Ins"));
  }
  return home_dir() / "Library/Audio/Plug-Ins";
}

fs::path kestrune_support_dir() {
  return home_dir() / "Library/Application Support/Kestrune Audio";
}

fs::path app_support_dir() { return kestrune_support_dir() / "Mirl"; }

fs::path settings_file() { return app_support_dir() / "settings.json"; }

fs::path probe_file(const fs::path& folder) {
  return folder / (".kestrune-mirl-probe-" + std::to_string(::getpid()));
}

Location install_target() { return Location::under(Scope::User, plugins_root(Scope::User), false); }

std::array<Location, 2> scan_locations() {
  return {Location::under(Scope::User, plugins_root(Scope::User), false),
          Location::under(Scope::System, plugins_root(Scope::System), true)};
}

std::string settings_with_vst3_dir(const std::optional<std::string>& current,
                                  const std::optional<fs::path>& folder) {
  using nlohmann::json;
  json value = json::object();
  // The JSON reader takes a NUL byte for the end of the text; JSON has no raw NUL, so such
  // a file is malformed, whatever comes before it.
  if (current && mirl::text::is_valid_utf8(*current) &&
      current->find('\0') == std::string::npos && settings_nesting_ok(*current)) {
    // Parsing without exceptions: a malformed file gives a "discarded" value.
    json parsed = json::parse(*current, nullptr, false);
    if (!parsed.is_discarded()) value = std::move(parsed);
  }
  if (folder) {
    if (!value.is_object()) value = json::object();
    value["vst3_dir"] = mirl::text::utf8_lossy(folder->native());
  } else if (value.is_object()) {
    value.erase("vst3_dir");
  }
  // Keys of nlohmann::json sort by std::string's order, which is byte order; dump(2)
  // writes "{}" and "[]" for empty containers and no final newline.
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

Result<void> set_custom_vst3_dir(const std::optional<fs::path>& folder) {
  const fs::path file = settings_file();
  std::optional<std::string> current;
  if (auto text = detail::read_whole_file(file)) current = std::move(*text);
  const std::string out = settings_with_vst3_dir(current, folder);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(Error::io(ec));
  return detail::write_whole_file(file, out);
}

bool writable(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return false;
  const fs::path probe = probe_file(folder);
  if (!io::open_fd(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644).valid()) return false;
  ::unlink(probe.c_str());
  return true;
}

}  // namespace mirl::core
