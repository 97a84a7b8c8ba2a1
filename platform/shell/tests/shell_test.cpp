#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mirl/shell/app.hpp"
#include "mirl/shell/command.hpp"
#include "mirl/shell/context.hpp"
#include "mirl/shell/testing/test_shell.hpp"
#include "mirl/shell/tray.hpp"
#include "text.hpp"

namespace mirl::shell {
namespace {

TEST(CommandRequest, AnswersExactlyOnceAcrossThreads) {
  std::vector<CommandAnswer> answers;
  std::mutex m;
  CommandRequest request("7", "cmd", "", [&](CommandAnswer a) {
    std::scoped_lock lock(m);
    answers.push_back(std::move(a));
  });
  EXPECT_EQ(request.args(), "{}");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { i % 2 ? request.ok("1") : request.error("e"); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_TRUE(request.answered());
  EXPECT_FALSE(request.ok("2"));
}

TEST(CommandRequest, MovedRequestAnswersOnceAndInvalidJsonBecomesError) {
  std::vector<CommandAnswer> answers;
  CommandRequest first("1", "cmd", "{}", [&](CommandAnswer a) { answers.push_back(std::move(a)); });
  CommandRequest moved = std::move(first);
  EXPECT_FALSE(first.ok("null"));  // NOLINT(bugprone-use-after-move): a moved-from request stays inert
  EXPECT_TRUE(moved.ok("{not json"));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].body, "the command's result is not valid JSON");
}

TEST(Menu, RejectsBadItemsAndRelabels) {
  EXPECT_FALSE(Menu::make({MenuItem::item("", "x")}));
  EXPECT_FALSE(Menu::make({MenuItem::item("a", "x"), MenuItem::item("a", "y")}));
  EXPECT_FALSE(Menu::make({MenuItem::item("a", "\xff")}));
  auto menu = Menu::make({MenuItem::item("open", "Ouvrir"), MenuItem::separator_item(),
                          MenuItem::separator_item(), MenuItem::item("quit", "Quitter")});
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->set_label("quit", "Quit"));
  EXPECT_EQ(menu->items()[3].label, "Quit");
  EXPECT_FALSE(menu->set_label("missing", "x"));
  EXPECT_FALSE(menu->set_label("", "x"));
}

TEST(Assets, FallbackOrder) {
  std::map<std::string, std::string> files{{"/index.html", "doc"},
                                           {"/about.html", "about"},
                                           {"/guide/index.html", "guide"},
                                           {"/assets/index-abcd1234.js", "js"}};
  AssetTable table;
  table.lookup = [&](std::string_view key) -> std::optional<std::string> {
    auto it = files.find(std::string(key));
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    std::string path, key;
  };
  for (const Case& c : std::vector<Case>{{"", "/index.html"},
                                         {"/", "/index.html"},
                                         {"/assets/index-abcd1234.js", "/assets/index-abcd1234.js"},
                                         {"/about", "/about.html"},
                                         {"/guide", "/guide/index.html"},
                                         {"/guide/", "/guide/index.html"},
                                         {"/assets/missing.js", "/index.html"}}) {
    auto found = find_asset(table, c.path);
    ASSERT_TRUE(found) << c.path;
    EXPECT_EQ(found->key, c.key) << c.path;
  }
  files.erase("/index.html");
  EXPECT_FALSE(find_asset(table, "/nothing"));
}

TEST(Assets, MediaTypes) {
  EXPECT_EQ(media_type("/index.html", ""), "text/html");
  EXPECT_EQ(media_type("/assets/index-1.js", ""), "text/javascript");
  EXPECT_EQ(media_type("/assets/index-1.css", ""), "text/css");
  EXPECT_EQ(media_type("/assets/AlbertSans-400-1.ttf", ""), "font/ttf");
  EXPECT_EQ(media_type("/assets/logo", "\x89PNG\r\n"), "image/png");
  EXPECT_EQ(media_type("/x", "?"), "application/octet-stream");
}

TEST(Opener, OnlyWebMailAndPhoneAddresses) {
  struct Case {
    const char* url;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"https://example.com/", true},
                                         {"HTTP://example.com", true},
                                         {"mailto:a@example.com", true},
                                         {"tel:+331234", true},
                                         {"file:///etc/passwd", false},
                                         {"javascript:alert(1)", false},
                                         {"kestrunemirl://auth", false},
                                         {"https:example.com", false},
                                         {"https://", false},
                                         {"https://a\n.com", false},
                                         {"", false}}) {
    EXPECT_EQ(openable_with_system(c.url), c.ok) << c.url;
  }
}

TEST(Events, NamesAndPayloadsAreChecked) {
  testing::TestShell shell;
  std::vector<Event> seen;
  const ListenerId id = shell.listen("tray", [&](const Event& e) { seen.push_back(e); });
  shell.listen("other", [&](const Event& e) { seen.push_back(e); });
  EXPECT_TRUE(shell.emit("tray", "\"updates\""));
  EXPECT_FALSE(shell.emit("tray", "updates"));
  EXPECT_FALSE(shell.emit("", "null"));
  EXPECT_FALSE(shell.emit("a b", "null"));
  shell.unlisten(id);
  EXPECT_TRUE(shell.emit("tray", "\"settings\""));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (Event{"tray", "\"updates\""}));
  EXPECT_EQ(shell.emitted().size(), 2u);
}

TEST(CacheDir, FromXdgCacheHomeElseHome) {
  Context context;
  context.info.identifier = "com.example.app";
  testing::TestShell shell({}, context);
  shell.set_environment({{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/home/u"}});
  EXPECT_EQ(shell.cache_dir().value(), "/x/cache/com.example.app");
  shell.set_environment({{"XDG_CACHE_HOME", "relative"}, {"HOME", "/home/u"}});
  EXPECT_EQ(shell.cache_dir().value(), "/home/u/.cache/com.example.app");
  shell.set_environment({{"HOME", "/home/u"}});
  EXPECT_EQ(shell.cache_dir().value(), "/home/u/.cache/com.example.app");
  shell.set_environment({});
  EXPECT_FALSE(shell.cache_dir());
}

TEST(JsonString, InjectedTextStaysInert) {
  using detail::json_string;
  EXPECT_EQ(json_string("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(json_string("</script><!--"), R"("\u003c/script\u003e\u003c!--")");
  EXPECT_EQ(json_string("\n\x01"), R"("\n\u0001")");
  EXPECT_EQ(json_string("\xe2\x80\xa8"), R"("\u2028")");
  EXPECT_EQ(json_string("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(json_string("\xff"), R"("\ufffd")");
  EXPECT_TRUE(detail::valid_json(json_string("x'y&z\xc0\x80")));
}

}  // namespace
}  // namespace mirl::shell
