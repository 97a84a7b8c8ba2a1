/*
 * Starts child processes with posix_spawn and either collects their output or lets them run on
 * their own. Both public functions share spawn, which builds the argument array and gives the
 * child an empty standard input. run_captured then drains two pipes and waits, in that order;
 * start_detached leaves the waiting to a background thread. Descriptors and spawn actions sit in
 * owning types, so early returns release them.
 */
#include "mirl/macos/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>
#include <utility>

#include "mirl/io/fd.hpp"

extern char** environ;

namespace mirl::macos {
namespace {

std::error_code os_error(int code) { return {code, std::system_category()}; }

using io::Fd;

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // O_CLOEXEC is set as the pipe is made, so a child started meanwhile by another thread cannot
  // inherit a write end and delay the end of file.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return std::unexpected(os_error(errno));
  }
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Owns the action list, which must be destroyed exactly once; hence no copies.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

Result<pid_t> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                    FileActions& actions) {
  // argv points into these strings, so storage is filled completely before the first pointer is
  // taken and lives until the spawn returns.
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(program.string());
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& arg : storage) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  // glibc's posix_spawn reports a failed exec (missing program, no permission) here.
  const int rc = posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (rc != 0) {
    return std::unexpected(os_error(rc));
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  // Waits for this one pid, so other children of the process keep their own status; an interrupted
  // wait starts again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Reads both pipes until both are closed, whichever the program fills first.
void drain(Fd& out, Fd& err, std::string& out_text, std::string& err_text) {
  std::array<char, 65536> buffer{};
  while (out.get() >= 0 || err.get() >= 0) {
    // poll skips negative descriptors, so a pipe already closed (-1) can stay in the array with
    // revents 0.
    std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      Fd& fd = i == 0 ? out : err;
      std::string& text = i == 0 ? out_text : err_text;
      const ssize_t got = read(fd.get(), buffer.data(), buffer.size());
      if (got > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fd.reset();
      }
    }
  }
}

}  // namespace

Result<ToolOutput> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto out = make_pipe();
  if (!out) {
    return std::unexpected(out.error());
  }
  auto err = make_pipe();
  if (!err) {
    return std::unexpected(err.error());
  }
  FileActions actions;
  // dup2 clears close-on-exec on the copy, so the child keeps only descriptors 1 and 2 while the
  // original pipe ends close at exec.
  posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), err->write.get(), STDERR_FILENO);
  const auto pid = spawn(program, args, actions);
  // The parent must drop its write ends before draining, or the pipes would never reach end of
  // file.
  out->write.reset();
  err->write.reset();
  if (!pid) {
    return std::unexpected(pid.error());
  }
  ToolOutput output;
  // Draining comes before waiting: a child blocked on a full pipe would never exit.
  drain(out->read, err->read, output.out, output.err);
  const int status = wait_for(*pid);
  // A child ended by a signal leaves exit_code empty, so succeeded() is false.
  if (WIFEXITED(status)) {
    output.exit_code = WEXITSTATUS(status);
  }
  return output;
}

Result<void> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  FileActions actions;
  const auto pid = spawn(program, args, actions);
  if (!pid) {
    return std::unexpected(pid.error());
  }
  // Without this wait the finished child would stay a zombie. The pid is copied in because the
  // thread outlives this call.
  std::thread([child = *pid] { wait_for(child); }).detach();
  return {};
}

}  // namespace mirl::macos
