/*
 * Runs the whole updater against a local HTTPS server that serves a temporary site folder. A test
 * writes feeds, builds and signatures into that folder, and small companion files such as
 * `.status` or `.redirect` make the server answer differently. Outcomes are judged on three sides:
 * the returned result, the installed executable with its folder, and the server's request log. The
 * table tests share one server and one fixture, so they wipe the site before each case.
 */
#include "mirl/updater/updater.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "fixtures.hpp"
#include "mirl/http/testing.hpp"
#include "test_server.hpp"

namespace mirl::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEndpoint = "https://updates.test/mirl/update-{{target}}.json";
// Where the endpoint above leads once `{{target}}` is filled with linux, relative to the site
// folder.
constexpr const char* kFeedPath = "mirl/update-linux.json";

class UpdaterService : public ::testing::Test {
 protected:
  // The order matters: the folders must exist before the server is given them, and its port must
  // be known before the hooks can name it.
  void SetUp() override {
    fs::create_directories(site_ / "files");
    fs::create_directories(site_ / "mirl");
    fs::create_directories(dir_.path() / "tls");
    fs::create_directories(installed_.parent_path());
    test::write_file(installed_, "old executable");
    // The usual mode of an installed program, compared again after a successful update.
    fs::permissions(installed_, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    server_ = std::make_unique<http::test::TestServer>(
        std::vector<std::string>{"--root", site_.string(), "--tls", (dir_.path() / "tls").string(),
                                 "--names", "updates.test"});
    const auto port = std::to_string(server_->port());
    // Connections for updates.test go to the local server whatever its port, so the addresses in
    // feeds need none. dead.test leads to port 1, where the tests count on nobody listening. The
    // last value is the certificate authority file in the server's TLS folder.
    hooks_ = std::make_unique<http::testing::ScopedHooks>(
        http::testing::Hooks{{"updates.test::127.0.0.1:" + port, "dead.test::127.0.0.1:1"},
                             dir_.path() / "tls" / "ca.pem"});
  }

  Result<Updater> make(std::vector<std::string> endpoints = {kEndpoint}, Limits limits = {}) const {
    // No transport is passed, so the real HTTP client is used. The running version is 0.2.46, and
    // the versions in the feeds below are chosen around it.
    return Updater::create({std::move(endpoints), ours_.public_key(),
                            Target{"linux", "x86_64", "app", "0.2.46"}, installed_, limits});
  }

  // Serves the bytes as files/NAME and answers the address to put in a feed.
  std::string publish(const std::string& name, const std::string& bytes) const {
    // Publishing the same name again overwrites the file, which is how a case alters a build after
    // signing it.
    test::write_file(site_ / "files" / name, bytes);
    return "https://updates.test/files/" + name;
  }

  void serve_feed(const std::string& json, const std::string& path = kFeedPath) const {
    // Paths may be nested deeper than the folders made in SetUp, as for an endpoint with several
    // placeholders.
    fs::create_directories((site_ / path).parent_path());
    test::write_file(site_ / path, json);
  }

  static std::string feed(const std::string& version, const std::string& key,
                          const std::string& url, const std::string& signature) {
    // The values are inserted without escaping, so they must contain no quotes or backslashes.
    return R"({"version": ")" + version + R"(", "notes": "", "pub_date": "2026-11-02T10:00:00Z",
      "platforms": {")" +
           key + R"(": {"url": ")" + url + R"(", "signature": ")" + signature + R"("}}})";
  }

  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    // A missing log reads as an empty text, so no requests gives an empty list.
    std::istringstream in(test::read_file(site_ / "requests.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  void expect_untouched() const {
    EXPECT_EQ(test::read_file(installed_), "old executable");
    // A count of one shows that no staged file was left beside the executable.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(installed_.parent_path()), fs::directory_iterator()),
        1);
  }

  // Members are destroyed in reverse order, so the hooks and the server are gone before the folder
  // is removed.
  test::TempDir dir_;
  fs::path site_ = dir_.path() / "site";
  fs::path installed_ = dir_.path() / "app" / "kestrune-mirl";
  test::MinisignKey ours_{dir_.path() / "keys" / "ours"};
  test::MinisignKey other_{dir_.path() / "keys" / "other"};
  std::unique_ptr<http::test::TestServer> server_;
  std::unique_ptr<http::testing::ScopedHooks> hooks_;
  // A new build large enough to arrive in several chunks.
  std::string build_ = "new executable 0.3.0\n" + std::string(300000, 'b');
};

