/*
 * Does the checking part of App that does not depend on a platform: event names, JSON payloads,
 * addresses and the cache path are checked here, and the virtual emit_to_pages,
 * open_with_system_impl and environment do the rest. An event from emit goes first to the
 * in-process listeners and then to the pages, while emit_to reaches pages only. The listener table
 * is shared between threads under listeners_mutex_.
 */
#include "mirl/shell/app.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "text.hpp"

namespace mirl::shell {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
           return std::tolower(static_cast<unsigned char>(t)) == p;
         });
}

}  // namespace

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '/' || c == ':' ||
           c == '_';
  });
}

bool openable_with_system(std::string_view url) {
  static constexpr std::string_view kPrefixes[] = {"http://", "https://", "mailto:", "tel:"};
  if (std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    return false;
  }
  // Something must follow the prefix: "tel:1" passes, a bare "tel:" does not.
  return std::ranges::any_of(kPrefixes, [&](std::string_view p) {
    return starts_with_nocase(url, p) && url.size() > p.size();
  });
}

Status App::emit(std::string_view event, std::string_view payload_json) {
  if (!valid_event_name(event)) {
    return std::unexpected(Error("invalid event name " + std::string(event)));
  }
  if (!detail::valid_json(payload_json)) {
    return std::unexpected(Error("the payload of event " + std::string(event) + " is not JSON"));
  }
  // The matching listeners are copied under the lock and called after it is released, so a
  // callback may itself call listen, unlisten or emit without a deadlock. A listener removed in
  // the meantime can still receive this event; the shared pointer keeps it alive.
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::scoped_lock lock(listeners_mutex_);
    for (const auto& [id, listener] : listeners_) {
      if (listener->event == event) targets.push_back(listener);
    }
  }
  const Event delivered{std::string(event), std::string(payload_json)};
  for (const auto& listener : targets) listener->callback(delivered);
  return emit_to_pages(nullptr, event, payload_json);
}

Status App::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  if (!valid_event_name(event)) {
    return std::unexpected(Error("invalid event name " + std::string(event)));
  }
  if (!detail::valid_json(payload_json)) {
    return std::unexpected(Error("the payload of event " + std::string(event) + " is not JSON"));
  }
  // A null label means every page, as in emit. The pointer refers to this local and is valid only
  // during the call.
  const std::string target(label);
  return emit_to_pages(&target, event, payload_json);
}

ListenerId App::listen(std::string event, EventListener listener) {
  std::scoped_lock lock(listeners_mutex_);
  const ListenerId id = next_listener_++;
  listeners_.emplace(id, std::make_shared<Listener>(Listener{std::move(event), std::move(listener)}));
  return id;
}

void App::unlisten(ListenerId id) {
  std::scoped_lock lock(listeners_mutex_);
  listeners_.erase(id);
}

Result<std::filesystem::path> App::cache_dir() const {
  // The identifier becomes one path component, so a slash, "." or ".." is refused: it would lead
  // to another folder. With HOME=/home/u and identifier org.x the result is /home/u/.cache/org.x;
  // the folder is not created here.
  const std::string& identifier = info().identifier;
  if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." ||
      identifier == "..") {
    return std::unexpected(Error("the application has no usable bundle identifier"));
  }
  // Relative values of XDG_CACHE_HOME are invalid and ignored.
  if (auto xdg = environment("XDG_CACHE_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg) / identifier;
  }
  if (auto home = environment("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".cache" / identifier;
  }
  return std::unexpected(Error("no cache folder: neither XDG_CACHE_HOME nor HOME is set"));
}

Status App::open_with_system(std::string_view url) {
  if (!openable_with_system(url)) {
    return std::unexpected(Error("not allowed to open " + std::string(url) + " with the system"));
  }
  return open_with_system_impl(std::string(url));
}

std::optional<std::string> App::environment(const char* name) const {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

}  // namespace mirl::shell
