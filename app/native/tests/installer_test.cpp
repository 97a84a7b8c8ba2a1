/*
 * Runs the installer against a sandbox of fake tools, a fake list of running applications and a
 * clock that needs no real waiting. The run_installer tests follow one path: find the installed
 * bundle, ask its running copies to quit, wait for them, check the package signature, install
 * through osascript, then start the application again with open. Each test plants bundles and
 * processes, changes a tool's scripted answer if needed, and checks which tools ran and with which
 * arguments. The last test calls run_pkg directly to pin the exact script text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "install_fixture.hpp"
#include "mirl/app/installer.hpp"
#include "mirl/macos/system.hpp"

namespace mirl::app {
namespace {

namespace fs = std::filesystem;
using macos::test::write_file;
using namespace std::chrono_literals;

// A clock that moves only when the wait sleeps.
struct FakeClock {
  std::chrono::steady_clock::time_point time{};
  std::vector<std::chrono::milliseconds> sleeps;

  // Both lambdas capture this, so the clock must stay alive and in place for as long as the
  // returned QuitWait is used. A sleep records its length and advances time at once, so a timeout
  // loop ends without real delay.
  QuitWait wait() {
    return {[this] { return time; },
            [this](std::chrono::milliseconds pause) {
              sleeps.push_back(pause);
              time += pause;
            }};
  }
};

class RunInstaller : public test::InstallSandbox {
 protected:
  // Sets up the success case: a signature report with the expected team and an osascript that
  // exits with 0. A test that needs a failure calls answer again before it runs the installer.
  RunInstaller() {
    write_file(package_, "xar!");
    answer(tools_.pkgutil, signature_report(test::kTeamId), "", 0);
    answer(tools_.osascript, "", "", 0);
  }

  fs::path package_ = dir_ / "Lumen.pkg";
  FakeClock clock_;
};

TEST_F(RunInstaller, QuitsARunningCopyInstallsAndStartsItAgain) {
  make_app(system_applications_ / "Lumen.app", "com.kestrune.lumen");
  running_->add("com.kestrune.lumen", 41);
  running_->add("com.kestrune.lumen", 42);

  EXPECT_TRUE(run_installer(services_, package_, "Lumen", clock_.wait()));
  EXPECT_EQ(running_->terminated(), (std::vector<pid_t>{41, 42}));
  EXPECT_TRUE(clock_.sleeps.empty()) << "the copies quit at once";
  EXPECT_TRUE(was_run(tools_.osascript));
  EXPECT_EQ(wait_for_args(tools_.open), (std::vector<std::string>{"-g", "-b", "com.kestrune.lumen"}));
}

TEST_F(RunInstaller, ACopyThatIgnoresTheQuitRequestIsWaitedForAboutTenSecondsAndNotRestarted) {
  make_app(system_applications_ / "Lumen.app", "com.kestrune.lumen");
  running_->add("com.kestrune.lumen", 41, /*ignores_quit=*/true);
  // The tool's error output ends up in the returned message after the French sentence, without its
  // trailing newline.
  answer(tools_.osascript, "", "installer: failed\n", 1);

  EXPECT_EQ(run_installer(services_, package_, "Lumen", clock_.wait()),
            std::unexpected(std::string("L'installation de Lumen a échoué. installer: failed")));
  // 66 pauses make 9.9 s (9 whole seconds), the 67th makes 10.05 s: the wait ends there.
  EXPECT_EQ(clock_.sleeps, std::vector<std::chrono::milliseconds>(67, 150ms));
  EXPECT_TRUE(was_run(tools_.osascript)) << "installed all the same";
  EXPECT_FALSE(was_run(tools_.open));
}

