#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "mirl/core/error.hpp"

struct evp_md_ctx_st;

// Checking a downloaded release package and unpacking a ZIP package into a staging folder.
namespace mirl::core::install {

// A SHA-256 digest fed piece by piece, for bytes that pass by once (a download).
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::string_view bytes);
  // The digest of everything fed so far as 64 lower-case hexadecimal digits; starts afresh.
  std::string hex_digest();

 private:
  evp_md_ctx_st* context_;
};

// A SHA-256 digest computed on a thread of its own while the bytes keep coming (a download
// that would otherwise wait for it): update() copies the bytes into a few blocks of memory
// that the thread digests one after another, waiting only when every block is still full.
// The thread ends with hex_digest() or the object.
class BackgroundSha256 {
 public:
  BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;
  ~BackgroundSha256();

  void update(std::string_view bytes);
  // The digest of everything fed, as Sha256::hex_digest; call once, last.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The SHA-256 digest of the file's bytes as 64 lower-case hexadecimal digits. The file is
// read in 64 KiB chunks, never whole. Fails with Io when it cannot be opened or read.
Result<std::string> sha256_file(const std::filesystem::path& file);

// Checks the file against an expected digest text, ignoring white space around it and the
// letter case. Fails with Io (file unreadable) or Checksum (no match).
Result<void> verify_sha256(const std::filesystem::path& file, std::string_view expected);

// Compares a digest text already computed with an expected one as verify_sha256 does.
Result<void> match_sha256(std::string_view actual, std::string_view expected);

// Unpacks the archive into the destination, refusing any entry that would land outside it
// (RefusedPath) and skipping a top-level "__MACOSX" folder. Symbolic links are recreated
// when their text stays inside, also when followed through the links of the archive before
// them; permission bits recorded by Unix or MS-DOS archivers are applied (masked to 777 and
// by the process's umask). Every entry is checked first, in central-directory order; the
// files are then written by a bounded pool of workers, all ended before this returns. Fails
// with Io, Zip or RefusedPath at the first bad entry in central-directory order; the
// entries before it are written, later ones may be too.
Result<void> extract_zip(const std::filesystem::path& archive,
                         const std::filesystem::path& destination);

// The staging folder of this process: work_dir/"staging-<pid>".
std::filesystem::path staging_folder(const std::filesystem::path& work_dir);

// Verifies the archive, then unpacks it into a fresh staging folder in work_dir and returns
// that folder. Nothing is created when the digest does not match; the staging folder is
// removed again when the extraction fails. The archive itself is left in place.
// `known_digest`, when given, is the archive's digest computed as it was written (during its
// download); it is then checked instead of reading the file once more.
Result<std::filesystem::path> prepare_package(const std::filesystem::path& archive,
                                              std::string_view expected_digest,
                                              const std::filesystem::path& work_dir,
                                              std::string_view known_digest = {});

}  // namespace mirl::core::install
