// Peak memory of reading deeply nested JSON from outside: a latest-release manifest and the
// arguments of a command request as the page's bridge sends them. Each case runs in a child
// process of its own and prints the child's peak resident size and the answer it got.
//
// Usage: deep_json_bench [LEVELS...]   (default: 40000 200000)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "mirl/app/arguments.hpp"
#include "mirl/app/commands.hpp"
#include "mirl/shell/testing/test_shell.hpp"

namespace {

std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// Runs `work` in a child; prints its peak resident size (KiB) and what it said.
void measure(const char* what, std::size_t levels, const std::function<std::string()>& work) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    const std::string said = work();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const std::string line = std::to_string(usage.ru_maxrss) + " " + said.substr(0, 80);
    (void)!::write(out[1], line.data(), line.size());
    std::_Exit(0);
  }
  ::close(out[1]);
  std::string line;
  char buffer[256];
  for (ssize_t n = 0; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    line.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status))
    line = "child ended abnormally (signal " + std::to_string(WTERMSIG(status)) + ")";
  std::printf("%-10s %7zu levels: peak KiB and answer: %s\n", what, levels, line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> levels_list;
  for (int i = 1; i < argc; ++i) levels_list.push_back(std::strtoull(argv[i], nullptr, 10));
  if (levels_list.empty()) levels_list = {40000, 200000};

  for (const std::size_t levels : levels_list) {
    measure("manifest", levels, [levels] {
      const auto document = mirl::app::JsonDocument::parse(nested(levels));
      return document ? std::string("read") : "refused: " + document.error();
    });
    measure("arguments", levels, [levels] {
      mirl::app::Runtime runtime(1, 1);
      mirl::shell::Builder builder;
      builder.commands([&runtime](mirl::shell::CommandRequest& request, mirl::shell::App& app) {
        return mirl::app::dispatch(mirl::app::command_table(), runtime, request, app);
      });
      mirl::shell::testing::TestShell shell(std::move(builder), {});
      shell.deliver_page_message(
          R"({"type":"invoke","id":"1","command":"scan_installed","args":{"products":)" +
          nested(levels) + "}}");
      const auto answer = shell.answer("1");
      return answer ? answer->body : std::string("no answer");
    });
  }
  return 0;
}
