/*
 * Turns the JSON text of an update feed into a Feed value and picks from it the download that
 * suits one system. Feed::parse checks the form once and fills either platforms or single;
 * artifact_for then reads whichever was filled, so a lookup never deals with JSON. A malformed
 * body or a failed lookup comes back as an Error value.
 */
#include "mirl/updater/feed.hpp"

#include <nlohmann/json.hpp>

namespace mirl::updater {
namespace {

Error feed_error(std::string text) { return {Error::Kind::Feed, std::move(text)}; }

// Both texts are needed, because a download without its signature could not be verified. Unknown
// extra fields are ignored.
std::optional<Artifact> read_artifact(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto url = entry.find("url");
  const auto signature = entry.find("signature");
  if (url == entry.end() || !url->is_string() || signature == entry.end() ||
      !signature->is_string()) {
    return std::nullopt;
  }
  return Artifact{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace

Result<Feed> Feed::parse(std::string_view body) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(
        feed_error(std::string("The update feed is not valid JSON: ") + e.what()));
  }
  if (!json.is_object()) {
    return std::unexpected(feed_error("The update feed is not a JSON object"));
  }
  const auto version = json.find("version");
  if (version == json.end() || !version->is_string()) {
    return std::unexpected(feed_error("The update feed has no `version` text"));
  }
  auto semver = SemVer::parse(version->get_ref<const std::string&>());
  if (!semver) {
    return std::unexpected(feed_error("The update feed's `version` is not a semantic version: " +
                                      version->get<std::string>()));
  }
  Feed feed{std::move(*semver), version->get<std::string>(), {}, {}};
  if (const auto platforms = json.find("platforms"); platforms != json.end()) {
    if (!platforms->is_object()) {
      return std::unexpected(feed_error("The update feed's `platforms` is not a JSON object"));
    }
    for (const auto& [key, entry] : platforms->items()) {
      // An incomplete entry is left out instead of failing the feed, so a fault in one platform's
      // entry does not stop the others.
      if (auto artifact = read_artifact(entry)) feed.platforms.emplace(key, std::move(*artifact));
    }
  } else {
    // Reached only when `platforms` is absent. An empty `platforms` object is accepted above and
    // makes every later lookup fail with PlatformMissing.
    feed.single = read_artifact(json);
    if (!feed.single) {
      return std::unexpected(
          feed_error("The update feed has neither `platforms` nor `url` and `signature`"));
    }
  }
  return feed;
}

Result<Artifact> Feed::artifact_for(const std::vector<std::string>& keys) const {
  // The keys are not compared here: a single-platform feed does not say which system it serves.
  if (single) return *single;
  for (const auto& key : keys) {
    if (const auto found = platforms.find(key); found != platforms.end()) return found->second;
  }
  // The keys "linux-x86_64-app" and "linux-x86_64" are listed as ["linux-x86_64-app",
  // "linux-x86_64"].
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    list += (i == 0 ? "\"" : ", \"") + keys[i] + "\"";
  }
  list += "]";
  return std::unexpected(
      Error{Error::Kind::PlatformMissing, "None of the fallback platforms `" + list +
                                              "` were found in the response `platforms` object"});
}

}  // namespace mirl::updater
