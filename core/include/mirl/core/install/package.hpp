#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "mirl/core/error.hpp"

// Checking a downloaded release package and unpacking a ZIP package into a staging folder.
namespace mirl::core::install {

// The SHA-256 digest of the file's bytes as 64 lower-case hexadecimal digits. The file is
// read in 64 KiB chunks, never whole. Fails with Io when it cannot be opened or read.
Result<std::string> sha256_file(const std::filesystem::path& file);

// Checks the file against an expected digest text, ignoring white space around it and the
// letter case. Fails with Io (file unreadable) or Checksum (no match).
Result<void> verify_sha256(const std::filesystem::path& file, std::string_view expected);

// Unpacks the archive into the destination, entry by entry in central-directory order,
// refusing any entry that would land outside it (RefusedPath) and skipping a top-level
// "__MACOSX" folder. Symbolic links are recreated when their text stays inside (relative,
// any ".." before the first name); permission bits recorded by Unix or MS-DOS archivers are
// applied (masked to 777). Fails with Io, Zip or RefusedPath at the first bad entry; what
// was written before it stays.
Result<void> extract_zip(const std::filesystem::path& archive,
                         const std::filesystem::path& destination);

// The staging folder of this process: work_dir/"staging-<pid>".
std::filesystem::path staging_folder(const std::filesystem::path& work_dir);

// Verifies the archive, then unpacks it into a fresh staging folder in work_dir and returns
// that folder. Nothing is created when the digest does not match; the staging folder is
// removed again when the extraction fails. The archive itself is left in place.
Result<std::filesystem::path> prepare_package(const std::filesystem::path& archive,
                                              std::string_view expected_digest,
                                              const std::filesystem::path& work_dir);

}  // namespace mirl::core::install
