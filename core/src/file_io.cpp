/*
 * Wraps the io layer's file calls so that their failures reach callers as Io errors in a Result.
 */
#include "file_io.hpp"

#include "mirl/io/file.hpp"

namespace mirl::core::detail {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  auto data = io::read_file(path);
  if (!data) return std::unexpected(Error::io(data.error()));
  return std::move(*data);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_size) {
  auto data = io::read_regular_file(path, max_size);
  if (!data) return std::unexpected(Error::io(data.error()));
  return std::move(*data);
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view data) {
  // A std::error_code tests true when its value is not 0, so this branch is the failure path.
  if (const std::error_code failed = io::write_file(path, data)) return std::unexpected(Error::io(failed));
  return {};
}

}  // namespace mirl::core::detail