TEST_F(UpdaterService, InstallsAGoodUpdateAndAsksForARestart) {
  const auto url = publish("kestrune-mirl-0.3.0", build_);
  // Signing comes after publishing because the tool reads the published file.
  serve_feed(feed("0.3.0", "linux-x86_64", url, ours_.sign(site_ / "files/kestrune-mirl-0.3.0")));
  const auto updater = make();
  ASSERT_TRUE(updater);

  const auto offered = updater->check();
  ASSERT_TRUE(offered && *offered);
  EXPECT_EQ((*offered)->version, "0.3.0");
  EXPECT_EQ((*offered)->artifact.url, url);

  std::uint64_t received = 0;
  std::size_t chunks = 0;
  int finished = 0;
  // The length must be announced with each chunk, and finished must still be 0: on_finished comes
  // after the last one.
  const Progress progress{[&](std::size_t length, std::optional<std::uint64_t> total) {
                            received += length;
                            ++chunks;
                            EXPECT_EQ(total, build_.size());
                            EXPECT_EQ(finished, 0);
                          },
                          [&] { ++finished; }};
  // Runs its own check instead of using the update offered above, hence the second feed request in
  // the log below.
  const auto restart = updater->update(progress);
  ASSERT_TRUE(restart) << restart.error().message;
  ASSERT_TRUE(*restart);
  EXPECT_EQ((*restart)->executable, installed_);
  EXPECT_EQ(received, build_.size());
  // More than one chunk proves that the staged file is put together from successive writes.
  EXPECT_GT(chunks, 1u);
  EXPECT_EQ(finished, 1);

  EXPECT_EQ(test::read_file(installed_), build_);
  // The mask drops special mode bits and leaves the nine permission bits.
  EXPECT_EQ(fs::status(installed_).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"/mirl/update-linux.json", "/mirl/update-linux.json",
                                      "/files/kestrune-mirl-0.3.0"}));
}

