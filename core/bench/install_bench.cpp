// Times the package digest and the ZIP extraction against the usual command-line tools on
// one archive, and prints each ratio (ours / theirs; lower is better).
//
// Usage: core_install_bench ARCHIVE SCRATCH_FOLDER [ROUNDS]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mirl/core/install/package.hpp"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs the command with its output thrown away; false when it does not end with status 0.
bool spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The best of `rounds` timings of `work`, with `prepare` run untimed before each.
double best_seconds(int rounds, const std::function<void()>& prepare,
                    const std::function<bool()>& work) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    prepare();
    const auto start = Clock::now();
    if (!work()) {
      std::fprintf(stderr, "a timed step failed\n");
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE SCRATCH_FOLDER [ROUNDS]\n", argv[0]);
    return 2;
  }
  const fs::path archive = argv[1];
  const fs::path scratch = argv[2];
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const fs::path out = scratch / "out";
  const auto nothing = [] {};
  const auto clean = [&] { fs::remove_all(out); };

  const double ours_digest = best_seconds(
      rounds, nothing, [&] { return mirl::core::install::sha256_file(archive).has_value(); });
  const double openssl = best_seconds(rounds, nothing, [&] {
    return spawn({"openssl", "dgst", "-sha256", archive.string()});
  });
  const double ours_extract = best_seconds(
      rounds, clean, [&] { return mirl::core::install::extract_zip(archive, out).has_value(); });
  const double unzip = best_seconds(rounds, clean, [&] {
    return spawn({"unzip", "-q", archive.string(), "-d", out.string()});
  });
  clean();

  std::printf("archive: %s (%.1f MiB)\n", archive.c_str(),
              static_cast<double>(fs::file_size(archive)) / (1024.0 * 1024.0));
  std::printf("sha256_file  %.3f s   openssl dgst -sha256  %.3f s   ratio %.2f (target <= 1.10)\n",
              ours_digest, openssl, ours_digest / openssl);
  std::printf("extract_zip  %.3f s   unzip -q              %.3f s   ratio %.2f (target <= 1.00)\n",
              ours_extract, unzip, ours_extract / unzip);
  return 0;
}
