// Times the package digest against `openssl dgst -sha256` and the ZIP extraction against
// `bsdtar -xf` and `unzip -q` on each archive given, and prints each ratio (ours / theirs;
// lower is better) of the fastest runs and of the medians.
//
// The rounds alternate between the tools, and the order within a round turns from one round
// to the next, so that no tool always runs first (cold) or right after another's writes.
// Before each timed run the output folder is removed and the system's writes are flushed,
// untimed.
//
// Usage: core_install_bench SCRATCH_FOLDER ROUNDS ARCHIVE...

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

struct Tool {
  std::string name;
  std::function<bool()> work;
  std::vector<double> seconds;
};

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double fastest(const std::vector<double>& values) { return *std::ranges::min_element(values); }

// Runs every tool once per round, the order turning each round; `prepare` runs untimed
// before each run.
void race(std::vector<Tool>& tools, int rounds, const std::function<void()>& prepare) {
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < tools.size(); ++k) {
      Tool& tool = tools[(k + static_cast<std::size_t>(round)) % tools.size()];
      prepare();
      const auto start = Clock::now();
      if (!tool.work()) {
        std::fprintf(stderr, "%s failed\n", tool.name.c_str());
        std::exit(1);
      }
      tool.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
}

void report(const Tool& ours, const Tool& theirs, double goal) {
  std::printf("  %-12s min %.3f s  median %.3f s | %-14s min %.3f s  median %.3f s | ratio min %.2f  median %.2f  (goal <= %.2f)\n",
              ours.name.c_str(), fastest(ours.seconds), median(ours.seconds), theirs.name.c_str(),
              fastest(theirs.seconds), median(theirs.seconds),
              fastest(ours.seconds) / fastest(theirs.seconds),
              median(ours.seconds) / median(theirs.seconds), goal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SCRATCH_FOLDER ROUNDS ARCHIVE...\n", argv[0]);
    return 2;
  }
  const fs::path scratch = argv[1];
  const int rounds = std::max(1, std::atoi(argv[2]));
  const fs::path out = scratch / "out";
  const auto clean = [&] {
    fs::remove_all(out);
    fs::create_directories(out);
    ::sync();
  };

  for (int i = 3; i < argc; ++i) {
    const fs::path archive = argv[i];
    std::printf("%s (%.1f MiB), %d rounds\n", archive.filename().c_str(),
                static_cast<double>(fs::file_size(archive)) / (1024.0 * 1024.0), rounds);

    std::vector<Tool> digest = {
        {"sha256_file",
         [&] { return mirl::core::install::sha256_file(archive).has_value(); },
         {}},
        {"openssl dgst", [&] { return spawn({"openssl", "dgst", "-sha256", archive.string()}); }, {}},
    };
    race(digest, rounds, [] {});
    report(digest[0], digest[1], 1.0);

    std::vector<Tool> extract = {
        {"extract_zip",
         [&] { return mirl::core::install::extract_zip(archive, out).has_value(); },
         {}},
        {"bsdtar -xf",
         [&] { return spawn({"bsdtar", "-xf", archive.string(), "-C", out.string()}); },
         {}},
        {"unzip -q",
         [&] { return spawn({"unzip", "-q", archive.string(), "-d", out.string()}); },
         {}},
    };
    race(extract, rounds, clean);
    report(extract[0], extract[1], 0.5);
    report(extract[0], extract[2], 1.0);
    fs::remove_all(out);
    std::fflush(stdout);
  }
  return 0;
}