TEST_F(UpdaterService, RefusesEveryBadUpdateAndLeavesTheApplication) {
  const std::string mismatch = "The update signature does not match the downloaded update";
  const std::string wrong_id =
      "The update was signed with another key than the updater public key (key identifier "
      "mismatch)";
  struct Case {
    const char* name;
    // Run inside the loop and not while the table is built, because the site is wiped before each
    // case.
    std::function<void()> serve;
    std::optional<std::string> text;  // nullopt: no update offered
  };
  // Publishes the build without signing it; each case adds the signature it needs.
  const auto signed_build = [&] {
    const auto url = publish("build", build_);
    return std::pair{url, site_ / "files" / "build"};
  };
  const std::vector<Case> cases{
      {"tampered update",
       [&] {
         const auto [url, file] = signed_build();
         const auto signature = ours_.sign(file);
         // Signed first and altered afterwards. Replacing the byte at index 1000 keeps the length,
         // so only the content differs from what was signed.
         publish("build", build_.substr(0, 1000) + "X" + build_.substr(1001));
         serve_feed(feed("0.3.0", "linux-x86_64", url, signature));
       },
       mismatch},
      {"signed by another key",
       [&] {
         const auto [url, file] = signed_build();
         // Offered under the more specific key, so this case also passes through the first lookup
         // key.
         serve_feed(feed("0.3.0", "linux-x86_64-app", url, other_.sign(file)));
       },
       wrong_id},
      {"signed by another key under our key identifier",
       [&] {
         const auto [url, file] = signed_build();
         // The identifier check passes here, so the signature itself must be what fails.
         serve_feed(feed("0.3.0", "linux-x86_64", url,
                         test::with_key_id_of(other_.sign(file), ours_.sign(file))));
       },
       mismatch},
      {"our signature under a wrong key identifier",
       [&] {
         const auto [url, file] = signed_build();
         // The signature fits the build, here in the legacy form, and is still refused for its
         // identifier.
         serve_feed(feed("0.3.0", "linux-x86_64", url,
                         test::with_key_id_of(ours_.sign(file, true), other_.sign(file))));
       },
       wrong_id},
      {"feed without this platform",
       [&] {
         // The version is newer, so the lookup is reached and its error surfaces; the same gap at
         // the running version is no error in a later case.
         const auto [url, file] = signed_build();
         serve_feed(feed("0.3.0", "darwin-x86_64", url, ours_.sign(file)));
       },
       "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in "
       "the response `platforms` object"},
      {"204", [&] { test::write_file(site_ / (std::string(kFeedPath) + ".status"), "204"); },
       std::nullopt},
      {"same version without this platform",
       [&] { serve_feed(R"({"version": "0.2.46", "platforms": {}})"); }, std::nullopt},
      {"older version",
       [&] {
         const auto [url, file] = signed_build();
         // Numbers are compared, not text: 9 is below 46, although `0.2.9` would sort after
         // `0.2.46` as a string.
         serve_feed(feed("0.2.9", "linux-x86_64", url, ours_.sign(file)));
       },
       std::nullopt},
      {"feed answered 500",
       [&] { test::write_file(site_ / (std::string(kFeedPath) + ".status"), "500"); },
       "Could not fetch a valid release JSON from the remote"},
      {"update answered 404",
       [&] {
         const auto [url, file] = signed_build();
         // The feed is good but its address names no file, so the failure belongs to the download
         // and carries the server's status text.
         serve_feed(feed("0.3.0", "linux-x86_64", url + "-absent", ours_.sign(file)));
       },
       "`Download request failed with status: 404 Not Found`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also removes the companion files and the request log of the previous case.
    fs::remove_all(site_);
    fs::create_directories(site_ / "files");
    fs::create_directories(site_ / "mirl");
    c.serve();
    const auto updater = make();
    ASSERT_TRUE(updater);
    // Without callbacks, which download has to tolerate.
    const auto result = updater->update({});
    if (c.text) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, *c.text);
    } else {
      // No update is a success whose inner optional is empty.
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_FALSE(*result);
    }
    // Each case starts from the old executable only because none of them may replace it.
    expect_untouched();
  }
}

TEST_F(UpdaterService, RefusesAnUnusableConfigurationBeforeAnyRequest) {
  const std::string text =
      "The configured updater endpoint must use a secure protocol like `https`.";
  // The first endpoint is good, so the refusal shows that the whole list is examined.
  const auto refused = make({kEndpoint, "http://updates.test/mirl/update-{{target}}.json"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (Error{Error::Kind::InsecureEndpoint, text}));

  // The endpoint and the version are valid here, leaving the key as the only cause.
  const auto unusable_key = Updater::create(
      {{kEndpoint}, "RWQ=", Target{"linux", "x86_64", "app", "0.2.46"}, installed_});
  EXPECT_EQ(unusable_key.error().message,
            "The updater public key is not a valid minisign public key");
  // Two fields instead of three: the parser misses the dot it needs after the second.
  const auto unusable_version = Updater::create(
      {{kEndpoint}, ours_.public_key(), Target{"linux", "x86_64", "app", "0.2"}, installed_});
  EXPECT_EQ(unusable_version.error().message, "The running version is not a semantic version: 0.2");

  auto updater = make();
  ASSERT_TRUE(updater);
  const auto replaced = updater->set_endpoints({"http://updates.test/mirl/latest.json"});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message, text);
  // The refused list has not displaced the old one.
  EXPECT_EQ(updater->endpoints(), std::vector<std::string>{kEndpoint});
  // The log appears with the first request, so its absence shows that nothing was asked.
  EXPECT_FALSE(fs::exists(site_ / "requests.log"));
  expect_untouched();
}

