/*
 * Supplies the tests with temporary folders, file access, Base64 and real minisign keys and
 * signatures. Keys and signatures come from running the minisign program, which must be in PATH,
 * so the verifier is tested against an independent implementation. The tool's files are read back
 * and wrapped in Base64 as a whole, the form in which keys and signatures are configured and
 * served.
 */
#include "fixtures.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

// Declared at global scope, because inside the namespace it would name a different variable from
// the C library's.
extern char** environ;

namespace mirl::updater::test {
namespace {

// A final newline adds no empty line, so joining the lines again with a newline after each
// restores such a file.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string decode(const std::string& text) {
  std::string out(text.size(), '\0');
  // EVP_DecodeBlock counts padding as zero bytes, so its result is a multiple of three.
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  EXPECT_GE(n, 0);
  out.resize(static_cast<std::size_t>(n));
  // For `TQ==` the last other character is at index 1, so padding is 4 - 1 - 1 = 2 and the 3
  // decoded bytes shrink to 1.
  const auto padding = text.size() - text.find_last_not_of('=') - 1;
  out.resize(out.size() - padding);
  return out;
}

}  // namespace

TempDir::TempDir() {
  std::random_device random;
  path_ = std::filesystem::temp_directory_path() /
          ("mirl-updater-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

int run(const std::vector<std::string>& args) {
  // argv needs writable strings, so the pointers lead into this copy, which is complete before the
  // first one is taken and lives until the function returns.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input from /dev/null keeps a program from waiting for a prompt; standard error stays
  // connected, so its messages remain visible.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A program that could not be started and one ended by a signal both give -1.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string base64(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus the terminating null
  // EVP_EncodeBlock writes: 4 bytes need 4 * 2 + 1 = 9, and the resize leaves 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

MinisignKey::MinisignKey(const std::filesystem::path& folder)
    : public_file_(folder / "key.pub"), secret_file_(folder / "key.sec") {
  std::filesystem::create_directories(folder);
  // -W makes the key without a password, so later signing asks for nothing, and -f overwrites
  // existing key files.
  EXPECT_EQ(
      run({"minisign", "-G", "-W", "-f", "-p", public_file_.string(), "-s", secret_file_.string()}),
      0);
}

std::string MinisignKey::public_key() const { return base64(read_file(public_file_)); }

std::string MinisignKey::sign(const std::filesystem::path& file, bool legacy,
                              const std::string& trusted_comment) const {
  const auto signature_file = file.string() + ".minisig";
  std::vector<std::string> args{"minisign", "-S",           "-s", secret_file_.string(),
                                "-x",       signature_file, "-t", trusted_comment,
                                "-m",       file.string()};
  // Position 2 is right behind -S, giving `minisign -S -l -s ...`.
  if (legacy) args.insert(args.begin() + 2, "-l");
  EXPECT_EQ(run(args), 0);
  return base64(read_file(signature_file));
}

std::string with_key_id_of(const std::string& signature, const std::string& key_of) {
  auto lines = lines_of(decode(signature));
  const auto donor = lines_of(decode(key_of));
  auto line = decode(lines.at(1));
  // The decoded line starts with two algorithm bytes, followed by the eight of the key identifier.
  // Nothing is signed again, so the signature bytes stay those of the original key.
  line.replace(2, 8, decode(donor.at(1)).substr(2, 8));
  lines[1] = base64(line);
  std::string file;
  for (const auto& l : lines) file += l + "\n";
  return base64(file);
}

}  // namespace mirl::updater::test
