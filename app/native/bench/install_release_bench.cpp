// Times `install_release` on one package served from loopback against the usual tools doing
// the same work one after another (curl -o, openssl dgst -sha256, unzip -q), and prints the
// ratio of the medians (ours / theirs; lower is better).
//
// Usage: install_release_bench URL SHA256 SCRATCH_FOLDER [ROUNDS]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
  return values[values.size() / 2];
}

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
  mirl::macos::ToolPaths tools;
  tools.killall = "/bin/true";
  mirl::app::install_services(
      {std::make_shared<const mirl::macos::System>(tools, nullptr), {}, scratch / "Applications"});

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

  std::vector<double> ours;
  std::vector<double> theirs;
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(scratch / "home");
    const auto start = Clock::now();
    const std::string id = std::to_string(round);
    shell.deliver_command(id, "install_release", request);
    const auto answer = shell.wait_answer(id, std::chrono::minutes(10));
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!answer || !answer->ok) {
      std::fprintf(stderr, "install_release failed: %s\n", answer ? answer->body.c_str() : "no answer");
      return 1;
    }
    shell.clear_emitted();

    const fs::path file = scratch / "curl.zip";
    const fs::path out = scratch / "unzipped";
    fs::remove_all(out);
    const std::string tools_command = "curl -s -f -o " + quoted(file) + " '" + url + "' && openssl dgst -sha256 " +
                                      quoted(file) + " >/dev/null && unzip -q -o " + quoted(file) + " -d " +
                                      quoted(out);
    const auto tools_start = Clock::now();
    if (std::system(tools_command.c_str()) != 0) {
      std::fputs("the tools failed\n", stderr);
      return 1;
    }
    theirs.push_back(std::chrono::duration<double>(Clock::now() - tools_start).count());
    fs::remove(file);
  }
  const double a = median(ours);
  const double b = median(theirs);
  std::printf("install_release %.3f s, curl+openssl+unzip %.3f s, ratio %.2f (median of %d)\n", a, b, a / b,
              rounds);
  return 0;
}