TEST_F(UpdaterService, AsksTheEndpointsInTurnWithTheirPlaceholdersFilled) {
  // Only the last of three endpoints can answer, and its feed lies at the path its four
  // placeholders produce, two of them percent-encoded.
  const auto url = publish("build", build_);
  serve_feed(feed("0.3.0", "linux-x86_64-app", url, ours_.sign(site_ / "files" / "build")),
             "mirl/linux/x86_64/0.2.46/app.json");
  // Makes the server answer 503 for /down.
  test::write_file(site_ / "down.status", "503");
  auto updater = make({"https://dead.test/feed.json", "https://updates.test/down",
                       "https://updates.test/mirl/{{target}}/%7B%7Barch%7D%7D/"
                       "{{current_version}}/%7B%7Bbundle_type%7D%7D.json"});
  ASSERT_TRUE(updater);
  const auto offered = updater->check();
  ASSERT_TRUE(offered && *offered) << (offered ? "no update" : offered.error().message);
  EXPECT_EQ((*offered)->artifact.url, url);
  // The unreachable host leaves no trace in the log, and the order of the other two shows that the
  // search went on after the 503.
  EXPECT_EQ(requests(), (std::vector<std::string>{"/down", "/mirl/linux/x86_64/0.2.46/app.json"}));

  // Alone, the unreachable endpoint fails with the HTTP client's own text.
  ASSERT_TRUE(updater->set_endpoints({"https://dead.test/feed.json"}));
  // With a single endpoint its transport error is the last one remembered, so it is returned
  // instead of the general text.
  const auto unreachable = updater->check();
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, Error::Kind::Transport);
  EXPECT_FALSE(unreachable.error().message.empty());
}

TEST_F(UpdaterService, ReportsNoTotalWhenNoLengthIsAnnounced) {
  // The query asks the server for a chunked answer, which carries no length. It is part of the
  // address only, so the signature is made over the plain file.
  const auto url = publish("build", build_) + "?chunked=65536";
  serve_feed(feed("0.3.0", "linux-x86_64", url, ours_.sign(site_ / "files" / "build")));
  const auto updater = make();
  const auto offered = updater->check();
  ASSERT_TRUE(offered && *offered);
  std::uint64_t received = 0;
  // download is called by itself because install would consume the staged file examined below. The
  // second callback is null and must be skipped.
  const auto staged =
      updater->download(**offered, {[&](std::size_t length, std::optional<std::uint64_t> total) {
                                      received += length;
                                      EXPECT_EQ(total, std::nullopt);
                                    },
                                    nullptr});
  ASSERT_TRUE(staged);
  EXPECT_EQ(test::read_file(staged->path()), build_);
  EXPECT_EQ(staged->path().parent_path(), installed_.parent_path()) << "beside the executable";
  EXPECT_EQ(received, build_.size());
}

