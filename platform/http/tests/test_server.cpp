/*
 * Runs a Python server as a child process for the life of the object and learns its port from what
 * it prints. The constructor puts the child's standard output on a pipe and blocks until "PORT n"
 * arrives. url() builds on that number, and the destructor ends the child and reaps it.
 */
#include "test_server.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>

extern char** environ;

namespace mirl::http::test {

TestServer::TestServer(std::vector<std::string> extra_args) {
  std::vector<std::string> args{"python3", MIRL_HTTP_TEST_SERVER};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // These pointers lead into the strings of args, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, a child that died early would leave fscanf waiting
  // instead of at end of file.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    // Keeps the destructor from signalling a process that was never started.
    pid_ = -1;
    ADD_FAILURE() << "cannot start the test server";
    return;
  }
  const std::unique_ptr<FILE, int (*)(FILE*)> stream(fdopen(out[0], "r"), &fclose);
  unsigned port = 0;
  if (!stream || std::fscanf(stream.get(), "PORT %u", &port) != 1) {
    ADD_FAILURE() << "the test server did not report its port";
    return;
  }
  port_ = static_cast<std::uint16_t>(port);
}

TestServer::~TestServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string TestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace mirl::http::test
