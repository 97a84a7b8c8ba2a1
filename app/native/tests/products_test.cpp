/*
 * Drives the product commands through the test shell against a temporary home, system folder and
 * fake macOS tools. A test lays out bundles or obstacles on disk, sends a command with JSON
 * arguments, then compares the answer with a fresh scan and looks at the files and the tools'
 * logs. Commands that open the folder picker are delivered without waiting, because their answer
 * comes after the test has answered or closed the pick.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mirl/app/products.hpp"
#include "mirl/core/scan.hpp"
#include "product_sandbox.hpp"

namespace mirl::app {
namespace {

namespace fs = std::filesystem;
using shell::CommandAnswer;
using shell::testing::TestShell;

// Adds a shell with its own cache folder to the sandbox, and short ways to name bundles and
// expected answers.
class Products : public testing::ProductSandbox {
 protected:
  // The sandbox comes first because root_ and the fake tools must exist before the shell is built.
  // The cache variable and the identifier together give the downloads path that a test below looks
  // for: root_/cache/com.kestrune.mirl/downloads.
  void SetUp() override {
    ProductSandbox::SetUp();
    shell::Context context;
    context.info.identifier = "com.kestrune.mirl";
    shell_ = std::make_unique<TestShell>(make_builder(), context);
    shell_->set_environment({{"XDG_CACHE_HOME", (root_ / "cache").string()}});
  }
  // The shell goes before the sandbox, since its command handler uses this fixture's runtime and
  // the installed services.
  void TearDown() override {
    shell_.reset();
    ProductSandbox::TearDown();
  }

  // Hides the base method of the same name, which also takes the shell. It waits for the answer,
  // so it does not suit a command that opens the picker.
  CommandAnswer run(const std::string& command, const std::string& args) {
    return ProductSandbox::run(*shell_, command, args);
  }

  // The result is dereferenced unchecked: the install target must have a folder for the format,
  // which holds for both VST3 and AU here.
  fs::path user(core::Format format, const std::string& name) const {
    return *core::bundle_path(core::install_target(), format, name);
  }
  fs::path system(core::Format format, const std::string& name) const {
    return *core::bundle_path(core::Location::under(core::Scope::System, system_root_, true),
                              format, name);
  }
  // Scans at the moment of the call. Used after a command, it describes the disk as the command
  // left it.
  static std::string scan_json(const std::string& name) {
    return installed_product_json(core::scan_product(name));
  }
  // Built from home_ alone, so it stays the expected answer even when a custom VST3 folder is
  // stored.
  std::string location_json() const {
    const fs::path plugins = home_ / "Library/Audio/Plug-Ins";
    return R"({"platform":"macos","vst3":")" + (plugins / "VST3").string() + R"(","au":")" +
           (plugins / "Components").string() + R"(","custom":false})";
  }

  // Waits until the command has opened the folder picker.
  void wait_for_picker() {
    // Polls because the command runs on another thread: 1000 rounds of 5 ms give it about five
    // seconds before the assertion fails.
    for (int i = 0; i < 1000 && shell_->open_folder_picks() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(shell_->open_folder_picks(), 1U);
  }

  std::unique_ptr<TestShell> shell_;
};

// The id "a" comes first with Brask, which is installed, and again with Nothing, which is not. The
// empty state expected for "a" proves that the later entry replaced the earlier one.
TEST_F(Products, ScanInstalledAnswersEachIdOnceWithTheLaterEntry) {
  make_bundle(user(core::Format::Vst3, "Morvelle"), "1.2.0");
  make_bundle(system(core::Format::Au, "Morvelle"), "1.0.0");
  make_bundle(user(core::Format::Au, "Brask"), "2.0.0");

  EXPECT_EQ(run("scan_installed", R"({"products":[]})"), (CommandAnswer{true, "{}"}));
  const auto answer = run("scan_installed",
                          R"({"products":[{"id":"a","name":"Brask"},{"id":"m","name":"Morvelle"},)"
                          R"({"id":"a","name":"Nothing"}]})");
  ASSERT_TRUE(answer.ok) << answer.body;
  const Json expected = {
      {"a", Json::parse(scan_json("Nothing"))},
      {"m", Json::parse(scan_json("Morvelle"))},
  };
  // Both sides are compared as parsed JSON, so the spacing of the text plays no part.
  EXPECT_EQ(Json::parse(answer.body), expected);
  EXPECT_EQ(Json::parse(answer.body)["a"],
            Json::parse(R"({"version":null,"bundles":[],"has_legacy_system_copy":false})"));
  // Morvelle has a user VST3 and a system AU. The system bundle alone sets the flag, whatever its
  // format.
  EXPECT_EQ(Json::parse(answer.body)["m"]["has_legacy_system_copy"], true);
}

TEST_F(Products, InstallLocationIsThePerUserFolders) {
  EXPECT_EQ(run("install_location", "{}"), (CommandAnswer{true, location_json()}));
  // A chosen folder changes neither where installs go nor the answer.
  ASSERT_TRUE(core::set_custom_vst3_dir(root_ / "chosen"));
  EXPECT_EQ(run("install_location", "{}"), (CommandAnswer{true, location_json()}));

  // A location with VST3 only has no AU folder, which is written as null rather than left out, and
  // the custom scope turns the flag on.
  const InstallLocation custom = install_location_of(core::Location::vst3_only(core::Scope::Custom, "/c"));
  EXPECT_EQ(to_json(custom).dump(), R"({"platform":"macos","vst3":"/c","au":null,"custom":true})");
}

// Both user formats go in one call while the system copy stays, so the answer still reports a
// legacy copy.
TEST_F(Products, UninstallProductRemovesTheUserBundlesAndRefreshes) {
  make_bundle(user(core::Format::Vst3, "Morvelle"), "1.2.0");
  make_bundle(user(core::Format::Au, "Morvelle"), "1.2.0");
  make_bundle(system(core::Format::Vst3, "Morvelle"), "1.0.0");

  const auto answer = run("uninstall_product", R"({"productId":"p","name":"Morvelle"})");
  EXPECT_EQ(answer, (CommandAnswer{true, scan_json("Morvelle")}));
  EXPECT_FALSE(fs::exists(user(core::Format::Vst3, "Morvelle")));
  EXPECT_FALSE(fs::exists(user(core::Format::Au, "Morvelle")));
  EXPECT_TRUE(fs::exists(system(core::Format::Vst3, "Morvelle")));
  // One restart of the registrar serves the whole removal, although two bundles were deleted.
  EXPECT_EQ(calls("killall"), (std::vector<std::vector<std::string>>{{"-9", "AudioComponentRegistrar"}}));

  // productId must be given even though the removal works by name.
  EXPECT_EQ(run("uninstall_product", R"({"name":"Morvelle"})"),
            (CommandAnswer{false, shell::argument_error_text("uninstall_product", "productId", "")}));
}

// The bundle itself lies in a writable AU folder, yet the blocked VST3 path is enough to send the
// whole removal the administrator's way. That way is refused on this platform, and nothing is
// deleted.
TEST_F(Products, UninstallProductFromAnUnwritableFolderNeedsTheAdministrator) {
  make_bundle(user(core::Format::Au, "Morvelle"), "1.2.0");
  // A file where the VST3 folder should be: it cannot be written, also by root.
  write_file(home_ / "Library/Audio/Plug-Ins/VST3", "");

  EXPECT_EQ(run("uninstall_product", R"({"productId":"p","name":"Morvelle"})"),
            (CommandAnswer{false, "Autorisation administrateur : uniquement sous Windows."}));
  // The downloads folder is made on this path even though the removal is then refused.
  EXPECT_TRUE(fs::is_directory(root_ / "cache/com.kestrune.mirl/downloads"));
  EXPECT_TRUE(fs::exists(user(core::Format::Au, "Morvelle")));
  EXPECT_TRUE(calls("killall").empty());
}

// Same blocked VST3 folder as above, but now the downloads folder fails too. The answer is that
// failure and not the administrator text, which shows that the folder is prepared first.
TEST_F(Products, UninstallProductReportsTheDownloadsFolderFailure) {
  make_bundle(user(core::Format::Au, "Morvelle"), "1.2.0");
  write_file(home_ / "Library/Audio/Plug-Ins/VST3", "");
  // The cache folder cannot be made: its parent is a file.
  write_file(root_ / "cache", "");
  const auto answer = run("uninstall_product", R"({"productId":"p","name":"Morvelle"})");
  EXPECT_EQ(answer, (CommandAnswer{false, core::Error::io(ENOTDIR).message()}));
}

// The name ends up in a path inside a quoted shell command, itself inside a quoted AppleScript
// string, so quotes, slashes and backslashes must never get that far. Dots, underscores, tabs,
// non-ASCII letters and the empty name are refused as well.
TEST_F(Products, RemoveLegacyCopyRefusesUnexpectedNamesBeforeAnything) {
  make_bundle(system(core::Format::Vst3, "Morvelle"), "1.0.0");
  for (const std::string name : {"", "Mor'velle", "Mor/velle", "Morvelle.vst3", "Mörvelle", "Mor\\velle",
                                 "Mor\"velle", "Mor_velle", "Mor\tvelle"}) {
    EXPECT_EQ(run("remove_legacy_copy", Json{{"name", name}}.dump()),
              (CommandAnswer{false, "Nom de plugin inattendu."}))
        << name;
  }
  // The NUL is written as a JSON escape because a std::string made from a plain literal would end
  // at it and test just "Mor".
  EXPECT_EQ(run("remove_legacy_copy", R"({"name":"Mor\u0000velle"})"),
            (CommandAnswer{false, "Nom de plugin inattendu."}));
  EXPECT_TRUE(calls("osascript").empty());
  EXPECT_TRUE(fs::exists(system(core::Format::Vst3, "Morvelle")));
  // Letters, digits, spaces and hyphens pass, so the refusals above are not simply a check that
  // rejects everything.
  EXPECT_TRUE(valid_legacy_name("Morvelle 2-Pro"));
}

TEST_F(Products, RemoveLegacyCopyWithoutCopiesAnswersTheScan) {
  make_bundle(user(core::Format::Vst3, "Morvelle"), "1.2.0");
  // A dangling link is no copy.
  fs::create_directories(system_root_ / "VST3");
  fs::create_symlink(root_ / "nowhere", system(core::Format::Vst3, "Morvelle"));

  EXPECT_EQ(run("remove_legacy_copy", R"({"name":"Morvelle"})"),
            (CommandAnswer{true, scan_json("Morvelle")}));
  // With nothing to remove, the administrator is not asked and the registrar is not restarted.
  EXPECT_TRUE(calls("osascript").empty());
  EXPECT_TRUE(calls("killall").empty());
}

// The fake osascript strips the AppleScript wrapper and runs the rm command inside it, so the
// deletion checked below really comes from the script text.
TEST_F(Products, RemoveLegacyCopyRunsTheAdministratorScript) {
  make_bundle(user(core::Format::Vst3, "Morvelle Pro"), "1.2.0");
  make_bundle(system(core::Format::Au, "Morvelle Pro"), "1.0.0");

  const auto answer = run("remove_legacy_copy", R"({"name":"Morvelle Pro"})");
  // The space in the name makes the single quotes matter: without them rm would receive two paths
  // and leave the bundle in place.
  const std::string script = "do shell script \"/bin/rm -rf '" +
                             system(core::Format::Au, "Morvelle Pro").string() +
                             "'\" with administrator privileges";
  EXPECT_EQ(calls("osascript"), (std::vector<std::vector<std::string>>{{"-e", script}}));
  // The granted script removed the copy; the answer is the scan after it.
  EXPECT_FALSE(fs::exists(system(core::Format::Au, "Morvelle Pro")));
  EXPECT_EQ(answer, (CommandAnswer{true, scan_json("Morvelle Pro")}));
  EXPECT_EQ(Json::parse(answer.body)["has_legacy_system_copy"], false);
  EXPECT_EQ(calls("killall"), (std::vector<std::vector<std::string>>{{"-9", "AudioComponentRegistrar"}}));
}

// The fake tool carries out the script just for status 0, so with 1 and 2 both copies survive. The
// two statuses give the same answer.
TEST_F(Products, RemoveLegacyCopyCancelledOrFailedLeavesTheCopies) {
  make_bundle(system(core::Format::Vst3, "Morvelle"), "1.0.0");
  make_bundle(system(core::Format::Au, "Morvelle"), "1.0.0");

  for (const int status : {1, 2}) {
    set_status("osascript", status);
    EXPECT_EQ(run("remove_legacy_copy", R"({"name":"Morvelle"})"),
              (CommandAnswer{false, "Suppression annulée."}));
  }
  // Both copies go into one script, VST3 before AU, so the administrator is asked once per
  // command.
  const std::string script = "do shell script \"/bin/rm -rf '" +
                             system(core::Format::Vst3, "Morvelle").string() + "' '" +
                             system(core::Format::Au, "Morvelle").string() +
                             "'\" with administrator privileges";
  // Two identical calls, one for each status tried above.
  EXPECT_EQ(calls("osascript"), (std::vector<std::vector<std::string>>(2, {"-e", script})));
  EXPECT_TRUE(fs::exists(system(core::Format::Vst3, "Morvelle")));
  EXPECT_TRUE(fs::exists(system(core::Format::Au, "Morvelle")));
  EXPECT_TRUE(calls("killall").empty());

  // A script that cannot be started: the system's text.
  Services without_osascript = services();
  macos::ToolPaths paths;
  paths.osascript = root_ / "no-osascript";
  paths.killall = tools_ / "killall";
  without_osascript.system = std::make_shared<const macos::System>(paths, nullptr);
  install(std::move(without_osascript));
  EXPECT_EQ(run("remove_legacy_copy", R"({"name":"Morvelle"})"),
            (CommandAnswer{false, core::Error::io(ENOENT).message()}));
}

TEST_F(Products, ChooseVst3FolderStoresThePickedFolder) {
  // Delivered directly because the answer cannot come before the pick is answered below. Waiting
  // for it here would block the test.
  shell_->deliver_command("c1", "choose_vst3_folder", R"({"reset":false})");
  wait_for_picker();
  const auto picks = shell_->folder_picks();
  ASSERT_EQ(picks.size(), 1U);
  EXPECT_EQ(picks[0].start_folder, core::install_target().vst3);
  EXPECT_EQ(picks[0].title, "");
  ASSERT_TRUE(shell_->answer_folder_pick(root_ / "My Plug-Ins"));
  // The picked folder is stored, but the answer still names the per-user folders.
  EXPECT_EQ(shell_->wait_answer("c1"), (CommandAnswer{true, location_json()}));
  EXPECT_EQ(Json::parse(read_file(core::settings_file()))["vst3_dir"], (root_ / "My Plug-Ins").string());

  // Reset removes the key and answers the location.
  EXPECT_EQ(run("choose_vst3_folder", R"({"reset":true})"), (CommandAnswer{true, location_json()}));
  EXPECT_FALSE(Json::parse(read_file(core::settings_file())).contains("vst3_dir"));
  // The count is still one, so the reset opened no picker.
  EXPECT_EQ(shell_->folder_picks().size(), 1U);
}

// A cancelled pick is a success that changes nothing, whereas a picker closed without an answer is
// a failure. Neither creates the settings file.
TEST_F(Products, ChooseVst3FolderCancelledOrClosed) {
  shell_->deliver_command("c1", "choose_vst3_folder", R"({"reset":false})");
  wait_for_picker();
  ASSERT_TRUE(shell_->answer_folder_pick(std::nullopt));
  EXPECT_EQ(shell_->wait_answer("c1"), (CommandAnswer{true, location_json()}));
  EXPECT_FALSE(fs::exists(core::settings_file()));

  shell_->deliver_command("c2", "choose_vst3_folder", R"({"reset":false})");
  // Expects exactly one open pick again, which works because the answered one no longer counts as
  // open.
  wait_for_picker();
  ASSERT_TRUE(shell_->close_folder_pick());
  EXPECT_EQ(shell_->wait_answer("c2"), (CommandAnswer{false, "channel closed"}));
  EXPECT_FALSE(fs::exists(core::settings_file()));

  // The text "true" is not taken for a boolean, and the error names the argument and the type
  // found.
  EXPECT_EQ(run("choose_vst3_folder", R"({"reset":"true"})"),
            (CommandAnswer{false, shell::argument_error_text("choose_vst3_folder", "reset",
                                                             R"(invalid type: string "true", expected a boolean)")}));
}

// Both ways of writing the settings report the same system error. In the second, the picker opens
// normally and the failure appears once there is a folder to store.
TEST_F(Products, ChooseVst3FolderReportsTheSettingsFailure) {
  // The settings folder cannot be made: a file stands where a parent folder should be.
  write_file(home_ / "Library/Application Support/Kestrune Audio", "");
  EXPECT_EQ(run("choose_vst3_folder", R"({"reset":true})"),
            (CommandAnswer{false, core::Error::io(ENOTDIR).message()}));
  shell_->deliver_command("c1", "choose_vst3_folder", R"({"reset":false})");
  wait_for_picker();
  ASSERT_TRUE(shell_->answer_folder_pick(root_ / "chosen"));
  EXPECT_EQ(shell_->wait_answer("c1"), (CommandAnswer{false, core::Error::io(ENOTDIR).message()}));
}

}  // namespace
}  // namespace mirl::app
