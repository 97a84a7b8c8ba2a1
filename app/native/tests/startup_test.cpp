/*
 * Checks how the application, built as at start-up, reacts to windows, run events, second starts
 * and links. The test shell stands in for the platform: a test delivers an event, then reads which
 * requests the window recorded and what state it ended in. Recorded calls are cleared after the
 * preparation, so that the comparison sees just the reaction. The last test covers the address
 * check by itself, without a shell.
 */
#include "mirl/app/startup.hpp"

#include <gtest/gtest.h>

#include "mirl/app/config.hpp"
#include "mirl/app/main_window.hpp"
#include "mirl/shell/testing/test_shell.hpp"

namespace mirl::app {
namespace {

using shell::RunEvent;
using shell::RunEventKind;
using shell::WindowEventKind;
using shell::testing::TestShell;

// The requests that bring the main window forward, in the order they must be made.
const std::vector<std::string> kShowMain{"show", "unminimize", "set_focus"};

// The application as start-up builds it, on the recording shell, with the loop "running".
struct Started {
  // The shell is built before the constructor body runs, so the environment can be replaced before
  // run() triggers the start-up work.
  TestShell shell{make_builder(), build_context()};
  Started() {
    // No cache folder: the start-up's clean-up of earlier downloads leaves the real one alone.
    shell.set_environment({});
    EXPECT_EQ(shell.run(on_run_event), 0);
  }
  // Looks the window up by label at each call. The result may be null, so the first test to use it
  // asserts that it is there.
  std::shared_ptr<shell::testing::TestWindow> main() { return shell.test_window("main"); }
};

// The list is compared in order, so adding or moving a registration step in the builder means
// changing it here too.
TEST(Startup, BuilderRegistersServicesAndHooksInOrder) {
  const shell::Builder builder = make_builder();
  EXPECT_EQ(builder.steps(), (std::vector<std::string>{"single_instance", "opener", "deep_links", "commands",
                                                       "setup", "window_event", "quit_request"}));
  EXPECT_TRUE(builder.opener_page_script());
}

TEST(Startup, ShowMainAsksShowUnminimizeFocusEvenWhenOneFails) {
  TestShell shell;
  show_main(shell);  // no main window: nothing happens
  auto main = shell.add_window("main");
  main->set_minimized(true);
  ASSERT_TRUE(main->hide());
  // hide() is itself recorded, and would otherwise stand first in the calls compared below.
  main->clear_calls();
  show_main(shell);
  EXPECT_EQ(main->calls(), kShowMain);
  EXPECT_TRUE(main->is_visible());
  EXPECT_FALSE(main->is_minimized());
  EXPECT_TRUE(main->focused());

  main->clear_calls();
  // With the requests failing, all three must still be attempted: a failed show does not stop the
  // unminimize or the focus.
  main->fail_requests(true);
  show_main(shell);
  EXPECT_EQ(main->calls(), kShowMain);
}

TEST(Startup, ClosingMainHidesItOtherWindowsClose) {
  Started app;
  auto main = app.main();
  ASSERT_TRUE(main);
  // Delivery returns true both for the hidden main window and for the destroyed ones below, so the
  // windows themselves have to be examined.
  EXPECT_TRUE(app.shell.deliver_window_event("main", WindowEventKind::CloseRequested));
  // The same window object is still registered: closing hid it and did not destroy it, so it can
  // be shown again later.
  EXPECT_EQ(app.shell.window("main"), main);
  EXPECT_FALSE(main->is_visible());
  EXPECT_EQ(main->calls(), std::vector<std::string>{"hide"});

  // Only a label of exactly "main" is the main window.
  for (const char* label : {"Main", "main2", "mai", "checkout"}) {
    // The labels differ in case, in length or altogether, which rules out a prefix match or one
    // that ignores case.
    auto other = app.shell.add_window(label);
    EXPECT_TRUE(app.shell.deliver_window_event(label, WindowEventKind::CloseRequested));
    EXPECT_TRUE(other->destroyed()) << label;
    EXPECT_TRUE(other->calls().empty()) << label;
  }
  // Other events of the main window change nothing.
  main->clear_calls();
  for (auto kind : {WindowEventKind::Focused, WindowEventKind::Unfocused, WindowEventKind::Resized}) {
    app.shell.deliver_window_event("main", kind);
  }
  EXPECT_TRUE(main->calls().empty());
}

// Ready, ExitRequested and Exit leave the window alone. Reopen and a second start both bring it
// forward, and the second start is tried on a hidden, minimized window.
TEST(Startup, ReopenAndSecondStartBringMainForward) {
  Started app;
  auto main = app.main();
  main->clear_calls();
  for (auto kind : {RunEventKind::Ready, RunEventKind::ExitRequested, RunEventKind::Exit}) {
    app.shell.deliver_run_event(RunEvent{kind, 0});
  }
  EXPECT_TRUE(main->calls().empty());
  app.shell.deliver_run_event(RunEvent{RunEventKind::Reopen, 0});
  EXPECT_EQ(main->calls(), kShowMain);

  main->clear_calls();
  ASSERT_TRUE(main->hide());
  main->set_minimized(true);
  app.shell.deliver_second_instance({"kestrune-mirl", "kestrunemirl://ignored"}, "/tmp");
  EXPECT_TRUE(main->is_visible());
  EXPECT_FALSE(main->is_minimized());
  EXPECT_TRUE(main->focused());
}

// One bad element spoils the whole list: an address followed by the number 3 shows nothing. An
// empty list has no bad element, so it does show the window.
TEST(Startup, DeepLinksShowMainOnlyForListsOfAddresses) {
  struct Case {
    const char* payload;
    bool shows;
  };
  for (const Case& c : std::vector<Case>{{R"(["kestrunemirl://auth?code=1"])", true},
                                         {R"(["kestrunemirl://a","https://example.com/x"])", true},
                                         {"[]", true},
                                         {R"({"url":"kestrunemirl://a"})", false},
                                         {R"("kestrunemirl://a")", false},
                                         {R"(["kestrunemirl://a", 3])", false},
                                         {R"(["not an address"])", false},
                                         {R"(["https://"])", false},
                                         {"null", false}}) {
    // A new application per case keeps the visibility left by one payload from deciding the next.
    Started app;
    auto main = app.main();
    ASSERT_TRUE(main->hide());
    main->clear_calls();
    app.shell.deliver_deep_link_payload(c.payload);
    EXPECT_EQ(main->is_visible(), c.shows) << c.payload;
    // Also checks that a refused payload makes no request at all, which the visibility alone would
    // not show.
    EXPECT_EQ(main->calls().empty(), !c.shows) << c.payload;
  }
}

// A link not only shows the window but is also emitted, as a JSON list even for a single address.
TEST(Startup, DeepLinkReachesThePageToo) {
  Started app;
  app.shell.deliver_deep_links({"kestrunemirl://auth?code=7"});
  const auto emitted = app.shell.emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].name, shell::kDeepLinkEvent);
  EXPECT_EQ(emitted[0].payload, R"(["kestrunemirl://auth?code=7"])");
}

TEST(Startup, UnknownCommandsAnswerNotFound) {
  Started app;
  app.shell.deliver_command("1", "scan_Installed", R"({"products":[]})");
  const auto answer = app.shell.answer("1");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->body, "command scan_Installed not found");
}

TEST(Startup, AbsoluteAddresses) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"kestrunemirl://auth?code=1", true},
                                         {"kestrunemirl:x", true},
                                         {"mailto:a@b.c", true},
                                         {"https://example.com", true},
                                         {"HTTPS://user@example.com/", true},
                                         {"https://", false},
                                         {"https://user@/", false},
                                         {"http:///x", true},  // special schemes skip extra slashes
                                         {"1http://a", false},
                                         {"://a", false},
                                         {"no scheme", false},
                                         {"", false}}) {
    EXPECT_EQ(is_absolute_url(c.text), c.ok) << c.text;
  }
}

}  // namespace
}  // namespace mirl::app
