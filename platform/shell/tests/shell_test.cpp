/*
 * Checks the shell's building blocks one by one: answering commands, menus, asset lookup, media
 * types, addresses for the system opener, events, the cache directory, JSON quoting and the
 * reading of page messages. The tests share no state; the event and cache tests drive a TestShell,
 * while the others call the functions or classes directly. Several are tables of inputs, where the
 * text streamed into a check names the row that failed.
 */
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
#include "message.hpp"
#include "text.hpp"

namespace mirl::shell {
namespace {

// Eight threads race to answer one request, half with ok and half with error. Which one wins is
// open, so only the number of answers is checked.
TEST(CommandRequest, AnswersExactlyOnceAcrossThreads) {
  std::vector<CommandAnswer> answers;
  // Guards the list, so that a second callback would be counted instead of racing with the first
  // push.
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
  // After the joins no thread can touch answers, so it is read without the lock.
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
  // True means that this call answered the request, not that the command succeeded: the invalid
  // JSON is replaced by an error answer.
  EXPECT_TRUE(moved.ok("{not json"));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].body, "the command's result is not valid JSON");
}

TEST(Menu, RejectsBadItemsAndRelabels) {
  EXPECT_FALSE(Menu::make({MenuItem::item("", "x")}));
  EXPECT_FALSE(Menu::make({MenuItem::item("a", "x"), MenuItem::item("a", "y")}));
  EXPECT_FALSE(Menu::make({MenuItem::item("a", "\xff")}));
  // Two separators in a row must pass, as they are exempt from the rule against repeated ids.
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
  // The lookup reads files by reference, so the erase at the end changes what the same table
  // finds.
  table.lookup = [&](std::string_view key) -> std::optional<std::string> {
    auto it = files.find(std::string(key));
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    std::string path, key;
  };
  // A stored path is found as it is, /about gains .html, /guide and /guide/ lead to the index in
  // that folder, and a path that matches nothing gets /index.html, even a missing script.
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
  // No extension here, so the leading bytes decide; the next case has neither a known extension
  // nor known bytes and gets the generic type.
  EXPECT_EQ(media_type("/assets/logo", "\x89PNG\r\n"), "image/png");
  EXPECT_EQ(media_type("/x", "?"), "application/octet-stream");
}

TEST(Opener, OnlyWebMailAndPhoneAddresses) {
  struct Case {
    const char* url;
    bool ok;
  };
  // The scheme is compared without regard to case, but https also needs // and a host after it,
  // and a line break inside the address gets it refused.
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
  // Both accepted events are recorded, the second even though its listener was gone; the three
  // refused ones leave no trace.
  EXPECT_EQ(shell.emitted().size(), 2u);
}

