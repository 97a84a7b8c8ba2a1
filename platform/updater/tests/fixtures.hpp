#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mirl::updater::test {

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a program (looked up in PATH) and answers its exit status; standard input is
// /dev/null.
int run(const std::vector<std::string>& args);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string base64(const std::string& bytes);

// A passwordless key pair made with the minisign tool.
class MinisignKey {
 public:
  explicit MinisignKey(const std::filesystem::path& folder);
  // Base64 of the public-key file: the form the update service is configured with.
  std::string public_key() const;
  // Base64 of the signature file for the given file: prehashed unless legacy.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:1\tfile:update") const;

 private:
  std::filesystem::path public_file_;
  std::filesystem::path secret_file_;
};

// The decoded signature file with its signature line's key identifier replaced by the one
// of `key_of` (another signature file, Base64), encoded again.
std::string with_key_id_of(const std::string& signature, const std::string& key_of);

}  // namespace mirl::updater::test
