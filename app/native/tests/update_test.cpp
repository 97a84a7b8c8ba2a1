/*
 * Runs the mirl_latest and mirl_self_update commands against a loopback HTTPS server and checks
 * their answers, the logged requests, the progress events and the bytes of the installed program.
 * The fixture points test host names at the server, installs its own services and puts the saved
 * ones back afterwards. Tests write files into the site folder, deliver a command through the
 * shell and read the request log. A successful self update asks for a restart and leaves its
 * command unanswered, so those tests wait for the restart instead. The last test checks address
 * parsing alone.
 */
#include "mirl/app/update.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.hpp"
#include "mirl/app/services.hpp"
#include "mirl/http/testing.hpp"
#include "mirl/shell/testing/test_shell.hpp"
#include "mirl/updater/target.hpp"
#include "test_server.hpp"

namespace mirl::app {
namespace {

namespace fs = std::filesystem;
namespace fx = updater::test;
using shell::CommandAnswer;
using shell::testing::TestShell;

// The version the shell reports as running. Tests publish 0.3.0 as newer, and this same number
// when nothing should be offered.
constexpr const char* kRunning = "0.2.46";
const std::string kSignatureMismatch = "The update signature does not match the downloaded update";

// Whole seconds since the epoch, taken before and after a command to bracket the time it puts into
// its request.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The site of the maker (site.test) and of its update feed (updates.test) on one loopback
// HTTPS server; the installed application is a copy of /usr/bin/true.
class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value inherited from the caller's environment would replace the addresses set up below.
    unsetenv(kLatestUrlVariable);
    unsetenv(kUpdateUrlVariable);
    fs::create_directories(site_ / "mirl");
    fs::create_directories(site_ / "files");
    fs::create_directories(dir_.path() / "tls");
    fs::create_directories(installed_.parent_path());
    fs::copy_file("/usr/bin/true", installed_);
    server_ = std::make_unique<http::test::TestServer>(std::vector<std::string>{
        "--root", site_.string(), "--tls", (dir_.path() / "tls").string(), "--names",
        "site.test,updates.test"});
    const auto port = std::to_string(server_->port());
    // Each entry sends a host name to a loopback port, so addresses in the tests need no port of
    // their own. This needs the port of the running server. dead.test goes to port 1 instead, for
    // the case of a client failure.
    hooks_ = std::make_unique<http::testing::ScopedHooks>(http::testing::Hooks{
        {"site.test::127.0.0.1:" + port, "updates.test::127.0.0.1:" + port,
         "dead.test::127.0.0.1:1"},
        dir_.path() / "tls" / "ca.pem"});

    // The services are shared by the whole process. The copy kept here is what TearDown
    // reinstalls, so changes made by one test do not reach the next.
    saved_ = services();
    Services ours = saved_;
    ours.settings.site_url = "https://site.test";
    ours.settings.update_endpoints = {"https://updates.test/mirl/update-{{target}}.json"};
    ours.settings.updater_public_key = key_.public_key();
    ours.executable = installed_;
    install_services(std::move(ours));
  }

  void TearDown() override {
    unsetenv(kLatestUrlVariable);
    unsetenv(kUpdateUrlVariable);
    install_services(saved_);
  }

  static shell::Context context() {
    shell::Context c;
    c.info.name = "Kestrune Mirl";
    c.info.version = kRunning;
    return c;
  }

  // The lambda refers to runtime_, which is declared after shell_ and does not exist yet when the
  // builder is made. That holds because the lambda only uses it once a command is delivered.
  shell::Builder builder() {
    shell::Builder b;
    b.commands([this](shell::CommandRequest& request, shell::App& app) {
      return dispatch(command_table(), runtime_, request, app);
    });
    return b;
  }

  // Waits up to 30 seconds for the answer and checks that there is exactly one. Ids count up from
  // "1", so they cannot clash with the id "update" that some tests deliver themselves. Without an
  // answer the check fails, but a placeholder is returned so that the caller can go on.
  CommandAnswer call(const std::string& command) {
    const std::string id = std::to_string(++calls_);
    shell_.deliver_command(id, command);
    const auto answer = shell_.wait_answer(id, std::chrono::seconds(30));
    EXPECT_TRUE(answer) << command << " was not answered";
    EXPECT_EQ(shell_.answer_count(id), 1);
    return answer.value_or(CommandAnswer{false, "<no answer>"});
  }

  void write_site(const std::string& path, const std::string& bytes) const {
    fs::create_directories((site_ / path).parent_path());
    fx::write_file(site_ / path, bytes);
  }

