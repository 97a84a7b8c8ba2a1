// The executable as a process, where no display is needed.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Starts the real executable as a child process with no display to connect to, and checks how its
// start-up gives up. The helper builds the child's environment and arguments, spawns it in a
// chosen folder, drains its standard error through a pipe and then reaps it. The test repeats this
// for several argument lists, and expects the same exit status, the same text and an untouched
// working folder.
extern char** environ;

namespace {

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs the executable with `args` and an environment without any display.
Outcome run_without_display(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
        entry.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
      continue;
    }
    env_text.push_back(entry);
  }
  // The pointers refer to the strings in env_text, so that vector must be complete first: a later
  // push_back could move them. posix_spawn needs the closing null pointer.
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text{MIRL_EXECUTABLE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must go before the read loop, otherwise the pipe never reports end of
  // file and the loop hangs.
  close(pipe_fds[1]);
  Outcome outcome;
  if (spawned != 0) {
    close(pipe_fds[0]);
    return outcome;
  }
  char buffer[4096];
  // Reading to the end before waitpid keeps a child with much output from blocking on a full pipe.
  ssize_t n = 0;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) outcome.err.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A child ended by a signal gives -1, the same value as one that was never spawned.
  outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return outcome;
}

TEST(Process, WithoutADisplayStartupStopsWith101AndTheMessage) {
  const auto dir = std::filesystem::temp_directory_path() / ("mirl-process-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The helper switch anywhere but first is not the helper mode: the application starts.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"kestrunemirl://auth"}, {"x", "--kestrune-elevated", "remove"}, {"--KESTRUNE-ELEVATED"}}) {
    const Outcome outcome = run_without_display(args, dir);
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.err, "Kestrune Mirl n'a pas pu démarrer: cannot open the display\n");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
