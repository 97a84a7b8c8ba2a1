#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/updater/error.hpp"
#include "mirl/updater/version.hpp"

// The update feed: a JSON object with `version`, optional `notes` and `pub_date` (not
// used), and either `platforms` (platform key -> {url, signature}) or `url` and
// `signature` at the top level for a feed that serves one platform.

namespace mirl::updater {

struct Artifact {
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
};

struct Feed {
  SemVer version;
  std::string version_text;  // `version` as the feed wrote it
  // Only the entries that hold both `url` and `signature` as texts.
  std::map<std::string, Artifact, std::less<>> platforms;
  // The top-level `url` and `signature`, when the feed has no `platforms`.
  std::optional<Artifact> single;

  // Reads a feed body. Error kind Feed: the JSON reader's text, or the form's fault.
  static Result<Feed> parse(std::string_view body);

  // The artifact of the first key that has one (a single-platform feed answers its own);
  // otherwise a PlatformMissing error listing the keys tried.
  Result<Artifact> artifact_for(const std::vector<std::string>& keys) const;
};

}  // namespace mirl::updater
