/*
 * Exercises System with shell scripts in place of pkgutil, osascript, killall and open, and with a
 * fake query for running applications. A test sets a tool's output and status with answer(), calls
 * System, then compares the recorded arguments with the exact command line expected. A tool given
 * no answer prints nothing and exits with 0.
 */
#include "mirl/macos/system.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "fake_tools.hpp"

namespace mirl::macos {
namespace {

// Stands in for the running-applications query.
class FakeRunning final : public RunningApplications {
 public:
  std::vector<RunningApplication> apps;
  std::vector<std::string> asked;
  std::vector<pid_t> terminated;

  std::vector<RunningApplication> with_bundle_identifier(std::string_view id) override {
    asked.emplace_back(id);
    // One exact identifier has applications, so a query differing in letter case gets an empty
    // list.
    return id == "com.kestrune.mirl.pro" ? apps : std::vector<RunningApplication>{};
  }
  void terminate(const RunningApplication& app) override { terminated.push_back(app.pid); }
};

class MacSystem : public test::Sandbox {
 protected:
  MacSystem()
      : paths_{fake_tool("pkgutil"), fake_tool("osascript"), fake_tool("killall"), fake_tool("open")},
        running_(std::make_shared<FakeRunning>()),
        system_(paths_, running_) {}

  // paths_ and running_ come before system_ because members are initialised in declaration order
  // and system_ is built from them.
  ToolPaths paths_;
  std::shared_ptr<FakeRunning> running_;
  System system_;
};

// The report that is accepted for team AB12CD34EF; two refused variants are made from it by one
// replacement each.
constexpr const char* kSignedReport =
    "Package \"Pro.pkg\":\n"
    "   Status: signed by a developer certificate issued by Apple for distribution\n"
    "   Notarization: trusted by the Apple notary service\n"
    "   Certificate Chain:\n"
    "    1. Developer ID Installer: Kestrune Audio (AB12CD34EF)\n"
    "       Expires: 2031-02-01 22:12:15 +0000\n"
    "    2. Developer ID Certification Authority\n"
    "    3. Apple Root CA\n";

TEST_F(MacSystem, SignatureCheckRunsPkgutilAndReadsItsReport) {
  struct Case {
    std::string out;
    int status;
    bool accepted;
  };
  const std::string other_team = std::string(kSignedReport).replace(
      std::string(kSignedReport).find("AB12CD34EF"), 10, "ZZ99ZZ99ZZ");
  // The first "Installer" is the one in the line that names the team, so the team stays right and
  // the certificate kind alone causes the refusal.
  const std::string application_cert = std::string(kSignedReport).replace(
      std::string(kSignedReport).find("Installer"), 9, "Application");
  // The second case repeats the good report with exit status 1: the text alone is not enough.
  const Case cases[] = {
      {kSignedReport, 0, true},
      {kSignedReport, 1, false},
      {other_team, 0, false},
      {application_cert, 0, false},
      {"Package \"Pro.pkg\":\n   Status: no signature\n", 1, false},
  };
  // Without a team to compare with, no report is accepted, not even one naming "()".
  answer(paths_.pkgutil, "   1. Developer ID Installer: Nobody ()\n", "", 0);
  EXPECT_FALSE(system_.check_signature(dir_ / "dl" / "Pro.pkg")->signed_by_team(""));
  for (const auto& c : cases) {
    answer(paths_.pkgutil, c.out, "", c.status);
    const auto report = system_.check_signature(dir_ / "dl" / "Pro.pkg");
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->signed_by_team("AB12CD34EF"), c.accepted) << c.out;
    EXPECT_EQ(recorded_args(paths_.pkgutil),
              (std::vector<std::string>{"--check-signature", (dir_ / "dl" / "Pro.pkg").string()}));
  }
}

TEST_F(MacSystem, InstallerScriptIsExactAndEscaped) {
  const std::filesystem::path package = "/tmp/dl/quorrel \"x\" \\y.pkg";
  const std::string name = "Kestrune \"Pro\" \\ One";
  // This is the source as osascript receives it. Each quote and backslash of the inputs is escaped
  // for the AppleScript literal, so \y becomes \\y; quoting the path for the shell is left to
  // AppleScript's quoted form.
  const std::string expected =
      R"(do shell script "/usr/sbin/installer -pkg " & quoted form of "/tmp/dl/quorrel \"x\" \\y.pkg")"
      R"( & " -target /" with prompt "Kestrune Mirl veut installer Kestrune \"Pro\" \\ One." with administrator privileges)";
  EXPECT_EQ(System::installer_script(package, name), expected);

  const auto result = system_.install_package(package, name);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->outcome, AdminResult::Outcome::Done);
  EXPECT_EQ(recorded_args(paths_.osascript), (std::vector<std::string>{"-e", expected}));
}