TEST_F(RunInstaller, RestartsTheCopyAlsoWhenThePackageIsRefused) {
  make_app(system_applications_ / "Lumen.app", "com.kestrune.lumen");
  running_->add("com.kestrune.lumen", 41);
  // The quit request comes before the signature check, so a refusal must still bring the
  // application back, though osascript never runs.
  answer(tools_.pkgutil, signature_report("OTHERTEAM0"), "", 0);

  EXPECT_EQ(run_installer(services_, package_, "Lumen", clock_.wait()),
            std::unexpected(std::string(
                "Le paquet de Lumen n'est pas signé par Kestrune Audio : installation annulée.")));
  EXPECT_EQ(running_->terminated(), (std::vector<pid_t>{41}));
  EXPECT_FALSE(was_run(tools_.osascript));
  EXPECT_EQ(wait_for_args(tools_.open), (std::vector<std::string>{"-g", "-b", "com.kestrune.lumen"}));
}

TEST_F(RunInstaller, OnlyTheFirstFolderThatHoldsTheBundleDecides) {
  // The system-wide copy has no identifier; the copy in the home folder has one and runs.
  make_app(system_applications_ / "Lumen.app", std::nullopt);
  make_app(home_ / "Applications/Lumen.app", "com.kestrune.lumen");
  running_->add("com.kestrune.lumen", 41);

  EXPECT_TRUE(run_installer(services_, package_, "Lumen", clock_.wait()));
  // The bundle without an identifier ends the search, so the list of running applications is not
  // even consulted and pid 41 in the home folder keeps running.
  EXPECT_EQ(running_->queries(), 0);
  EXPECT_TRUE(running_->terminated().empty());
  EXPECT_TRUE(was_run(tools_.osascript));
}

TEST_F(RunInstaller, TheHomeFolderIsSearchedWhenTheSystemFolderHasNoBundle) {
  // A plain file at the bundle's path does not count as a bundle, so the search goes on to the
  // home folder.
  write_file(system_applications_ / "Lumen.app", "a file, not a bundle");
  make_app(home_ / "Applications/Lumen.app", "com.kestrune.lumen");
  running_->add("com.kestrune.lumen", 41);

  EXPECT_TRUE(run_installer(services_, package_, "Lumen", clock_.wait()));
  EXPECT_EQ(running_->terminated(), (std::vector<pid_t>{41}));
  EXPECT_EQ(wait_for_args(tools_.open), (std::vector<std::string>{"-g", "-b", "com.kestrune.lumen"}));
}

TEST_F(RunInstaller, NothingRunningOrNoBundleMeansNoQuitAndNoLaunch) {
  make_app(system_applications_ / "Lumen.app", "com.kestrune.lumen");
  // This bundle exists and pid 50 runs under its identifier, yet the name "a/b" must not reach it:
  // a name containing a slash gets no quit and no launch.
  make_app(system_applications_ / "a/b.app", "com.kestrune.b");
  running_->add("com.kestrune.b", 50);
  for (const char* name : {"Lumen", "a/b", "Missing"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(run_installer(services_, package_, name, clock_.wait()));
    EXPECT_TRUE(was_run(tools_.osascript)) << "signature test and installation still run";
  }
  EXPECT_TRUE(running_->terminated().empty());
  EXPECT_FALSE(was_run(tools_.open));
}

TEST_F(RunInstaller, TheAdministratorScriptEscapesQuotesAndBackslashes) {
  // The quotes and the backslash sit in both the path and the name, because each is placed in its
  // own AppleScript string literal. There a quote becomes \" and a backslash becomes \\, while
  // "quoted form of" handles the shell quoting of the path.
  const fs::path package = dir_ / R"(My "odd"\pkg.pkg)";
  write_file(package, "xar!");
  EXPECT_TRUE(run_pkg(services_, package, R"(Lu"men\ X)"));
  const std::string expected = std::string(R"(do shell script "/usr/sbin/installer -pkg " & quoted form of ")") +
                               dir_.string() + R"(/My \"odd\"\\pkg.pkg" & " -target /" with prompt )" +
                               R"("Kestrune Mirl veut installer Lu\"men\\ X." with administrator privileges)";
  EXPECT_EQ(recorded_args(tools_.osascript), (std::vector<std::string>{"-e", expected}));
  // pkgutil receives the path as a plain argument, so it must arrive unescaped.
  EXPECT_EQ(recorded_args(tools_.pkgutil), (std::vector<std::string>{"--check-signature", package.string()}));
}

}  // namespace
}  // namespace mirl::app
