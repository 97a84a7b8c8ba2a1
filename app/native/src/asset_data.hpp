#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// The embedded asset table, generated at build time from the page build's output.
namespace mirl::app::detail {

struct CompressedAsset {
  const char* key;
  // A raw Brotli stream.
  const unsigned char* data;
  std::size_t size;
  // The SHA-256 sources of the document's inline scripts.
  const char* const* hashes;
  std::size_t hash_count;
};

// Constant-time lookup by URL path.
std::optional<CompressedAsset> find_compressed_asset(std::string_view key);
std::size_t compressed_asset_count();

}  // namespace mirl::app::detail