TEST(CacheDir, FromXdgCacheHomeElseHome) {
  Context context;
  context.info.identifier = "com.example.app";
  testing::TestShell shell({}, context);
  shell.set_environment({{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/home/u"}});
  EXPECT_EQ(shell.cache_dir().value(), "/x/cache/com.example.app");
  // A relative XDG_CACHE_HOME is ignored, as the XDG base directory rules ask, and HOME is used
  // instead.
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
  // Escaping the angle brackets keeps the text from closing a script element or opening an HTML
  // comment when it is placed inside a page.
  EXPECT_EQ(json_string("</script><!--"), R"("\u003c/script\u003e\u003c!--")");
  EXPECT_EQ(json_string("\n\x01"), R"("\n\u0001")");
  // U+2028 may stand unescaped in JSON, but older JavaScript engines take it as a line end inside
  // a string literal.
  EXPECT_EQ(json_string("\xe2\x80\xa8"), R"("\u2028")");
  EXPECT_EQ(json_string("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(json_string("\xff"), R"("\ufffd")");
  EXPECT_TRUE(detail::valid_json(json_string("x'y&z\xc0\x80")));
}

}  // namespace
}  // namespace mirl::shell

namespace mirl::shell {
namespace {

struct MessageCase {
  const char* what;
  std::string text;
  // Read: the command and the argument text; unreadable: the id answered (or none) and a
  // piece of the reason.
  bool read;
  std::string command_or_id;
  std::string args_or_reason;
  // Tells an error without an id from one with an id; only the unreadable cases look at it.
  bool has_id = true;
};

// For example, nested(2) is [[]]: the given number of arrays, one inside the other.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(PageMessage, ReadOnceWithArgumentsAsSentAndAnIdWheneverOneWasGiven) {
  // The message object is itself one level, so 511 arrays make 512 and pass, while 512 arrays make
  // 513 and fail. An error carries the id only if the id was read before the fault: the broken
  // arguments of message 10 follow its id, while the bad array in x precedes id 15. Repeated
  // members are kept inside args but refused in the message itself.
  const std::vector<MessageCase> cases = {
      {"arguments kept byte for byte, repeats included", R"({"type":"invoke","id":"1","command":"c","args":{"a":1,"a": 2 ,"b":"\u00e9"}})",
       true, "c", R"({"a":1,"a": 2 ,"b":"\u00e9"})"},
      {"no arguments", R"({"type":"invoke","id":"1","command":"c"})", true, "c", "{}"},
      {"null arguments", R"({"type":"invoke","id":"1","command":"c","args":null})", true, "c", "{}"},
      {"a huge number is left to the reader", R"({"type":"invoke","id":"1","command":"c","args":{"n":1e400}})", true,
       "c", R"({"n":1e400})"},
      {"surrogate pair", R"({"type":"invoke","id":"1","command":"\ud83d\ude00","args":{}})", true, "\xF0\x9F\x98\x80",
       "{}"},
      {"511 levels inside the message", R"({"type":"invoke","id":"1","command":"c","args":)" + nested(511) + "}", true,
       "c", nested(511)},
      {"lone high surrogate in the arguments", R"({"type":"invoke","id":"7","command":"c","args":{"t":"\ud800"}})",
       false, "7", "lone high surrogate"},
      {"lone low surrogate", R"({"type":"invoke","id":"7","command":"c","args":["\udc00x"]})", false, "7",
       "lone low surrogate"},
      {"512 levels inside the message", R"({"type":"invoke","id":"8","command":"c","args":)" + nested(512) + "}", false,
       "8", "nesting deeper than 512 levels"},
      {"200,000 levels", R"({"type":"invoke","id":"9","args":)" + nested(200000) + "}", false, "9", "nesting deeper"},
      {"broken after the id", R"({"type":"invoke","id":"10","command":"c","args":{"a":})", false, "10",
       "expected a value"},
      {"invalid UTF-8", "{\"type\":\"invoke\",\"id\":\"11\",\"command\":\"\xC3(\"}", false, "11", "invalid UTF-8"},
      {"member given twice", R"({"type":"invoke","id":"12","args":{},"args":{}})", false, "12", "given twice"},
      {"trailing text", R"({"type":"invoke","id":"13"} x)", false, "13", "trailing characters"},
      {"no type", R"({"id":"14"})", false, "14", "no type"},
      {"bad before the id", R"({"type":"invoke","x":[1,],"id":"15"})", false, "", "expected a value", false},
      {"no id", R"({"type":"invoke","command":"c"})", false, "", "no id", false},
      {"id not a text", R"({"type":"invoke","id":5})", false, "", "id is not a text", false},
      {"not an object", R"(["invoke"])", false, "", "expected '{'", false},
  };
  for (const MessageCase& c : cases) {
    const auto read = detail::read_page_message(c.text);
    // Stops the test on a mismatch, since the branches below read the value or the error, and only
    // one of them exists.
    ASSERT_EQ(read.has_value(), c.read) << c.what;
    if (c.read) {
      EXPECT_EQ(read->type, "invoke") << c.what;
      // The readable cases all carry id 1, so the table has no column for it.
      EXPECT_EQ(read->id, "1") << c.what;
      EXPECT_EQ(read->command, c.command_or_id) << c.what;
      EXPECT_EQ(read->args, c.args_or_reason) << c.what;
    } else {
      EXPECT_EQ(read.error().id.has_value(), c.has_id) << c.what;
      if (c.has_id) {
        EXPECT_EQ(read.error().id, c.command_or_id) << c.what;
      }
      EXPECT_NE(read.error().reason.find(c.args_or_reason), std::string::npos) << c.what << ": " << read.error().reason;
    }
  }
}

}  // namespace
}  // namespace mirl::shell
