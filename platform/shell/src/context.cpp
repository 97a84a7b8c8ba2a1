/*
 * Turns a request path into one of the page's stored files and finds the media type for it.
 * find_asset returns the key that matched, not the path asked for, so that media_type can judge by
 * the real file name.
 */
#include "mirl/shell/context.hpp"

#include <array>
#include <utility>

namespace mirl::shell {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

}  // namespace

std::optional<Asset> find_asset(const AssetTable& table, std::string_view path) {
  if (!table.lookup) return std::nullopt;
  std::string key(path);
  if (key.empty() || key == "/") key = "/index.html";
  if (key.front() != '/') key.insert(0, 1, '/');
  std::string base = key;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // For "/docs/" the keys tried are "/docs/", "/docs.html", "/docs/index.html" and "/index.html".
  // The last one makes an unknown path load the start page.
  const std::array<std::string, 4> candidates{key, base + ".html", base + "/index.html",
                                              std::string("/index.html")};
  for (const std::string& candidate : candidates) {
    if (auto bytes = table.lookup(candidate)) return Asset{candidate, std::move(*bytes)};
  }
  return std::nullopt;
}

std::string media_type(std::string_view key, std::string_view bytes) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kByExtension{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  // Suffixes are compared with case, so "/a.PNG" matches none here and is judged by its first
  // bytes.
  for (const auto& [extension, type] : kByExtension) {
    if (ends_with(key, extension)) return std::string(type);
  }
  if (bytes.starts_with("\x89PNG")) return "image/png";
  if (bytes.starts_with("<!DOCTYPE html") || bytes.starts_with("<!doctype html") ||
      bytes.starts_with("<html")) {
    return "text/html";
  }
  return "application/octet-stream";
}

}  // namespace mirl::shell
