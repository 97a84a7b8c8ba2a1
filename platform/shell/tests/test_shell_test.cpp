/*
 * Exercises TestShell, which lets a test play both the application and the world around it:
 * handlers are registered through a Builder, then the test delivers commands, closes windows or
 * settles folder picks, and reads back what happened. A Builder is filled before it is moved into
 * the shell.
 */
#include "mirl/shell/testing/test_shell.hpp"

#include <gtest/gtest.h>

namespace mirl::shell::testing {
namespace {

TEST(TestShell, UnknownCommandsGetTheNotFoundAnswer) {
  Builder builder;
  builder.commands([](CommandRequest& request, App&) {
    // Returning false declines the command; with no taker, the shell itself answers not found.
    // Names are matched by case, so Ping is not ping.
    if (request.command() != "ping") return false;
    request.ok(request.args());
    return true;
  });
  TestShell shell(std::move(builder));
  shell.deliver_command("1", "ping", R"({"a":1})");
  shell.deliver_command("2", "Ping");
  EXPECT_EQ(shell.answer("1"), (CommandAnswer{true, R"({"a":1})"}));
  EXPECT_EQ(shell.answer("2"), (CommandAnswer{false, "command Ping not found"}));
  EXPECT_EQ(shell.answer_count("1"), 1);
}

TEST(TestShell, CloseRequestDestroysUnlessPrevented) {
  Builder builder;
  builder.on_window_event([](Window& w, WindowEvent& e) {
    if (w.label() == "keep" && e.kind() == WindowEventKind::CloseRequested) e.prevent_close();
  });
  TestShell shell(std::move(builder));
  auto keep = shell.add_window("keep");
  auto other = shell.add_window("other");
  std::vector<WindowEventKind> seen;
  other->on_event([&](Window&, WindowEvent& e) { seen.push_back(e.kind()); });
  // close reports success here although the handler keeps the window: a prevented close is not a
  // failure.
  EXPECT_TRUE(keep->close());
  EXPECT_EQ(shell.window("keep"), keep);
  EXPECT_TRUE(other->close());
  EXPECT_EQ(shell.window("other"), nullptr);
  EXPECT_TRUE(other->destroyed());
  EXPECT_EQ(seen, (std::vector{WindowEventKind::CloseRequested, WindowEventKind::Destroyed}));
  EXPECT_FALSE(other->show());
}

TEST(TestShell, FolderPickerAnswersOrReportsChannelClosed) {
  TestShell shell;
  std::vector<FolderPickResult> results;
  shell.pick_folder({}, [&](FolderPickResult r) { results.push_back(std::move(r)); });
  shell.pick_folder({}, [&](FolderPickResult r) { results.push_back(std::move(r)); });
  // Pending picks are settled in the order they were asked for: the path goes to the first, the
  // close to the second, and a further close finds nothing left and returns false.
  EXPECT_TRUE(shell.answer_folder_pick(std::filesystem::path("/tmp/x")));
  EXPECT_TRUE(shell.close_folder_pick());
  EXPECT_FALSE(shell.close_folder_pick());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].value(), std::filesystem::path("/tmp/x"));
  EXPECT_EQ(results[1].error().text(), kChannelClosed);
}

TEST(TestShell, RunCreatesConfiguredWindowsThenSetup) {
  Context context;
  WindowConfig main;
  main.label = "main";
  main.title = "T";
  context.windows.push_back(main);
  bool main_existed = false;
  Builder builder;
  builder.setup([&](App& app) -> Status {
    main_existed = app.window("main") != nullptr;
    // A failing setup makes run return 1, but the configured windows already exist by then and
    // remain reachable afterwards.
    return std::unexpected(Error("no tray"));
  });
  TestShell shell(std::move(builder), std::move(context));
  EXPECT_EQ(shell.run({}), 1);
  EXPECT_TRUE(main_existed);
  EXPECT_EQ(shell.setup_result()->error().text(), "no tray");
  EXPECT_EQ(shell.test_window("main")->title(), "T");
}

}  // namespace
}  // namespace mirl::shell::testing
