/*
 * Runs small shell scripts through run_captured and start_detached and checks the arguments, both
 * output streams, the exit status and start errors. Scripts live in the sandbox folder of each
 * test. A program that ran and failed still yields a value, while a failed start yields a system
 * error.
 */
#include "mirl/macos/process.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "fake_tools.hpp"

namespace mirl::macos {
namespace {

class Process : public test::Sandbox {
 protected:
  std::filesystem::path script(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
    test::write_file(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
};

TEST_F(Process, ArgumentsReachTheProgramUnchanged) {
  const auto tool = fake_tool("tool");
  // The second argument would create pwned if a shell expanded it; the empty string and the
  // newline show that arguments are neither dropped nor split.
  const std::vector<std::string> args{"a b", "$(touch pwned)", "'\"\\", "", "*", "é\n2"};
  const auto output = run_captured(tool, args);
  ASSERT_TRUE(output.has_value()) << output.error().message();
  EXPECT_EQ(recorded_args(tool), args);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));
  // A relative touch would land in the working directory, which may not be the sandbox.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(Process, CapturesBothOutputsAndTheExitStatus) {
  // More than a pipe holds on both streams: reading one while the other fills must not
  // block the program.
  const auto tool = script("noisy",
                           "i=0; while [ $i -lt 3000 ]; do\n"
                           "  echo 'out line of some length 0123456789012345678901234567890123456789'\n"
                           "  echo 'err line of some length 0123456789012345678901234567890123456789' >&2\n"
                           "  i=$((i+1)); done\n"
                           "exit 7\n");
  const auto output = run_captured(tool, {});
  ASSERT_TRUE(output.has_value()) << output.error().message();
  EXPECT_EQ(output->exit_code, 7);
  EXPECT_FALSE(output->succeeded());
  // Each line is 64 characters and a newline, so 195,000 bytes per stream.
  EXPECT_EQ(output->out.size(), 3000U * 65U);
  EXPECT_EQ(output->err.size(), 3000U * 65U);
  EXPECT_TRUE(output->err.starts_with("err line"));
}

TEST_F(Process, SignalEndHasNoExitStatus) {
  // $$ is the script's own pid, so SIGKILL ends it before any exit status exists.
  const auto output = run_captured(script("killed", "kill -9 $$\n"), {});
  ASSERT_TRUE(output.has_value()) << output.error().message();
  EXPECT_FALSE(output->exit_code.has_value());
  EXPECT_FALSE(output->succeeded());
}

TEST_F(Process, StartFailuresAreTheSystemErrors) {
  const auto missing = run_captured(dir_ / "missing", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().value(), ENOENT);
  EXPECT_EQ(missing.error().message(), "No such file or directory");

  const auto plain = dir_ / "plain";
  test::write_file(plain, "not a program");
  // write_file sets no execute permission, hence EACCES rather than ENOENT.
  const auto refused = start_detached(plain, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().value(), EACCES);
}

}  // namespace
}  // namespace mirl::macos