TEST_F(UpdaterService, EveryHopIsHttpsAndEveryRequestIsBounded) {
  // Small bounds, so that a trickling server fails the call within seconds.
  Limits limits;
  // The trickling feed is expected to fail with `after 1` and no further digits, since the
  // measured time may be slightly above 1500 ms.
  limits.feed_timeout = std::chrono::milliseconds(1500);
  limits.low_speed_bytes = 1024;
  limits.low_speed_time = std::chrono::seconds(1);
  // Exactly the size of the build: the case that installs shows that the limit itself is allowed,
  // and the larger ones exceed it by a single byte.
  limits.max_update_bytes = build_.size();
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::vector<std::string> endpoints;
    std::optional<std::string> text;  // nullopt: installed
    // The exact log of the case, which shows where the updater stopped asking.
    std::vector<std::string> requests;
  };
  // The suffix goes into the feed's address only, so a query can change how the server delivers a
  // file whose signature stays good.
  const auto serve_build = [&](const std::string& url_suffix) {
    const auto url = publish("build", build_);
    serve_feed(feed("0.3.0", "linux-x86_64", url + url_suffix, ours_.sign(site_ / "files/build")));
  };
  const std::vector<Case> cases{
      {"feed redirected over https", [&] {
         serve_build("");
         // The feed is moved away, so it can be read only by following the redirect.
         fs::rename(site_ / kFeedPath, site_ / "mirl/moved.json");
         test::write_file(site_ / (std::string(kFeedPath) + ".redirect"), "https://updates.test/mirl/moved.json");
       },
       {kEndpoint}, std::nullopt, {"/mirl/update-linux.json", "/mirl/moved.json", "/files/build"}},
      {"feed redirected to http", [&] {
         serve_build("");
         // The log must end with the first request: the http address is refused before it is
         // asked.
         test::write_file(site_ / (std::string(kFeedPath) + ".redirect"), "http://updates.test/mirl/moved.json");
       },
       {kEndpoint}, "Redirect to http://updates.test/mirl/moved.json refused", {"/mirl/update-linux.json"}},
      {"update at an http address", [&] {
         const auto url = publish("build", build_);
         // Cutting five characters removes `https` and leaves `://updates.test/files/build` to
         // follow `http`. The address is refused before a connection, so only the feed is in the
         // log.
         serve_feed(feed("0.3.0", "linux-x86_64", "http" + url.substr(5), ours_.sign(site_ / "files/build")));
       },
       {kEndpoint}, std::string(kInsecureAddressText), {"/mirl/update-linux.json"}},
      {"update redirected to http", [&] {
         serve_build("");
         // Here the address in the feed passes the check in download, so the refusal has to come
         // while redirects are followed.
         test::write_file(site_ / "files/build.redirect", "http://updates.test/files/build");
       },
       {kEndpoint}, "Redirect to http://updates.test/files/build refused",
       {"/mirl/update-linux.json", "/files/build"}},
      {"update larger than the limit, announced", [&] {
         serve_build("");
         // Rewritten after signing, so the build no longer verifies either; the expected text
         // proves that the limit stops it first.
         test::write_file(site_ / "files/build", build_ + "x");
       },
       {kEndpoint}, "Maximum file size exceeded", {"/mirl/update-linux.json", "/files/build"}},
      {"update larger than the limit, not announced", [&] {
         serve_build("?chunked=65536");
         // Without an announced length the limit can only take effect while the bytes are counted.
         test::write_file(site_ / "files/build", build_ + "x");
       },
       {kEndpoint}, "Maximum file size exceeded", {"/mirl/update-linux.json", "/files/build?chunked=65536"}},
      {"trickling feed", [&] { serve_build(""); }, {std::string(kEndpoint) + "?trickle=1"},
       "Operation timed out after 1", {"/mirl/update-linux.json?trickle=1"}},
      {"trickling update", [&] { serve_build("?trickle=1"); }, {kEndpoint},
       "Operation too slow. Less than 1024 bytes/sec transferred the last 1 seconds",
       {"/mirl/update-linux.json", "/files/build?trickle=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(site_);
    fs::create_directories(site_ / "files");
    fs::create_directories(site_ / "mirl");
    c.serve();
    // A new updater for each case, with the small limits in place of the defaults.
    const auto updater = make(c.endpoints, limits);
    ASSERT_TRUE(updater);
    const auto result = updater->update({});
    if (c.text) {
      ASSERT_FALSE(result);
      // Compared by its start, as the timeout text goes on with measured values.
      EXPECT_TRUE(result.error().message.starts_with(*c.text)) << result.error().message;
      expect_untouched();
    } else {
      ASSERT_TRUE(result && *result) << (result ? "no update" : result.error().message);
      EXPECT_EQ(test::read_file(installed_), build_);
      // Puts the old content back, since SetUp runs once for the whole table and later cases
      // expect it.
      test::write_file(installed_, "old executable");
    }
    EXPECT_EQ(requests(), c.requests);
  }
}

}  // namespace
}  // namespace mirl::updater
