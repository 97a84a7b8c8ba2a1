/*
 * Drives the tray menu through a test shell: activates items by id, then checks the calls made on
 * the main window, the emitted events and the exit code. The fixture builds a shell around the
 * command dispatcher, adds the window named main and creates the tray, so its tests begin with the
 * French menu. Language changes go in as commands and are checked by comparing the labels with two
 * expected lists. Calls and events accumulate, so a test that needs a clean record clears them
 * before acting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirl/app/commands.hpp"
#include "mirl/app/events.hpp"
#include "mirl/app/tray.hpp"
#include "mirl/shell/testing/test_shell.hpp"

namespace mirl::app {
namespace {

using shell::CommandAnswer;
using shell::testing::EmittedEvent;
using shell::testing::TestShell;

// Labels in menu order, with accents as UTF-8 bytes. A hex escape takes in every hex digit that
// follows it, so a letter from a to f straight after one would change the byte.
const std::vector<std::string> kFrench = {
    "Ouvrir Kestrune Mirl",
    "",
    "Rechercher les mises \xC3\xA0 jour\xE2\x80\xA6",
    "R\xC3\xA9glages\xE2\x80\xA6",
    "",
    "Fermer la fen\xC3\xAAtre",
    "Quitter Kestrune Mirl",
};
const std::vector<std::string> kEnglish = {
    "Open Kestrune Mirl", "", "Check for Updates\xE2\x80\xA6", "Settings\xE2\x80\xA6", "",
    "Close Window",       "Quit Kestrune Mirl",
};

class Tray : public ::testing::Test {
 protected:
  Tray() : shell_(make_builder()) {
    main_ = shell_.add_window("main");
    EXPECT_TRUE(tray::create(shell_));
    tray_ = shell_.test_tray("kestrune-mirl");
  }

  // Static, because it runs in the initializer of shell_, before the members declared after it
  // exist.
  static shell::Builder make_builder() {
    shell::Builder builder;
    builder.commands(&dispatch_command);
    return builder;
  }

  // Takes raw JSON, so the caller supplies the quotes: R"("en")" becomes {"lang":"en"}. The answer
  // is dereferenced straight after delivery, so the command must have been answered by then.
  CommandAnswer set_language(const std::string& lang_json) {
    const std::string id = std::to_string(next_id_++);
    shell_.deliver_command(id, "set_tray_language", R"({"lang":)" + lang_json + "}");
    return *shell_.answer(id);
  }

  TestShell shell_;
  std::shared_ptr<shell::testing::TestWindow> main_;
  std::shared_ptr<shell::testing::TestTray> tray_;
  int next_id_ = 0;
};

TEST_F(Tray, IsCreatedFrenchWithItsIconAndHandler) {
  ASSERT_NE(tray_, nullptr);
  const shell::TraySpec spec = tray_->spec();
  EXPECT_EQ(tray_->labels(), kFrench);
  EXPECT_EQ(spec.tooltip, "Kestrune Mirl");
  EXPECT_TRUE(spec.template_image);
  EXPECT_TRUE(spec.menu_on_left_click);
  std::vector<std::string> ids;
  const shell::Menu menu = tray_->menu();
  for (const auto& item : menu.items()) {
    ids.push_back(item.id);
    EXPECT_TRUE(item.enabled);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"open", "", "updates", "settings", "", "close", "quit"}));
  // A 36 x 36 PNG, 8-bit RGBA (colour type 6).
  const auto& png = spec.png;
  // 33 bytes hold the 8-byte signature and the whole IHDR chunk: 4 length, 4 type, 13 data and 4
  // checksum. This keeps the fixed offsets below within the data.
  ASSERT_GE(png.size(), 33U);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  // PNG integers are big-endian: the bytes 0, 0, 0, 36 give 36. Width starts at 16 and height at
  // 20.
  const auto be32 = [&](std::size_t at) {
    return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
  };
  EXPECT_EQ(be32(16), 36);
  EXPECT_EQ(be32(20), 36);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
}

TEST_F(Tray, CreateFailsWithTheShellsError) {
  // A second shell is used because the fixture's own shell already has its tray.
  TestShell other;
  other.fail_create_tray("no status area");
  auto made = tray::create(other);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(), "no status area");
}

TEST_F(Tray, LanguageIsEnglishOnlyForExactlyEn) {
  // The order matters: the menu goes to English, back to French, then to English twice, so both a
  // return and a repeated choice are covered.
  const std::vector<std::pair<std::string, const std::vector<std::string>*>> cases = {
      {R"("en")", &kEnglish}, {R"("fr")", &kFrench}, {R"("EN")", &kFrench},
      {R"("en-US")", &kFrench}, {R"("")", &kFrench}, {R"("en")", &kEnglish},
      {R"("en")", &kEnglish},
  };
  for (const auto& [lang, labels] : cases) {
    EXPECT_EQ(set_language(lang), (CommandAnswer{true, "null"})) << lang;
    EXPECT_EQ(tray_->labels(), *labels) << lang;
  }
  // The handler still works with the rebuilt menu's items.
  main_->set_minimized(true);
  EXPECT_TRUE(shell_.activate_tray_item("kestrune-mirl", "settings"));
  EXPECT_EQ(shell_.emitted(), (std::vector<EmittedEvent>{{"", "tray", R"("settings")"}}));
}

TEST_F(Tray, AFailedMenuChangeAnswersTheErrorAndKeepsTheMenu) {
  tray_->fail_requests(true);
  const CommandAnswer answer = set_language(R"("en")");
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(answer.body.empty());
  EXPECT_EQ(tray_->labels(), kFrench);
}

TEST_F(Tray, UpdatesAndSettingsBringTheWindowForwardThenEmit) {
  for (const std::string item : {"updates", "settings"}) {
    main_->set_minimized(true);
    ASSERT_TRUE(main_->hide());
    // The hide just above was recorded too and would otherwise precede the expected calls.
    main_->clear_calls();
    shell_.clear_emitted();
    EXPECT_TRUE(shell_.activate_tray_item("kestrune-mirl", item));
    EXPECT_EQ(main_->calls(), (std::vector<std::string>{"show", "unminimize", "set_focus"})) << item;
    EXPECT_TRUE(main_->is_visible());
    EXPECT_FALSE(main_->is_minimized());
    EXPECT_EQ(shell_.emitted(), (std::vector<EmittedEvent>{{"", "tray", "\"" + item + "\""}}));
  }
}

TEST_F(Tray, FailuresOfWindowRequestsAndEmissionsAreIgnored) {
  main_->fail_requests(true);
  shell_.fail_emit("no page");
  shell_.activate_tray_item("kestrune-mirl", "updates");
  // Every request is still tried.
  EXPECT_EQ(main_->calls(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_FALSE(shell_.exit_code());
}

TEST_F(Tray, OpenShowsAndEmitsNothing) {
  ASSERT_TRUE(main_->hide());
  main_->clear_calls();
  shell_.activate_tray_item("kestrune-mirl", "open");
  EXPECT_EQ(main_->calls(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_TRUE(shell_.emitted().empty());
}

TEST_F(Tray, CloseHidesWithoutShowingFirst) {
  shell_.activate_tray_item("kestrune-mirl", "close");
  EXPECT_EQ(main_->calls(), (std::vector<std::string>{"hide"}));
  EXPECT_FALSE(main_->is_visible());
  // Already hidden: still hidden, nothing shown.
  shell_.activate_tray_item("kestrune-mirl", "close");
  EXPECT_EQ(main_->calls(), (std::vector<std::string>{"hide", "hide"}));
  EXPECT_FALSE(main_->is_visible());
  EXPECT_TRUE(shell_.emitted().empty());
}

TEST_F(Tray, UnknownIdsAndLookalikesDoNothing) {
  // Differences in case or a trailing space must not match an item, so ids are compared exactly.
  for (const std::string id : {"Quit", "quit ", "", "tray", "Open"}) {
    shell_.activate_tray_item("kestrune-mirl", id);
  }
  EXPECT_TRUE(main_->calls().empty());
  EXPECT_TRUE(shell_.emitted().empty());
  EXPECT_FALSE(shell_.exit_code());
}

TEST_F(Tray, QuitExitsWithStatusZero) {
  shell_.activate_tray_item("kestrune-mirl", "quit");
  EXPECT_EQ(shell_.exit_code(), 0);
}

TEST(TrayWithoutWindow, ItemsDoNothingWhenThereIsNoMainWindow) {
  TestShell shell;
  // The name differs from main only in its capital letter, so this window must stay untouched.
  shell.add_window("Main");
  ASSERT_TRUE(tray::create(shell));
  shell.activate_tray_item("kestrune-mirl", "close");
  shell.activate_tray_item("kestrune-mirl", "open");
  EXPECT_TRUE(shell.test_window("Main")->calls().empty());
}

}  // namespace
}  // namespace mirl::app