  // The status goes into a file beside the path: status 500 for mirl/latest.json is the text 500
  // in mirl/latest.json.status.
  void serve_status(const std::string& path, int status) const {
    write_site(path + ".status", std::to_string(status));
  }

  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::istringstream in(fx::read_file(site_ / "requests.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Publishes `bytes` as an update signed by `signer` under this system's first platform key.
  void publish_update(const std::string& version, const std::string& bytes,
                      const fx::MinisignKey& signer, const std::string& query = "",
                      const std::string& feed_path = "mirl/update-linux.json") const {
    // The build must be on disk before it is signed, because the signer reads the file. Writing
    // other bytes to files/build afterwards leaves the old signature in the feed, which is how the
    // tampered case is made.
    write_site("files/build", bytes);
    const auto signature = signer.sign(site_ / "files/build");
    const auto key = updater::platform_keys(updater::host_target(kRunning)).front();
    write_site(feed_path, R"({"version": ")" + version + R"(", "platforms": {")" + key +
                              R"(": {"url": "https://updates.test/files/build)" + query +
                              R"(", "signature": ")" + signature + R"("}}})");
  }

  // Also checks that every emitted event is a progress event with no target, so it only suits
  // tests in which nothing else is emitted.
  std::vector<Json> progress_events() const {
    std::vector<Json> events;
    for (const auto& e : shell_.emitted()) {
      EXPECT_EQ(e.name, "mirl-update-progress");
      EXPECT_TRUE(e.target.empty());
      events.push_back(Json::parse(e.payload));
    }
    return events;
  }

  // Checks that the events count up to `size` chunk by chunk, each with `total`.
  void expect_progress(std::uint64_t size, const Json& total) const {
    const auto events = progress_events();
    ASSERT_FALSE(events.empty());
    // Starting from 0 with a strict comparison means that an event for zero bytes, or one
    // repeating a count, fails. Since the counts only grow and the final one must equal size, none
    // can exceed it.
    std::uint64_t last = 0;
    for (const auto& e : events) {
      ASSERT_EQ(e.size(), 2u) << e.dump();
      // The first member must be received, so this checks the order of the members as well as
      // their names.
      EXPECT_EQ(e.begin().key(), "received");
      EXPECT_GT(e["received"].get<std::uint64_t>(), last);
      last = e["received"].get<std::uint64_t>();
      EXPECT_EQ(e["total"], total);
    }
    EXPECT_EQ(last, size);
  }

  // Polls every 10 ms, as the restart is requested from a worker, and gives up after 30 seconds so
  // that a failed update cannot hang the test.
  bool wait_for_restart() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!shell_.restart_requested()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Must stay first: the site folder, the installed path and the key are all initialized from its
  // path.
  fx::TempDir dir_;
  fs::path site_ = dir_.path() / "site";
  fs::path installed_ = dir_.path() / "app" / "kestrune-mirl";
  fx::MinisignKey key_{dir_.path() / "keys" / "ours"};
  std::unique_ptr<http::test::TestServer> server_;
  std::unique_ptr<http::testing::ScopedHooks> hooks_;
  Services saved_;
  TestShell shell_{builder(), context()};
  // One worker: a task's completion runs before any task queued after it. Destroyed first,
  // so no task outlives the shell.
  Runtime runtime_{1, 1};
  int calls_ = 0;
  // The two programs differ in bytes and in exit status, 0 against 1, so a test can tell from
  // either which one is installed.
  const std::string true_bytes_ = fx::read_file("/usr/bin/true");
  const std::string false_bytes_ = fx::read_file("/usr/bin/false");
};

// ---- mirl_latest

