/*
 * Starts real processes from made-up application bundles and checks that ProcRunningApplications
 * finds them by identifier and ends them on request. bundle() lays out the folder, start() spawns
 * its executable and waits for /proc to show it, and reader() supplies identifiers from plain
 * files. Children are tracked in started_ until a test reaps them or the fixture's destructor
 * does.
 */
#include "mirl/macos/running.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "fake_tools.hpp"

extern char** environ;

namespace mirl::macos {
namespace {

class ProcRunning : public test::Sandbox {
 protected:
  // Runs before Sandbox removes the folder. SIGKILL needs no cooperation from the child, and
  // waitpid reaps it so that no zombie remains.
  ~ProcRunning() override {
    for (const pid_t pid : started_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // A bundle whose executable is a copy of sleep; its identifier lives in a file that the
  // test's identifier reader reads.
  std::filesystem::path bundle(const std::filesystem::path& relative, const std::string& identifier) {
    const auto root = dir_ / relative;
    // stem() drops the extension, so Pro.app holds Contents/MacOS/Pro.
    const auto executable = root / "Contents" / "MacOS" / root.stem();
    std::filesystem::create_directories(executable.parent_path());
    std::filesystem::copy_file("/bin/sleep", executable);
    test::write_file(root / "identifier", identifier);
    return root;
  }

  pid_t start(const std::filesystem::path& bundle_root) {
    const auto executable = bundle_root / "Contents" / "MacOS" / bundle_root.stem();
    std::string program = executable.string();
    std::string seconds = "30";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // Recorded before the wait, so the destructor also ends a child that never shows the expected
    // executable.
    started_.push_back(pid);
    // posix_spawn may return before the child has run exec; until then /proc shows the
    // test binary, so wait (bounded) until the process runs the bundle's executable.
    const auto exe = std::filesystem::path("/proc") / std::to_string(pid) / "exe";
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      // A failed read gives an empty path, which does not match, so the loop tries again; after
      // 500 tries, about five seconds, the pid is returned anyway.
      if (std::filesystem::read_symlink(exe, ec) == executable) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
  }

  // Reads only this test's bundles: tests running side by side start bundles of the same
  // identifiers in their own folders.
  ProcRunningApplications::IdentifierReader reader() const {
    return [dir = dir_](const std::filesystem::path& bundle) { return read_identifier(dir, bundle); };
  }

  static std::optional<std::string> read_identifier(const std::filesystem::path& dir,
                                                    const std::filesystem::path& bundle) {
    // Paths are compared by component: dir contains the bundle just when the walk reaches dir's
    // end, so a sibling folder sharing a name prefix does not count.
    const auto [end, _] = std::ranges::mismatch(dir, bundle);
    if (end != dir.end() || !std::filesystem::exists(bundle / "identifier")) {
      return std::nullopt;
    }
    return test::read_file(bundle / "identifier");
  }

  // Must hold unreaped children only: the system may reuse a reaped pid, and the destructor would
  // kill its new owner.
  std::vector<pid_t> started_;
};

TEST_F(ProcRunning, FindsAndQuitsTheApplicationsOfAnIdentifier) {
  const auto pro = bundle("Applications/Pro.app", "com.kestrune.pro");
  // Nested inside Other.app, yet its process must be reported under Helper.app, the innermost
  // bundle.
  const auto helper = bundle("Applications/Other.app/Contents/Helpers/Helper.app", "com.kestrune.pro");
  const auto other = bundle("Applications/Other.app", "com.kestrune.other");
  const pid_t first = start(pro);
  const pid_t second = start(helper);
  const pid_t unrelated = start(other);

  ProcRunningApplications running(reader());
  auto found = running.with_bundle_identifier("com.kestrune.pro");
  std::ranges::sort(found, {}, &RunningApplication::pid);
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[0].pid, std::min(first, second));
  EXPECT_EQ(found[1].pid, std::max(first, second));
  // Pids need not rise in start order, so the index is worked out from the comparison.
  EXPECT_EQ(found[first < second ? 0 : 1].bundle, pro);
  EXPECT_EQ(found[first < second ? 1 : 0].bundle, helper);
  EXPECT_TRUE(running.with_bundle_identifier("com.kestrune.PRO").empty());

  for (const auto& app : found) {
    running.terminate(app);
  }
  for (const pid_t pid : {first, second}) {
    int status = 0;
    // Blocks until the child ends; reaping it also clears its /proc entry before the next query.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    std::erase(started_, pid);
  }
  EXPECT_TRUE(running.with_bundle_identifier("com.kestrune.pro").empty());
  ASSERT_EQ(running.with_bundle_identifier("com.kestrune.other").size(), 1U);
  EXPECT_EQ(running.with_bundle_identifier("com.kestrune.other")[0].pid, unrelated);
}

TEST_F(ProcRunning, QuitRequestIsNotSentToAProcessFromAnotherBundle) {
  const auto other = bundle("Other.app", "com.kestrune.other");
  const pid_t pid = start(other);
  ProcRunningApplications running(reader());
  running.terminate({pid, dir_ / "Pro.app"});  // a stale record: the number now runs Other.app
  ASSERT_EQ(running.with_bundle_identifier("com.kestrune.other").size(), 1U);
}

}  // namespace
}  // namespace mirl::macos
