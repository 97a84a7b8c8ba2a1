/*
 * Sends command requests through the dispatcher and compares the exact answer text. A test table
 * of small commands echoes the arguments it read, so an answer shows how the argument layer took
 * missing, repeated, mistyped or oversized input. The Dispatch fixture joins that table, a runtime
 * and a test shell; answers of synchronous commands are read straight after delivery, those of
 * coroutine commands are waited for. The last tests leave the fixture to check the JSON parser's
 * nesting limit and repeat list, and the names and kinds in the application's own table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mirl/app/commands.hpp"
#include "mirl/app/records.hpp"
#include "mirl/shell/testing/test_shell.hpp"

namespace mirl::app {
namespace {

using shell::CommandAnswer;
using shell::testing::TestShell;

// ---- Commands of a test table: each reads arguments as a real body would and answers what
// it read, so the answers show the argument layer at work.

Json install_args_json(const InstallArgs& a) {
  // Answers are compared as text, so the members must be added in the order that kInstallOk spells
  // out. An optional that was not sent appears as null and is not left out.
  Json out = Json::object();
  out["product_id"] = a.product_id;
  out["name"] = a.name;
  out["url"] = a.url;
  out["sha256"] = a.sha256;
  out["size_bytes"] = a.size_bytes;
  out["version"] = nullable(a.version);
  out["kind"] = nullable(a.kind);
  return out;
}

Outcome install_echo(CommandCall& call) {
  auto args = call.args.record("args", read_install_args);
  // The reader's error already carries the full text for the page, with command and key, and is
  // passed on unchanged.
  if (!args) return std::unexpected(args.error());
  return compact(install_args_json(*args));
}

Outcome products_echo(CommandCall& call) {
  auto products = call.args.list("products", read_product_ref);
  if (!products) return std::unexpected(products.error());
  std::vector<std::pair<std::string, LocalState>> states;
  // The name goes into the version field so that the answer shows which of two records with one id
  // survived.
  for (const ProductRef& p : *products) states.emplace_back(p.id, LocalState{p.name, {}, false});
  // For ids a, b, a with names A1, B, A2 the answer is a with A2, then b with B: the later value
  // wins but keeps the place of the first.
  return compact(answer_map(states));
}

// Arguments are read one at a time and the first failure ends the command. With {"bundleId":3} the
// missing name is reported, and the wrong type of bundleId is never reached. Changing the order of
// the reads changes the error text.
Outcome open_echo(CommandCall& call) {
  auto name = call.args.text("name");
  if (!name) return std::unexpected(name.error());
  // An optional text has two layers: the outer one fails on a wrong type, the inner one is empty
  // when the key is absent or null.
  auto key = call.args.optional_text("winUninstallKey");
  if (!key) return std::unexpected(key.error());
  auto bundle = call.args.optional_text("bundleId");
  if (!bundle) return std::unexpected(bundle.error());
  Json out = Json::array({*name, nullable(*key), nullable(*bundle)});
  return compact(out);
}

Outcome reset_echo(CommandCall& call) {
  auto reset = call.args.boolean("reset");
  if (!reset) return std::unexpected(reset.error());
  return compact(Json(*reset));
}

// Values up to 18446744073709551615 must come back digit for digit, which a detour through a
// double would not allow.
Outcome size_echo(CommandCall& call) {
  auto size = call.args.unsigned64("size");
  if (!size) return std::unexpected(size.error());
  return compact(Json(*size));
}

// The exception leaves the body uncaught; the dispatcher has to turn its text into a failed
// answer.
Outcome throws_sync(CommandCall&) { throw std::runtime_error("body failed"); }

Outcome fails_sync(CommandCall&) { return std::unexpected("Le dossier est introuvable."); }

// The argument is read inside the coroutine, so a bad list is reported as the task's result and
// the call object must live as long as the task.
asio::awaitable<Outcome> external_echo(CommandCall& call) {
  auto items = call.args.list("items", read_external_ref);
  if (!items) co_return std::unexpected(items.error());
  std::vector<std::pair<std::string, ExternalState>> states;
  for (const ExternalRef& item : *items) {
    // Three inputs are mapped onto the three output fields: kind "app" shows as installed true,
    // the bundle id as version and the address as latest. The names in the answer therefore do not
    // carry their usual meaning here.
    states.emplace_back(item.id, ExternalState{item.kind == "app", item.bundle_id, item.latest_url});
  }
  co_return compact(answer_map(states));
}

asio::awaitable<Outcome> throws_async(CommandCall&) {
  throw std::runtime_error("task failed");
  // Never reached, but needed: without a co_ keyword the function would be no coroutine, and the
  // exception would leave the call itself instead of the task.
  co_return null_result();
}

// Runs its work on the blocking pool and answers whether it ran there and not on a worker.
asio::awaitable<Outcome> blocking_echo(CommandCall& call) {
  Runtime& rt = call.runtime;
  // The lambda asks the blocking pool whether the current thread is one of its own, so it must be
  // evaluated inside run_blocking to give true.
  const bool on_blocking =
      co_await rt.run_blocking([&rt] { return rt.blocking().running_in_this_thread(); });
  // Read after the await, this shows that the coroutine went back to a worker thread and did not
  // continue on the pool thread that did the work.
  const bool back_on_worker = rt.workers().running_in_this_thread();
  co_return compact(Json::array({on_blocking, back_on_worker}));
}

asio::awaitable<Outcome> blocking_throws(CommandCall& call) {
  // The exception crosses from the pool thread to the awaiting coroutine and ends it. The expected
  // answer is built from ENOENT alone, so the text "/nowhere" does not appear in it. The return
  // type is written out because a lambda that only throws would be deduced as void.
  co_await call.runtime.run_blocking(
      []() -> int { throw std::system_error(ENOENT, std::generic_category(), "/nowhere"); });
  co_return null_result();
}

// The wrapper type decides how a command runs: a SyncBody has answered by the time delivery
// returns, an AsyncBody runs as a task. A new test command needs a row here before a case can name
// it.
constexpr Command kTestTable[] = {
    {"install_echo", SyncBody{&install_echo}},
    {"products_echo", SyncBody{&products_echo}},
    {"open_echo", SyncBody{&open_echo}},
    {"reset_echo", SyncBody{&reset_echo}},
    {"size_echo", SyncBody{&size_echo}},
    {"throws_sync", SyncBody{&throws_sync}},
    {"fails_sync", SyncBody{&fails_sync}},
    {"external_echo", AsyncBody{&external_echo}},
    {"throws_async", AsyncBody{&throws_async}},
    {"blocking_echo", AsyncBody{&blocking_echo}},
    {"blocking_throws", AsyncBody{&blocking_throws}},
};

// One request and its exact answer. The arguments stay raw JSON text because repeated keys, broken
// syntax and number notation would be lost in a parsed value. The field `what` is printed when the
// row fails.
struct Case {
  const char* what;
  const char* command;
  const char* args;
  bool ok;
  std::string body;
};

// An empty detail stands for a key that is absent; otherwise the detail says what was wrong with
// the value.
std::string arg_error(std::string_view command, std::string_view key, std::string_view detail) {
  return shell::argument_error_text(command, key, detail);
}

// The size is the largest unsigned 64-bit number, so rounding on the way would show. Version is
// null because the requests that expect this text do not send one.
const std::string kInstallOk =
    R"({"product_id":"p1","name":"Foo","url":"https://h/p.zip","sha256":"ab","size_bytes":18446744073709551615,"version":null,"kind":"installer"})";

// Rules on repeated keys that the rows fix: at the top level the last value counts, and repeats
// inside an earlier, replaced value are forgotten. Within the record that counts, a listed member
// given twice is an error, while an unlisted one may repeat freely. So
// {"args":{"url":"a","url":"b"},"args":{...}} succeeds if the second record is sound.
std::vector<Case> cases() {
  // Number notation matters, not just the value: 1e3 and 2.0 are whole numbers but are read as
  // floating point and refused. 18446744073709551616 is one above the maximum, no longer fits an
  // integer and is therefore reported as floating point 1.8446744073709552e+19. Negative integers
  // get "invalid value" instead of "invalid type". Positions in lists count from 0, so the second
  // bad element is reported as element 1.
  return {
      // Command names: exact, whole, letter case included.
      {"unknown name", "no_such_command", "{}", false, shell::command_not_found_text("no_such_command")},
      {"letter case", "Reset_echo", R"({"reset":true})", false, shell::command_not_found_text("Reset_echo")},
      {"prefix of a name", "reset", R"({"reset":true})", false, shell::command_not_found_text("reset")},
      // Top-level keys.
      {"missing key", "reset_echo", "{}", false, arg_error("reset_echo", "reset", "")},
      {"key in other case", "reset_echo", R"({"Reset":true})", false, arg_error("reset_echo", "reset", "")},
      {"text for a boolean", "reset_echo", R"({"reset":"true"})", false,
       arg_error("reset_echo", "reset", R"(invalid type: string "true", expected a boolean)")},
      {"unknown keys ignored", "reset_echo", R"({"reset":false,"extra":[1]})", true, "false"},
      {"number for a text", "open_echo", R"({"name":5})", false,
       arg_error("open_echo", "name", "invalid type: integer `5`, expected a string")},
      {"first bad argument wins", "open_echo", R"({"bundleId":3})", false, arg_error("open_echo", "name", "")},
      {"optional absent", "open_echo", R"({"name":"A"})", true, R"(["A",null,null])"},
      {"optional null", "open_echo", R"({"name":"A","winUninstallKey":null,"bundleId":null})", true,
       R"(["A",null,null])"},
      {"optional given", "open_echo", R"({"name":"A","bundleId":"com.x"})", true, R"(["A",null,"com.x"])"},
      {"optional of the wrong type", "open_echo", R"({"name":"A","bundleId":false})", false,
       arg_error("open_echo", "bundleId", "invalid type: boolean `false`, expected a string")},
      {"object for a list", "products_echo", R"({"products":{}})", false,
       arg_error("products_echo", "products", "invalid type: map, expected a sequence")},
      {"arguments not JSON", "reset_echo", "{", false,
       arg_error("reset_echo", "reset",
                 "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error "
                 "while parsing object key - unexpected end of input; expected string literal")},
      // Unsigned 64-bit numbers.
      {"u64 zero", "size_echo", R"({"size":0})", true, "0"},
      {"u64 max", "size_echo", R"({"size":18446744073709551615})", true, "18446744073709551615"},
      {"u64 over max", "size_echo", R"({"size":18446744073709551616})", false,
       arg_error("size_echo", "size", "invalid type: floating point `1.8446744073709552e+19`, expected u64")},
      {"u64 negative", "size_echo", R"({"size":-1})", false,
       arg_error("size_echo", "size", "invalid value: integer `-1`, expected u64")},
      {"u64 fraction", "size_echo", R"({"size":1.5})", false,
       arg_error("size_echo", "size", "invalid type: floating point `1.5`, expected u64")},
      {"u64 exponent", "size_echo", R"({"size":1e3})", false,
       arg_error("size_echo", "size", "invalid type: floating point `1000.0`, expected u64")},
      {"u64 whole float", "size_echo", R"({"size":2.0})", false,
       arg_error("size_echo", "size", "invalid type: floating point `2.0`, expected u64")},
      // Records.
      {"record read, extra member skipped", "install_echo",
       R"({"args":{"extra":{"x":1,"x":2},"product_id":"p1","name":"Foo","url":"https://h/p.zip","sha256":"ab","size_bytes":18446744073709551615,"kind":"installer"}})",
       true, kInstallOk},
      {"record: an unlisted member given twice is skipped", "install_echo",
       R"({"args":{"extra":1,"product_id":"p1","extra":2,"name":"Foo","url":"https://h/p.zip","sha256":"ab","size_bytes":18446744073709551615,"kind":"installer"}})",
       true, kInstallOk},
      {"record given twice: the last counts, repeats in the first do not", "install_echo",
       R"({"args":{"url":"a","url":"b"},"args":{"product_id":"p1","name":"Foo","url":"https://h/p.zip","sha256":"ab","size_bytes":18446744073709551615,"kind":"installer"}})",
       true, kInstallOk},
      {"record given twice: repeats in the last count", "install_echo",
       R"({"args":{"product_id":"p1"},"args":{"product_id":"p1","product_id":"p2","name":"Foo","url":"u","sha256":"ab","size_bytes":1}})",
       false, arg_error("install_echo", "args", "duplicate field `product_id`")},
      {"record missing member", "install_echo",
       R"({"args":{"product_id":"p1","name":"Foo","sha256":"ab","size_bytes":1}})", false,
       arg_error("install_echo", "args", "missing field `url`")},
      {"record member repeated", "install_echo",
       R"({"args":{"product_id":"p1","name":"Foo","url":"u","url":"v","sha256":"ab","size_bytes":1}})",
       false, arg_error("install_echo", "args", "duplicate field `url`")},
      {"unlisted member repeated: skipped", "install_echo",
       R"({"args":{"extra":1,"extra":2,"product_id":"p1","name":"Foo","url":"https://h/p.zip","sha256":"ab","size_bytes":18446744073709551615,"kind":"installer"}})",
       true, kInstallOk},
      {"listed member repeated after an unlisted one", "install_echo",
       R"({"args":{"extra":1,"extra":2,"product_id":"p1","name":"Foo","url":"u","url":"v","sha256":"ab","size_bytes":1}})",
       false, arg_error("install_echo", "args", "duplicate field `url`")},
      {"top-level record repeated: only the last is read", "install_echo",
       R"({"args":{"url":"u","url":"v"},"args":{"product_id":"p1","name":"Foo","url":"https://h/p.zip","sha256":"ab","size_bytes":18446744073709551615,"kind":"installer"}})",
       true, kInstallOk},
      {"record member of the wrong type", "install_echo",
       R"({"args":{"product_id":"p1","name":"Foo","url":"u","sha256":"ab","size_bytes":-1}})", false,
       arg_error("install_echo", "args", "field `size_bytes`: invalid value: integer `-1`, expected u64")},
      {"record size 1.5", "install_echo",
       R"({"args":{"product_id":"p1","name":"Foo","url":"u","sha256":"ab","size_bytes":1.5}})", false,
       arg_error("install_echo", "args", "field `size_bytes`: invalid type: floating point `1.5`, expected u64")},
      {"record key in other case", "install_echo",
       R"({"args":{"Product_id":"p1","name":"Foo","url":"u","sha256":"ab","size_bytes":1}})", false,
       arg_error("install_echo", "args", "missing field `product_id`")},
      {"record optional null", "install_echo",
       R"({"args":{"product_id":"p1","name":"Foo","url":"u","sha256":"ab","size_bytes":0,"version":null,"kind":null}})",
       true,
       R"({"product_id":"p1","name":"Foo","url":"u","sha256":"ab","size_bytes":0,"version":null,"kind":null})"},
      {"record not an object", "install_echo", R"({"args":[1]})", false,
       arg_error("install_echo", "args", "invalid type: sequence, expected a map")},
      {"top-level key repeated: the last counts", "reset_echo", R"({"reset":"x","reset":true})", true, "true"},
      // Lists of records.
      {"empty list", "products_echo", R"({"products":[]})", true, "{}"},
      {"one id twice: the later stays", "products_echo",
       R"({"products":[{"id":"a","name":"A1"},{"id":"b","name":"B"},{"id":"a","name":"A2"}]})", true,
       R"({"a":{"version":"A2","bundles":[],"has_legacy_system_copy":false},"b":{"version":"B","bundles":[],"has_legacy_system_copy":false}})"},
      {"list given twice: the last counts", "products_echo",
       R"({"products":[{"id":"a","id":"b","name":"A"}],"products":[{"id":"a","name":"A"}]})", true,
       R"({"a":{"version":"A","bundles":[],"has_legacy_system_copy":false}})"},
      {"one bad element fails the list", "products_echo",
       R"({"products":[{"id":"a","name":"A"},{"id":"b","id":"c","name":"B"}]})", false,
       arg_error("products_echo", "products", "duplicate field `id` at element 1")},
      // Bodies.
      {"body error text unchanged", "fails_sync", "{}", false, "Le dossier est introuvable."},
      {"body throws", "throws_sync", "{}", false, "body failed"},
  };
}

// Each test gets a fresh runtime and shell, so request ids need to be unique only within one test.
class Dispatch : public ::testing::Test {
 protected:
  // This runs make_builder while the object is still being constructed. The handler made there
  // stores `this` and touches runtime_ only when a request arrives.
  Dispatch() : shell_(make_builder()) {}

  shell::Builder make_builder() {
    shell::Builder builder;
    // The same dispatcher runs here with the test table instead of the application's own. The
    // handler keeps a pointer to the fixture, which must not move.
    builder.commands([this](shell::CommandRequest& request, shell::App& app) {
      return dispatch(kTestTable, runtime_, request, app);
    });
    return builder;
  }

  // Must stay above shell_: members are destroyed in reverse order, so the shell, whose handler
  // refers to this runtime, goes first.
  Runtime runtime_{2, 2};
  TestShell shell_;
};

TEST_F(Dispatch, SynchronousRequestsAnswerOnceAsTheTableSays) {
  int n = 0;
  for (const Case& c : cases()) {
    const std::string id = std::to_string(n++);
    shell_.deliver_command(id, c.command, c.args);
    // Read without waiting, which requires a synchronous command to have answered before
    // deliver_command returns.
    EXPECT_EQ(shell_.answer(id), (CommandAnswer{c.ok, c.body})) << c.what;
    // The count catches a second answer, for example an error followed by a result, that comparing
    // the answer alone might miss.
    EXPECT_EQ(shell_.answer_count(id), 1) << c.what;
  }
}

TEST_F(Dispatch, AsynchronousRequestsReadTheirArgumentsInTheirTask) {
  // The row with a missing kind names element 1, the second item, and the answer has no partial
  // result for the sound first item. Failures thrown in a task or on the blocking pool must reach
  // the page as answers too, or wait_answer would have nothing to return.
  const std::vector<Case> async_cases = {
      {"list read", "external_echo",
       R"({"items":[{"id":"x","kind":"app","name":"X","bundle_id":"com.x","latest_url":null,"other":1}]})",
       true, R"({"x":{"installed":true,"version":"com.x","latest":null}})"},
      {"element without kind", "external_echo", R"({"items":[{"id":"x","kind":"app","name":"X"},{"id":"y","name":"Y"}]})",
       false, arg_error("external_echo", "items", "missing field `kind` at element 1")},
      {"missing list", "external_echo", "{}", false, arg_error("external_echo", "items", "")},
      {"task throws", "throws_async", "{}", false, "task failed"},
      {"blocking pool", "blocking_echo", "{}", true, "[true,true]"},
      {"blocking work throws a system error", "blocking_throws", "{}", false,
       core::Error::io(ENOENT).message()},
  };
  int n = 0;
  for (const Case& c : async_cases) {
    const std::string id = "a" + std::to_string(n++);
    shell_.deliver_command(id, c.command, c.args);
    // The task may still be running after delivery, so the answer is waited for before it is
    // compared and counted.
    EXPECT_EQ(shell_.wait_answer(id), (CommandAnswer{c.ok, c.body})) << c.what;
    EXPECT_EQ(shell_.answer_count(id), 1) << c.what;
  }
}

TEST_F(Dispatch, AsynchronousCommandsRunAtTheSameTime) {
  // More requests than worker threads, each waiting for the blocking pool: all are answered.
  for (int i = 0; i < 8; ++i) shell_.deliver_command("b" + std::to_string(i), "blocking_echo");
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(shell_.wait_answer("b" + std::to_string(i)), (CommandAnswer{true, "[true,true]"}));
  }
}

TEST_F(Dispatch, PageMessagesReachTheReaderAsSentAndAreAnsweredOnce) {
  // Message texts as the page's bridge sends them (JSON.stringify escapes a lone surrogate).
  const std::string install = R"({"type":"invoke","id":"m1","command":"install_echo","args":{"args":{"product_id":"p1","name":"Foo","url":"u","url":"v","sha256":"ab","size_bytes":1}}})";
  shell_.deliver_page_message(install);
  EXPECT_EQ(shell_.answer("m1"),
            (CommandAnswer{false, arg_error("install_echo", "args", "duplicate field `url`")}));

  // 1e400 is above the largest double, about 1.8e308, so the number cannot be parsed. The id and
  // command must still be found, as the failure is answered to m2 and pinned on the argument size.
  shell_.deliver_page_message(R"({"type":"invoke","id":"m2","command":"size_echo","args":{"size":1e400}})");
  EXPECT_EQ(shell_.answer("m2"),
            (CommandAnswer{false, arg_error("size_echo", "size",
                                            "[json.exception.out_of_range.406] number overflow parsing '1e400'")}));

  shell_.deliver_page_message(R"({"type":"invoke","id":"m3","command":"open_echo","args":{"name":"\ud800"}})");
  // Stops the test here if there is no answer, since the next lines dereference it.
  ASSERT_TRUE(shell_.answer("m3"));
  EXPECT_FALSE(shell_.answer("m3")->ok);
  EXPECT_NE(shell_.answer("m3")->body.find("lone high surrogate"), std::string::npos) << shell_.answer("m3")->body;

  // Deep arguments are refused before they are read, without running out of stack.
  const std::string deep(200000, '[');
  // The brackets are never closed, yet the error must be about depth and not about the missing
  // end, so the depth check comes first. The command is a coroutine, but its refusal is read
  // without waiting.
  shell_.deliver_page_message(R"({"type":"invoke","id":"m4","command":"external_echo","args":{"items":)" + deep);
  ASSERT_TRUE(shell_.answer("m4"));
  EXPECT_NE(shell_.answer("m4")->body.find("nesting deeper than 512 levels"), std::string::npos);

  // An ordinary request after four failing ones shows that they leave the shell working.
  shell_.deliver_page_message(R"({"type":"invoke","id":"m5","command":"reset_echo","args":{"reset":true}})");
  EXPECT_EQ(shell_.answer("m5"), (CommandAnswer{true, "true"}));

  for (const char* id : {"m1", "m2", "m3", "m4", "m5"}) EXPECT_EQ(shell_.answer_count(id), 1) << id;
}

TEST(JsonDocument, RefusesNestingDeeperThanTheLimitAndKeepsRepeatsOfNestedRecords) {
  // The limit itself is still accepted: 512 levels parse and 513 are refused.
  const auto at_limit = JsonDocument::parse(std::string(kMaxJsonNesting, '[') + std::string(kMaxJsonNesting, ']'));
  EXPECT_TRUE(at_limit.has_value());
  // One level too many tests the exact boundary; 200000 levels test that depth is bounded before
  // the stack is used up.
  for (std::size_t levels : {kMaxJsonNesting + 1, std::size_t{200000}}) {
    const auto deeper = JsonDocument::parse(std::string(levels, '[') + std::string(levels, ']'));
    ASSERT_FALSE(deeper.has_value());
    EXPECT_EQ(deeper.error(), "nesting deeper than 512 levels");
  }
  // Repeats of the record levels are noted; a replaced value's repeats no longer apply.
  auto document = JsonDocument::parse(R"({"a":[{"k":1,"k":2},{"k":3}],"b":{"x":{"y":1,"y":1},"x":{"y":2}}})");
  ASSERT_TRUE(document.has_value());
  // Keys are paths to the object holding the repeat, and values are the repeated names. The first
  // element of a has k twice and gives /a/0; the second has it once and gives nothing. In b the
  // name x repeats. The first x held y twice but was replaced by {"y":2}, so there is no entry for
  // /b/x.
  const std::map<std::string, std::vector<std::string>, std::less<>> expected{{"/a/0", {"k"}}, {"/b", {"x"}}};
  EXPECT_EQ(document->repeated_keys, expected);
}

// Adding, renaming or reordering a command in the application's table means changing the list here
// as well.
TEST(CommandTable, HoldsOnlyBuiltCommandsUnderTheirExactNames) {
  std::vector<std::string_view> names;
  for (const Command& c : command_table()) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{
                       "scan_installed", "install_location", "uninstall_product",
                       "remove_legacy_copy", "choose_vst3_folder", "install_release",
                       "detect_external", "open_external_app", "open_checkout",
                       "close_checkout", "yselle_checkout", "mirl_latest",
                       "mirl_self_update", "set_tray_language"}));
  const std::vector<std::string_view> async_names{"choose_vst3_folder", "install_release",
                                                  "detect_external", "open_checkout",
                                                  "yselle_checkout", "mirl_latest",
                                                  "mirl_self_update"};
  // Checked in both directions: a listed command that is synchronous fails, and so does a
  // coroutine command that is not listed.
  for (const Command& c : command_table()) {
    EXPECT_EQ(c.is_async(), std::ranges::find(async_names, c.name) != async_names.end()) << c.name;
  }

  shell::Builder builder;
  // From here requests go through the application's own entry point and table, without the
  // fixture.
  builder.commands(&dispatch_command);
  TestShell shell(std::move(builder));
  // A name that is not in the table is answered as unknown.
  shell.deliver_command("1", "install_plugin", "{}");
  shell.deliver_command("2", "Set_tray_language", R"({"lang":"en"})");
  // Requests 3 and 4 separate absent from null. For a required text null is a value of the wrong
  // type and gets a detail, whereas an optional text would accept it as not given.
  shell.deliver_command("3", "set_tray_language", "{}");
  shell.deliver_command("4", "set_tray_language", R"({"lang":null})");
  shell.deliver_command("5", "set_tray_language", R"({"lang":"en"})");
  EXPECT_EQ(shell.answer("1"), (CommandAnswer{false, "command install_plugin not found"}));
  EXPECT_EQ(shell.answer("2"), (CommandAnswer{false, "command Set_tray_language not found"}));
  EXPECT_EQ(shell.answer("3"), (CommandAnswer{false, arg_error("set_tray_language", "lang", "")}));
  EXPECT_EQ(shell.answer("4"),
            (CommandAnswer{false, arg_error("set_tray_language", "lang", "invalid type: null, expected a string")}));
  // No tray yet: success without effect.
  EXPECT_EQ(shell.answer("5"), (CommandAnswer{true, "null"}));
}

}  // namespace
}  // namespace mirl::app