TEST_F(UpdateCommands, LatestAnswersTheManifestAsServed) {
  // Asks the parser for its own text, so the 204 and empty body cases expect whatever it says
  // about empty input.
  const std::string empty_body_error = JsonDocument::parse("").error();
  struct Case {
    const char* what;
    std::function<void()> serve;
    CommandAnswer answer;
  };
  // JSON is answered in compact form with the order of its members kept. A 404 counts as an empty
  // manifest, while the 5xx statuses are errors that quote the status line. The last two cases
  // mark the nesting limit: 512 levels pass, and 200000 must give an error rather than exhaust the
  // stack.
  const std::vector<Case> cases{
      {"object, members in document order",
       [&] {
         write_site("mirl/latest.json",
                    R"({"version": "0.3.0", "url": "https://site.test/dl",
                        "notes": {"fr": ["Corrections"], "en": ["Fixes"]}, "extra": [1, 2.5, null]})");
       },
       {true,
        R"({"version":"0.3.0","url":"https://site.test/dl","notes":{"fr":["Corrections"],"en":["Fixes"]},"extra":[1,2.5,null]})"}},
      {"a string", [&] { write_site("mirl/latest.json", R"("just text")"); },
       {true, R"("just text")"}},
      {"an array", [&] { write_site("mirl/latest.json", "[1,2]"); }, {true, "[1,2]"}},
      {"404 with a body: the empty manifest", [] {},
       {true, R"({"version":"0.0.0","url":"","notes":{}})"}},
      {"500", [&] { serve_status("mirl/latest.json", 500); },
       {false, "Vérification impossible (500 Internal Server Error)."}},
      {"503", [&] { serve_status("mirl/latest.json", 503); },
       {false, "Vérification impossible (503 Service Unavailable)."}},
      {"599", [&] { serve_status("mirl/latest.json", 599); },
       {false, "Vérification impossible (599 <unknown status code>)."}},
      {"204: no JSON", [&] { serve_status("mirl/latest.json", 204); }, {false, empty_body_error}},
      {"200 with an empty body", [&] { write_site("mirl/latest.json", ""); },
       {false, empty_body_error}},
      {"512 levels deep",
       [&] { write_site("mirl/latest.json", std::string(512, '[') + std::string(512, ']')); },
       {true, std::string(512, '[') + std::string(512, ']')}},
      {"deeper than 512 levels: unreadable",
       [&] { write_site("mirl/latest.json", std::string(200000, '[') + std::string(200000, ']')); },
       {false, "nesting deeper than 512 levels"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The request log lives in this folder too, so removing it gives each case a fresh log with
    // exactly one line.
    fs::remove_all(site_);
    fs::create_directories(site_);
    c.serve();
    const auto before = now_seconds();
    EXPECT_EQ(call("mirl_latest"), c.answer);
    const auto after = now_seconds();
    const auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    // The digits after t= must be a time between before and after. Both limits are inclusive, as
    // the whole command may run within one second.
    const std::string prefix = "/mirl/latest.json?t=";
    ASSERT_EQ(log[0].substr(0, prefix.size()), prefix);
    const auto t = std::stoll(log[0].substr(prefix.size()));
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
  }
  EXPECT_TRUE(shell_.emitted().empty());
}

TEST_F(UpdateCommands, LatestTakesItsAddressFromTheEnvironment) {
  write_site("custom/m.json", R"({"version":"9.9.9"})");
  setenv(kLatestUrlVariable, "https://site.test/custom/m.json?channel=beta", 1);
  const auto before = now_seconds();
  EXPECT_EQ(call("mirl_latest"), (CommandAnswer{true, R"({"version":"9.9.9"})"}));
  const auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  // Appended as it is, after the query that is already there.
  const std::string prefix = "/custom/m.json?channel=beta?t=";
  ASSERT_EQ(log[0].substr(0, prefix.size()), prefix);
  EXPECT_GE(std::stoll(log[0].substr(prefix.size())), before);

  // Failures of the client answer its own texts.
  for (const char* address : {"https://dead.test/latest.json", ""}) {
    SCOPED_TRACE(address);
    setenv(kLatestUrlVariable, address, 1);
    const auto answer = call("mirl_latest");
    EXPECT_FALSE(answer.ok);
    EXPECT_FALSE(answer.body.empty());
    EXPECT_EQ(answer.body.find("Vérification"), std::string::npos);
  }
  // Still the one request from the first call: neither failing address reached the server.
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(UpdateCommands, SmallRequestsEndWithinTheirTimeLimit) {
  // The server announces a body and sends two bytes a second.
  Services quick = services();
  // With a limit of 1200 ms the client reports a time such as 1200 or 1203 milliseconds, so the
  // checks compare only up to the first digit.
  quick.limits.small_request_timeout = std::chrono::milliseconds(1200);
  install_services(quick);
  setenv(kLatestUrlVariable, "https://site.test/mirl/latest.json?trickle=1", 1);
  const auto latest = call("mirl_latest");
  EXPECT_FALSE(latest.ok);
  EXPECT_TRUE(latest.body.starts_with("Operation timed out after 1")) << latest.body;

  setenv(kUpdateUrlVariable, "https://updates.test/mirl/update-{{target}}.json?trickle=1", 1);
  const auto update = call("mirl_self_update");
  EXPECT_FALSE(update.ok);
  EXPECT_TRUE(update.body.starts_with("Operation timed out after 1")) << update.body;
  // The time ran out while the feed was being read, so the installed program must be unchanged.
  EXPECT_EQ(fx::read_file(installed_), fx::read_file("/usr/bin/true"));
}

// ---- mirl_self_update

TEST_F(UpdateCommands, SelfUpdateInstallsTheNewBuildAndRestarts) {
  publish_update("0.3.0", false_bytes_, key_);
  ASSERT_EQ(fx::run({installed_.string()}), 0);

  const std::string id = "update";
  // Delivered directly, since call() would wait 30 seconds for an answer that a successful update
  // does not give, and then record a failure.
  shell_.deliver_command(id, "mirl_self_update");
  ASSERT_TRUE(wait_for_restart());
  // A later task is answered; by then the update's task has ended without an answer.
  EXPECT_EQ(call("mirl_latest"), (CommandAnswer{true, R"({"version":"0.0.0","url":"","notes":{}})"}));
  EXPECT_EQ(shell_.answer_count(id), 0);

  EXPECT_EQ(fx::read_file(installed_), false_bytes_);
  EXPECT_EQ(fx::run({installed_.string()}), 1);
  // Counts the entries in the program's folder: exactly one means that no temporary file or backup
  // stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(installed_.parent_path()),
                          fs::directory_iterator()),
            1);
  expect_progress(false_bytes_.size(), false_bytes_.size());
  const auto log = requests();
  // The mirl_latest call above may add a line of its own, so the log is checked for at least two
  // lines and only the first two are compared.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "/mirl/update-linux.json");
  EXPECT_EQ(log[1], "/files/build");
}

TEST_F(UpdateCommands, SelfUpdateReportsNoTotalWhenNoLengthIsAnnounced) {
  // The query makes the server send the build without announcing its length, so total is null in
  // each event while received still counts up to the full size.
  publish_update("0.3.0", false_bytes_, key_, "?chunked=4096");
  shell_.deliver_command("update", "mirl_self_update");
  ASSERT_TRUE(wait_for_restart());
  EXPECT_EQ(fx::read_file(installed_), false_bytes_);
  expect_progress(false_bytes_.size(), nullptr);
  EXPECT_GT(progress_events().size(), 1u);
}

TEST_F(UpdateCommands, SelfUpdateRefusalsLeaveTheApplicationAlone) {
  const fx::MinisignKey other(dir_.path() / "keys" / "other");
  struct Case {
    const char* what;
    std::function<void()> serve;
    CommandAnswer answer;
    std::vector<std::string> requests;
  };
  // The requests column shows how far each attempt got: one line when it ended at the feed, two
  // when the build was asked for as well. Having nothing to offer is a success with the body
  // false, not an error.
  const std::vector<Case> cases{
      {"same version: nothing offered", [&] { publish_update(kRunning, false_bytes_, key_); },
       {true, "false"}, {"/mirl/update-linux.json"}},
      {"204: nothing offered", [&] { serve_status("mirl/update-linux.json", 204); },
       {true, "false"}, {"/mirl/update-linux.json"}},
      {"tampered build",
       [&] {
         publish_update("0.3.0", false_bytes_, key_);
         write_site("files/build", true_bytes_);
       },
       {false, kSignatureMismatch}, {"/mirl/update-linux.json", "/files/build"}},
      {"signed by another key",
       [&] { publish_update("0.3.0", false_bytes_, other); },
       {false,
        "The update was signed with another key than the updater public key (key identifier "
        "mismatch)"},
       {"/mirl/update-linux.json", "/files/build"}},
      {"feed answered 500", [&] { serve_status("mirl/update-linux.json", 500); },
       {false, "Could not fetch a valid release JSON from the remote"},
       {"/mirl/update-linux.json"}},
      {"update answered 404",
       [&] {
         publish_update("0.3.0", false_bytes_, key_);
         fs::remove(site_ / "files/build");
       },
       {false, "`Download request failed with status: 404 Not Found`"},
       {"/mirl/update-linux.json", "/files/build"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(site_);
    fs::create_directories(site_);
    shell_.clear_emitted();
    c.serve();
    EXPECT_EQ(call("mirl_self_update"), c.answer);
    EXPECT_EQ(requests(), c.requests);
    EXPECT_EQ(fx::read_file(installed_), true_bytes_);
    // Refusals must not leave a partial download beside the program either.
    EXPECT_EQ(std::distance(fs::directory_iterator(installed_.parent_path()),
                            fs::directory_iterator()),
              1);
    EXPECT_FALSE(shell_.restart_requested());
  }
}

TEST_F(UpdateCommands, SelfUpdateTakesItsEndpointFromTheEnvironment) {
  // The feed is published under beta, not at the configured mirl path, so a request for it shows
  // that the variable was used.
  publish_update("0.3.0", false_bytes_, key_, "", "beta/feed-linux.json");
  struct Case {
    const char* value;
    const char* error;
  };
  // Refused before any request is sent.
  const std::vector<Case> refused{
      {"http://updates.test/beta/feed-{{target}}.json",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {"", "relative URL without a base"},
      {"beta/feed-linux.json", "relative URL without a base"},
      {"https://", "empty host"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.value);
    setenv(kUpdateUrlVariable, c.value, 1);
    EXPECT_EQ(call("mirl_self_update"), (CommandAnswer{false, c.error}));
  }
  // The log file does not exist until a request arrives, so its absence shows that the four values
  // were refused locally.
  EXPECT_FALSE(fs::exists(site_ / "requests.log"));
  EXPECT_EQ(fx::read_file(installed_), true_bytes_);

  // The one address replaces the compiled-in list; its placeholders are filled. Outer blanks
  // are dropped as the address parser does.
  setenv(kUpdateUrlVariable, " https://updates.test/beta/feed-{{target}}.json\n", 1);
  shell_.deliver_command("update", "mirl_self_update");
  ASSERT_TRUE(wait_for_restart());
  EXPECT_EQ(fx::read_file(installed_), false_bytes_);
  EXPECT_EQ(requests().front(), "/beta/feed-linux.json");
}

TEST_F(UpdateCommands, SelfUpdateOverrideReplacesRefusedCompiledInEndpoints) {
  // A build whose compiled-in feed is plain http (the test settings profile).
  Services http_build = services();
  http_build.settings.update_endpoints = {"http://updates.test/mirl/update-{{target}}.json"};
  install_services(std::move(http_build));
  publish_update("0.3.0", false_bytes_, key_, "", "beta/feed-linux.json");

  // Without the override the compiled-in list is refused before any request.
  EXPECT_EQ(call("mirl_self_update"),
            (CommandAnswer{false, "The configured updater endpoint must use a secure protocol like `https`."}));
  EXPECT_FALSE(fs::exists(site_ / "requests.log"));

  // A valid https override is what the update service is made from.
  setenv(kUpdateUrlVariable, "https://updates.test/beta/feed-{{target}}.json", 1);
  shell_.deliver_command("update", "mirl_self_update");
  ASSERT_TRUE(wait_for_restart());
  EXPECT_EQ(fx::read_file(installed_), false_bytes_);
  EXPECT_EQ(requests().front(), "/beta/feed-linux.json");
}

TEST(AbsoluteAddress, IsTheParsedAddress) {
  struct Case {
    const char* value;
    std::expected<std::string, std::string> address;
  };
  const std::vector<Case> cases{
      {"https://h/p?q#f", "https://h/p?q#f"},
      {"\t https://h/a\tb\r\n ", "https://h/ab"},
      {"HTTPS://user@H:8443/x/../y", "https://user@h:8443/y"},
      {"https://updates.test/feed-{{target}}.json", "https://updates.test/feed-%7B%7Btarget%7D%7D.json"},
      {"file:///tmp/feed.json", "file:///tmp/feed.json"},
      {"custom+x-1.0:opaque", "custom+x-1.0:opaque"},
      {"", std::unexpected("relative URL without a base")},
      {"/mirl/update.json", std::unexpected("relative URL without a base")},
      {"1http://h/", std::unexpected("relative URL without a base")},
      {":no-scheme", std::unexpected("relative URL without a base")},
      {"ht tp://h/", std::unexpected("relative URL without a base")},
      {"https:", std::unexpected("empty host")},
      {"https:///?x", std::unexpected("empty host")},
      {"wss://user@:1/", std::unexpected("empty host")},
      {"https://bad host/", std::unexpected("invalid host")},
      {"https://h:99999/", std::unexpected("invalid port number")},
  };
  for (const auto& c : cases) {
    // Both sides hold either an address or an error text, so one comparison covers successes and
    // refusals.
    EXPECT_EQ(absolute_address(c.value), c.address) << c.value;
  }
}

}  // namespace
}  // namespace mirl::app