TEST_F(MacSystem, AdministratorScriptOutcomes) {
  using Outcome = AdminResult::Outcome;
  struct Case {
    int status;
    std::string err;
    Outcome outcome;
    std::string detail;
  };
  // Status 0 is Done whatever the error text says. Otherwise -128 or "cancel" in any letter case
  // means Cancelled, and either is enough alone. The rest is Failed, with the trimmed text as
  // detail: -12 must not pass for -128, Unicode spaces are cut at both ends, and the byte FF
  // becomes the replacement character.
  const Case cases[] = {
      {0, "", Outcome::Done, ""},
      {0, "warning only\n", Outcome::Done, ""},
      {1, "0:111: execution error: User canceled. (-128)\n", Outcome::Cancelled, ""},
      {1, "ERROR -128\n", Outcome::Cancelled, ""},
      {1, "Operation CANCELLED by user\n", Outcome::Cancelled, ""},
      {1, "CaNcEl\n", Outcome::Cancelled, ""},
      {1, "  installer: The install failed.\n\n", Outcome::Failed, "installer: The install failed."},
      {1, "\xE2\x80\x83 -12 \xC2\xA0", Outcome::Failed, "-12"},
      {3, "", Outcome::Failed, ""},
      {1, "bad byte \xFF\n", Outcome::Failed, "bad byte \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    answer(paths_.osascript, "", c.err, c.status);
    const auto installed = system_.install_package("/tmp/x.pkg", "Pro");
    ASSERT_TRUE(installed.has_value()) << installed.error().message();
    EXPECT_EQ(installed->outcome, c.outcome);
    EXPECT_EQ(installed->detail, c.detail);
    // Uses the same answer files, since both calls go through osascript.
    const auto removed = system_.remove_with_privileges({"/Library/Audio/Plug-Ins/VST3/Morvelle.vst3"});
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    EXPECT_EQ(removed->outcome, c.outcome);
  }
}

TEST_F(MacSystem, RemovalScriptQuotesEachPathAndRefusesUnsafeOnes) {
  const std::vector<std::filesystem::path> paths{"/Library/Audio/Plug-Ins/VST3/Morvelle Two.vst3",
                                                 "/Library/Audio/Plug-Ins/Components/Morvelle Two.component"};
  // Single quotes hold each path together for the shell, and the double quotes enclose the
  // AppleScript literal around them.
  const std::string expected =
      "do shell script \"/bin/rm -rf '/Library/Audio/Plug-Ins/VST3/Morvelle Two.vst3' "
      "'/Library/Audio/Plug-Ins/Components/Morvelle Two.component'\" with administrator privileges";
  const auto result = system_.remove_with_privileges(paths);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(recorded_args(paths_.osascript), (std::vector<std::string>{"-e", expected}));

  // Clears the record of the accepted call, so was_run below speaks for the refused ones alone.
  std::filesystem::remove(paths_.osascript.string() + ".args");
  // A single quote would end the shell quoting, and a double quote or backslash would change the
  // AppleScript literal. One such path refuses the whole list, /ok.vst3 included, and an empty
  // list is refused too.
  for (const std::vector<std::filesystem::path>& unsafe :
       {std::vector<std::filesystem::path>{"/Library/x'; rm -rf ~; '.vst3"},
        std::vector<std::filesystem::path>{"/ok.vst3", "/Library/a\"b.vst3"},
        std::vector<std::filesystem::path>{"/Library/a\\b.vst3"}, std::vector<std::filesystem::path>{}}) {
    const auto refused = system_.remove_with_privileges(unsafe);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), std::errc::invalid_argument);
  }
  EXPECT_FALSE(was_run(paths_.osascript));
}

TEST_F(MacSystem, RefreshAudioUnitsKillsTheRegistrarAndIgnoresFailures) {
  answer(paths_.killall, "", "No matching processes belonging to you were found\n", 1);
  system_.refresh_audio_units();
  // Read without waiting, so refresh_audio_units must not return before killall has recorded them.
  EXPECT_EQ(recorded_args(paths_.killall), (std::vector<std::string>{"-9", "AudioComponentRegistrar"}));

  const System without_tools(ToolPaths{dir_ / "none", dir_ / "none", dir_ / "none", dir_ / "none"}, running_);
  without_tools.refresh_audio_units();  // nothing to run, nothing reported
}

TEST_F(MacSystem, OpenStartsWithoutWaiting) {
  ASSERT_TRUE(system_.open(dir_ / "Applications" / "Pro.app").has_value());
  EXPECT_EQ(wait_for_args(paths_.open), std::vector<std::string>{(dir_ / "Applications" / "Pro.app").string()});

  // Without this, wait_for_args would return at once with the arguments of the first start.
  std::filesystem::remove(paths_.open.string() + ".args");
  ASSERT_TRUE(system_.open_in_background("com.kestrune.mirl.pro").has_value());
  EXPECT_EQ(wait_for_args(paths_.open), (std::vector<std::string>{"-g", "-b", "com.kestrune.mirl.pro"}));
}

TEST_F(MacSystem, AbsentToolsFailWithTheSystemError) {
  const System without_tools(ToolPaths{dir_ / "none", dir_ / "none", dir_ / "none", dir_ / "none"}, running_);
  // The arguments are ones the calls accept, so each gets as far as starting its tool and reports
  // the errno value in the system category.
  const std::error_code errors[] = {
      without_tools.check_signature("/tmp/x.pkg").error(),
      without_tools.install_package("/tmp/x.pkg", "Pro").error(),
      without_tools.remove_with_privileges({"/Library/x.vst3"}).error(),
      without_tools.open("/Applications/Pro.app").error(),
      without_tools.open_in_background("com.kestrune.mirl.pro").error(),
  };
  for (const auto& error : errors) {
    EXPECT_EQ(error.value(), ENOENT);
    EXPECT_EQ(error.category(), std::system_category());
  }
}

TEST_F(MacSystem, RunningApplicationsGoThroughTheQuery) {
  // Two processes of one bundle count as two.
  running_->apps = {{101, "/Applications/Pro.app"}, {102, "/Applications/Pro.app"}};
  EXPECT_EQ(system_.count_running("com.kestrune.mirl.pro"), 2U);
  EXPECT_EQ(system_.count_running("com.kestrune.mirl.PRO"), 0U);
  for (const auto& app : system_.running_applications("com.kestrune.mirl.pro")) {
    system_.terminate(app);
  }
  EXPECT_EQ(running_->terminated, (std::vector<pid_t>{101, 102}));
}

}  // namespace
}  // namespace mirl::macos
