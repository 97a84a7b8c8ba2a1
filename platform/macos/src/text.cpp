/*
 * Turns paths into valid UTF-8 text and escapes text for AppleScript string literals.
 */
#include <string>

#include "mirl/macos/system.hpp"

namespace mirl::macos {

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// Backslashes are doubled first; otherwise those added before quotes would be doubled too.
std::string applescript_escape(std::string_view text) {
  std::string doubled;
  for (const char c : text) {
    doubled += c;
    if (c == '\\') {
      doubled += '\\';
    }
  }
  std::string escaped;
  for (const char c : doubled) {
    if (c == '"') {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

}  // namespace mirl::macos
