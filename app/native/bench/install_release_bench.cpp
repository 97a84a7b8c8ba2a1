// Times `install_release` on one package served from loopback against the usual tools doing
// the same work one after another (curl -o, openssl dgst -sha256, then bsdtar -xf or
// unzip -q), and prints the ratios of the fastest runs and of the medians (ours / theirs;
// lower is better).
//
// Usage: install_release_bench URL SHA256 SCRATCH_FOLDER [ROUNDS]

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mirl/app/commands.hpp"
#include "mirl/app/records.hpp"
#include "mirl/app/services.hpp"
#include "mirl/shell/testing/test_shell.hpp"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double fastest(const std::vector<double>& values) { return *std::ranges::min_element(values); }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: install_release_bench URL SHA256 SCRATCH_FOLDER [ROUNDS]\n", stderr);
    return 2;
  }
  const std::string url = argv[1];
  const std::string sha = argv[2];
  const fs::path scratch = argv[3];
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;

  // Everything the installation writes stays in the scratch folder; the Audio Unit refresh
  // runs a harmless stand-in.
  ::setenv("HOME", (scratch / "home").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
  mirl::macos::ToolPaths tool_paths;
  tool_paths.killall = "/bin/true";
  mirl::app::install_services(
      {std::make_shared<const mirl::macos::System>(tool_paths, nullptr), {}, scratch / "Applications"});

  mirl::app::Runtime runtime(2, 4);
  mirl::shell::Builder builder;
  builder.commands([&runtime](mirl::shell::CommandRequest& request, mirl::shell::App& app) {
    return mirl::app::dispatch(mirl::app::command_table(), runtime, request, app);
  });
  mirl::shell::Context context;
  context.info.identifier = "com.kestrune.mirl.bench";
  mirl::shell::testing::TestShell shell(std::move(builder), context);

  mirl::app::Json args = {{"product_id", "bench"}, {"name", "Bench"}, {"url", url},
                          {"sha256", sha},         {"size_bytes", 0}};
  const std::string request = mirl::app::compact(mirl::app::Json{{"args", args}});

  // The tools do the same work one after another, as a user would without this program.
  const fs::path file = scratch / "tools.zip";
  const fs::path out = scratch / "unpacked";
  const std::string fetch_and_check = "curl -s -f -o " + quoted(file) + " '" + url +
                                      "' && openssl dgst -sha256 " + quoted(file) + " >/dev/null";
  struct Tool {
    std::string name;
    std::function<bool()> work;
    std::vector<double> seconds;
  };
  int command_id = 0;
  std::vector<Tool> tools = {
      {"install_release",
       [&] {
         const std::string id = std::to_string(command_id++);
         shell.deliver_command(id, "install_release", request);
         const auto answer = shell.wait_answer(id, std::chrono::minutes(10));
         shell.clear_emitted();
         if (!answer || !answer->ok) {
           std::fprintf(stderr, "install_release failed: %s\n", answer ? answer->body.c_str() : "no answer");
           return false;
         }
         return true;
       },
       {}},
      {"curl+openssl+bsdtar",
       [&] {
         return std::system((fetch_and_check + " && bsdtar -xf " + quoted(file) + " -C " + quoted(out)).c_str()) ==
                0;
       },
       {}},
      {"curl+openssl+unzip",
       [&] {
         return std::system((fetch_and_check + " && unzip -q -o " + quoted(file) + " -d " + quoted(out)).c_str()) ==
                0;
       },
       {}},
  };
  // The rounds alternate between the three, the order turning each round; what the previous
  // run left is removed and the system's writes flushed before each, untimed.
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < tools.size(); ++k) {
      Tool& tool = tools[(k + static_cast<std::size_t>(round)) % tools.size()];
      fs::remove_all(scratch / "home");
      fs::remove_all(out);
      fs::create_directories(out);
      fs::remove(file);
      ::sync();
      const auto start = Clock::now();
      if (!tool.work()) {
        std::fprintf(stderr, "%s failed\n", tool.name.c_str());
        return 1;
      }
      tool.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  fs::remove_all(out);
  fs::remove(file);
  const Tool& ours = tools[0];
  for (std::size_t i = 1; i < tools.size(); ++i) {
    const Tool& theirs = tools[i];
    std::printf("%s min %.3f s median %.3f s | %s min %.3f s median %.3f s | ratio min %.2f median %.2f (%d rounds)\n",
                ours.name.c_str(), fastest(ours.seconds), median(ours.seconds), theirs.name.c_str(),
                fastest(theirs.seconds), median(theirs.seconds), fastest(ours.seconds) / fastest(theirs.seconds),
                median(ours.seconds) / median(theirs.seconds), rounds);
  }
  return 0;
}
