/*
 * Checks how externally installed applications and plug-ins are found, how their latest version is
 * fetched, and which copy is opened. Pure rules such as name checks, version order, answer parsing
 * and host lists are tested from tables without a fixture. The External fixture adds the product
 * sandbox with its folders and recorded tool calls, plus a local TLS server that stands in for the
 * test host names. The server is shared by the whole suite, while connection hooks and shell are
 * renewed for each test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mirl/app/external.hpp"
#include "mirl/http/testing.hpp"
#include "mirl/url/url.hpp"
#include "product_sandbox.hpp"
#include "test_server.hpp"

namespace mirl::app {
namespace {

namespace fs = std::filesystem;
using shell::CommandAnswer;
using shell::testing::TestShell;
using Texts = std::vector<std::string>;

// The last two names are served as well although they are not version hosts. An empty answer for
// them therefore comes from the host rule and not from a failed connection. The sylque host is
// missing because no test sends it a request.
constexpr const char* kNames[] = {"kestrune.example", "yselle.example", "pennith.example",
                                  "nimbreth.example", "other.example", "updates.kestrune.example"};

// Five addresses are set, but version_hosts is expected to take only four: the sylque one is left
// out.
Settings site_settings() {
  Settings settings;
  settings.site_url = "https://kestrune.example";
  settings.yselle_site_url = "https://yselle.example";
  settings.pennith_site_url = "https://pennith.example";
  settings.nimbreth_site_url = "https://nimbreth.example";
  settings.sylque_site_url = "https://sylque.example";
  return settings;
}

// Encoding lets quotes, braces, angle brackets and spaces pass through the query unharmed.
std::string encoded(const std::string& text) {
  return url::serialize_form_urlencoded({{"body", text}});
}

// The TLS loopback server answers for every test name; the test authority is trusted and
// every name is sent to it.
class External : public testing::ProductSandbox {
 protected:
  static void SetUpTestSuite() {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/mirl-versions-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tls_dir_ = new fs::path(pattern);
    std::string names;
    // Joins the names with commas and no leading one: "kestrune.example,yselle.example" and so on.
    for (const char* name : kNames) names += std::string(names.empty() ? "" : ",") + name;
    // The folder is empty at this point; SetUp later takes ca.pem from it, so the server has to be
    // started before any test of the suite.
    server_ = new http::test::TestServer({"--tls", tls_dir_->string(), "--names", names});
  }
  static void TearDownTestSuite() {
    // The server goes before the folder it was given.
    delete server_;
    fs::remove_all(*tls_dir_);
    delete tls_dir_;
  }

  void SetUp() override {
    ProductSandbox::SetUp();
    // Works on a copy of the sandbox's services so that only the settings change and the system
    // tools stay. The base SetUp must have run by then.
    Services with_sites = services();
    with_sites.settings = site_settings();
    install(std::move(with_sites));
    http::testing::Hooks hooks;
    for (const char* name : kNames) {
      hooks.connect_to.push_back(std::string(name) + "::127.0.0.1:" + std::to_string(server_->port()));
    }
    hooks.ca_file = *tls_dir_ / "ca.pem";
    // The hooks apply while this object lives, so they are in place before the shell exists and
    // the first command can run.
    hooks_ = std::make_unique<http::testing::ScopedHooks>(std::move(hooks));
    shell_ = std::make_unique<TestShell>(make_builder());
  }
  void TearDown() override {
    // Taken down in reverse: the shell that can start requests first, then the hooks those
    // requests depend on, then the sandbox.
    shell_.reset();
    hooks_.reset();
    ProductSandbox::TearDown();
  }

  CommandAnswer run(const std::string& command, const std::string& args) {
    return ProductSandbox::run(*shell_, command, args);
  }

  fs::path system_app(const std::string& name) const { return system_applications_ / (name + ".app"); }
  fs::path home_app(const std::string& name) const { return home_ / "Applications" / (name + ".app"); }

  // An address on the named host that serves the text.
  static std::string text_url(const std::string& host, const std::string& body) {
    return "https://" + host + "/text?" + encoded(body);
  }

  static std::vector<std::string> hosts() { return version_hosts(site_settings()); }

  // Static because the suite's set-up and tear-down are static. Plain pointers make the moment of
  // destruction explicit in TearDownTestSuite.
  static inline fs::path* tls_dir_ = nullptr;
  static inline http::test::TestServer* server_ = nullptr;
  std::unique_ptr<http::testing::ScopedHooks> hooks_;
  std::unique_ptr<TestShell> shell_;
};

TEST(AppName, Rule) {
  // A single dot is allowed anywhere, even in front, and letters beyond ASCII are too.
  for (const std::string name : {"Yselle", "Pennith Studio", "a.b", ".hidden", "Ünïcode"}) {
    EXPECT_TRUE(valid_app_name(name)) << name;
  }
  // Refused are the empty name, the separators slash, colon and backslash, two dots in a row and a
  // zero byte. The length 3 is needed for the last one: without it the string would end at the
  // zero and become the valid name "a".
  for (const std::string& name :
       {std::string(), std::string("a/b"), std::string("a:b"), std::string("a\\b"), std::string("a..b"),
        std::string(".."), std::string("a\0b", 3)}) {
    EXPECT_FALSE(valid_app_name(name)) << name;
  }
}

TEST(VersionMaximum, OrderAndBytes) {
  struct Case {
    Texts texts;
    std::optional<std::string> max;
  };
  // Two texts are compared as versions only if both parse, otherwise byte by byte. So 1.10.0 beats
  // 1.2.0, but 1.2 beats 1.10 because '2' is above '1', and abc beats 2.0.0. On a tie the later
  // text wins, and the result is the original text with its spaces.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"1.2.0"}, "1.2.0"},
      {{"1.2.0", "1.10.0"}, "1.10.0"},
      {{"1.10.0", "1.2.0"}, "1.10.0"},
      {{"1.2", "1.10"}, "1.2"},                          // neither parses: bytes
      {{"2.0.0-beta.1", "2.0.0", "1.9.9"}, "2.0.0"},      // a release above its pre-releases
      {{"1.0.0", " 1.0.0 "}, " 1.0.0 "},                  // equal versions: the later, unchanged
      {{"2.0.0", "abc"}, "abc"},                          // one does not parse: bytes
      {{"abc", "abc"}, "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(version_maximum(c.texts), c.max) << ::testing::PrintToString(c.texts);
}

TEST(VersionAnswer, JsonAndAppcast) {
  struct Case {
    std::string body;
    std::optional<std::string> version;
  };
  // In a JSON object a present "latest" decides alone: null or a number there gives nothing, even
  // beside a good "version", which counts only when "latest" is absent. JSON texts keep their
  // spaces. Other bodies are searched for the first closed shortVersionString element, whose text
  // is trimmed; if only white space is left, including the no-break space \xC2\xA0, there is no
  // version.
  const Case cases[] = {
      {R"({"latest":"2.1.0","version":"2.0.0"})", "2.1.0"},
      {R"({"version":"2.0.0","other":1})", "2.0.0"},
      {R"({"latest":null,"version":"2.0.0"})", std::nullopt},
      {R"({"latest":3,"version":"2.0.0"})", std::nullopt},
      {R"({"latest":""})", ""},
      {R"({"latest":" 2.1.0 "})", " 2.1.0 "},
      {R"("2.1.0")", std::nullopt},
      {R"(["2.1.0"])", std::nullopt},
      {R"({})", std::nullopt},
      {"  {\"latest\":\"4.0\"}\n", "4.0"},
      {"<rss><item><sparkle:shortVersionString> 3.1.0\n</sparkle:shortVersionString></item></rss>", "3.1.0"},
      {"<a><sparkle:shortVersionString>1.0</sparkle:shortVersionString>"
       "<sparkle:shortVersionString>2.0</sparkle:shortVersionString></a>",
       "1.0"},
      {"<a><sparkle:shortVersionString>3.1.0", std::nullopt},
      {"<a><sparkle:shortVersionString>", std::nullopt},
      {"<a><sparkle:shortVersionString> \xC2\xA0</sparkle:shortVersionString>", std::nullopt},
      {"<a><sparkle:version>3</sparkle:version>", std::nullopt},
      {"{\"latest\": broken", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_version_answer(c.body), c.version) << c.body;
}

TEST(VersionHosts, ExactHttpsHostsOnly) {
  const auto list = version_hosts(site_settings());
  EXPECT_EQ(list, (Texts{"kestrune.example", "yselle.example", "pennith.example", "nimbreth.example"}));
  Settings odd = site_settings();
  // An address that does not parse and one without https are dropped silently. From the third only
  // the host remains, in lower case and without port and path, so two hosts are left.
  odd.site_url = "not an address";
  odd.pennith_site_url = "http://pennith.example";
  odd.yselle_site_url = "https://Yselle.EXAMPLE:8443/shop";
  EXPECT_EQ(version_hosts(odd), (Texts{"yselle.example", "nimbreth.example"}));

  struct Case {
    const char* address;
    bool allowed;
  };
  // The host must match as a whole once the address is parsed. Letter case and port do not matter,
  // but a subdomain, a longer name or a trailing dot makes another host. Text before an @ is user
  // information, so the host there is evil.example; in the next row the backslash acts like a
  // slash and ends the host early.
  const Case cases[] = {
      {"https://kestrune.example/versions/x.json", true},
      {"https://KESTRUNE.example:8443/x", true},
      {"https://nimbreth.example", true},
      {"http://kestrune.example/x", false},
      {"ftp://kestrune.example/x", false},
      {"https://updates.kestrune.example/x", false},
      {"https://kestrune.example.evil.example/x", false},
      {"https://kestrune.example./x", false},
      {"https://kestrune.example@evil.example/x", false},
      {"https://evil.example\\@kestrune.example/x", false},
      {"https://sylque.example/x", false},
      {"kestrune.example/x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(on_version_host(c.address, list), c.allowed) << c.address;
}

TEST_F(External, LatestVersionFromTheServer) {
  const auto list = hosts();
  EXPECT_EQ(external_latest(text_url("kestrune.example", R"({"latest":"2.1.0","version":"2.0.0"})"), list),
            "2.1.0");
  // The rss element is never closed, and the version is still found: the element is looked for as
  // text, with no need for a well-formed document.
  EXPECT_EQ(external_latest(text_url("yselle.example",
                                     "<rss><sparkle:shortVersionString> 3.1.0 </sparkle:shortVersionString>"),
                            list),
            "3.1.0");
  // An error status counts as no version.
  EXPECT_EQ(external_latest("https://pennith.example/status/404", list), std::nullopt);
  EXPECT_EQ(external_latest("https://pennith.example/status/500", list), std::nullopt);
  // The same answer on a host that is not a version host is never asked for.
  EXPECT_EQ(external_latest(text_url("other.example", R"({"latest":"9.0.0"})"), list), std::nullopt);
  EXPECT_EQ(external_latest(text_url("updates.kestrune.example", R"({"latest":"9.0.0"})"), list),
            std::nullopt);
}

TEST_F(External, LatestVersionRequestIsBounded) {
  const auto list = hosts();
  // The body is 231 bytes long: 29 before the padding, 200 of padding and 2 to close.
  const std::string body = R"({"latest":"2.1.0","padding":")" + std::string(200, 'x') + "\"}";
  EXPECT_EQ(external_latest(text_url("kestrune.example", body), list), "2.1.0");
  // The limits are a time and a size. At 100 bytes the 231-byte answer is dropped whole, although
  // its version stands within the first 20 bytes.
  EXPECT_EQ(external_latest(text_url("kestrune.example", body), list, {std::chrono::seconds(20), 100}),
            std::nullopt);
  // A host that never answers does not hold the answer for ever.
  EXPECT_EQ(external_latest("https://kestrune.example/silent", list, {std::chrono::milliseconds(500), 1024}),
            std::nullopt);
}

TEST_F(External, LatestVersionFollowsRedirectsOnlyAmongVersionHosts) {
  const auto list = hosts();
  const std::string answer = R"({"latest":"5.0.0"})";
  // The target already has an encoded query and is encoded once more as the value of "to", so that
  // it comes out whole when the server decodes the redirect's query.
  const auto redirect = [](const std::string& from, const std::string& to) {
    return "https://" + from + "/redirect?" + url::serialize_form_urlencoded({{"to", to}});
  };
  EXPECT_EQ(external_latest(redirect("kestrune.example", text_url("nimbreth.example", answer)), list), "5.0.0");
  // The first address is on an allowed host here, so checking that one alone would let the answer
  // through; the target of the redirect has to be checked too.
  EXPECT_EQ(external_latest(redirect("kestrune.example", text_url("other.example", answer)), list),
            std::nullopt);
  EXPECT_EQ(external_latest(redirect("kestrune.example", text_url("updates.kestrune.example", answer)), list),
            std::nullopt);
  // Same host, but plain http: the scheme is checked again on a redirect.
  EXPECT_EQ(external_latest(redirect("kestrune.example",
                                     "http://kestrune.example:" + std::to_string(server_->port()) +
                                         "/text?" + encoded(answer)),
                            list),
            std::nullopt);
}

TEST_F(External, AppPathsAndLocalState) {
  make_bundle(system_app("Yselle"), "1.2.0", "com.yselle.app");
  make_bundle(home_app("Yselle"), "1.10.0", "com.yselle.app");
  make_bundle(home_app("Bare"), std::nullopt);
  fs::create_directories(home_ / "Applications");
  // The name fits but it is a plain file, which does not count as an application. The link to a
  // folder made below does.
  write_file(home_ / "Applications/File.app", "not a folder");
  fs::create_directories(root_ / "elsewhere/Linked.app");
  fs::create_symlink(root_ / "elsewhere/Linked.app", system_app("Linked"));

  EXPECT_EQ(application_folders(system_applications_),
            (std::vector<fs::path>{system_applications_, home_ / "Applications"}));
  // The order is fixed, system folder before home folder, and does not depend on the versions.
  EXPECT_EQ(mac_app_paths(system_applications_, "Yselle", std::nullopt),
            (std::vector<fs::path>{system_app("Yselle"), home_app("Yselle")}));
  EXPECT_EQ(mac_app_paths(system_applications_, "Yselle", "com.yselle.app").size(), 2U);
  // Identifiers are compared with letter case.
  EXPECT_TRUE(mac_app_paths(system_applications_, "Yselle", "com.Yselle.app").empty());
  // A bundle without an identifier is found by name alone, but never matches once an identifier is
  // asked for.
  EXPECT_TRUE(mac_app_paths(system_applications_, "Bare", "com.bare").empty());
  EXPECT_EQ(mac_app_paths(system_applications_, "Bare", std::nullopt),
            (std::vector<fs::path>{home_app("Bare")}));
  EXPECT_TRUE(mac_app_paths(system_applications_, "File", std::nullopt).empty());
  EXPECT_EQ(mac_app_paths(system_applications_, "Linked", std::nullopt),
            (std::vector<fs::path>{system_app("Linked")}));
  // Followed as a path from the home folder this would reach the existing Yselle.app, so it is the
  // name rule that keeps the list empty.
  EXPECT_TRUE(mac_app_paths(system_applications_, "../Applications/Yselle", std::nullopt).empty());

  // With copies 1.2.0 and 1.10.0 the higher version is reported, compared as versions and not as
  // text.
  EXPECT_EQ(external_local(system_applications_, "app", "Yselle", std::nullopt, std::nullopt),
            (LocalPresence{true, "1.10.0"}));
  EXPECT_EQ(external_local(system_applications_, "app", "Bare", std::nullopt, std::nullopt),
            (LocalPresence{true, std::nullopt}));
  // The kind is matched exactly: "App" is neither an application nor a plug-in and is answered as
  // not installed, without an error.
  EXPECT_EQ(external_local(system_applications_, "App", "Yselle", std::nullopt, std::nullopt),
            (LocalPresence{false, std::nullopt}));
  EXPECT_EQ(external_local(system_applications_, "tool", "Yselle", std::nullopt, std::nullopt),
            (LocalPresence{false, std::nullopt}));

  // A plug-in: the highest of its bundles' versions, not the scan's lowest.
  make_bundle(home_ / "Library/Audio/Plug-Ins/VST3/Sylque.vst3", "1.0.0");
  make_bundle(system_root_ / "Components/Sylque.component", "2.0.0");
  EXPECT_EQ(external_local(system_applications_, "plugin", "Sylque", std::nullopt, std::nullopt),
            (LocalPresence{true, "2.0.0"}));
  EXPECT_EQ(external_local(system_applications_, "plugin", "Absent", std::nullopt, std::nullopt),
            (LocalPresence{false, std::nullopt}));

  // Without HOME the home folder's applications are looked for relative to the working folder.
  ::unsetenv("HOME");
  EXPECT_EQ(application_folders(system_applications_),
            (std::vector<fs::path>{system_applications_, "Applications"}));
}

TEST_F(External, DetectExternalHandlesEachItem) {
  make_bundle(home_app("Yselle"), "1.2.0", "com.yselle.app");
  make_bundle(home_app("Bare"), std::nullopt);
  const std::string latest = text_url("kestrune.example", R"({"latest":"2.0.0"})");
  // Asking for an item that is not installed would hang until the request's time-out.
  const std::string never = "https://kestrune.example/silent";
  // Item h is installed, but its address is not https, so only its latest version stays empty. The
  // id d appears twice: the first item is installed, the second asks for an identifier that does
  // not match, and the expected answer is that of the second.
  const Json items = Json::array({
      {{"id", "y"}, {"kind", "app"}, {"name", "Yselle"}, {"latest_url", latest}, {"bundle_id", "com.yselle.app"}},
      {{"id", "b"}, {"kind", "app"}, {"name", "Bare"}, {"latest_url", latest}},
      {{"id", "n"}, {"kind", "app"}, {"name", "Nowhere"}, {"latest_url", never}},
      {{"id", "c"}, {"kind", "App"}, {"name", "Yselle"}, {"latest_url", never}},
      {{"id", "h"}, {"kind", "app"}, {"name", "Yselle"}, {"latest_url", "http://kestrune.example/x"}},
      {{"id", "d"}, {"kind", "app"}, {"name", "Bare"}, {"latest_url", nullptr}},
      {{"id", "d"}, {"kind", "app"}, {"name", "Yselle"}, {"bundle_id", "com.other"}},
  });
  const auto answer = run("detect_external", Json{{"items", items}}.dump());
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(Json::parse(answer.body), Json::parse(R"({
      "y":{"installed":true,"version":"1.2.0","latest":"2.0.0"},
      "b":{"installed":true,"version":null,"latest":"2.0.0"},
      "n":{"installed":false,"version":null,"latest":null},
      "c":{"installed":false,"version":null,"latest":null},
      "h":{"installed":true,"version":"1.2.0","latest":null},
      "d":{"installed":false,"version":null,"latest":null}})"));

  EXPECT_EQ(run("detect_external", R"({"items":[]})"), (CommandAnswer{true, "{}"}));
  // An item without a kind fails the whole command instead of being skipped.
  EXPECT_FALSE(run("detect_external", R"({"items":[{"id":"x","name":"X"}]})").ok);
}

TEST_F(External, OpenExternalAppOpensTheHighestCopy) {
  struct Case {
    std::optional<std::string> system_version;
    std::optional<std::string> home_version;
    bool opens_home;
  };
  // On equal or missing versions the home copy is opened. A copy with no version, or one that does
  // not parse, loses to one with a real version. This differs from version_maximum, where "not a
  // version" would beat 1.0.0 by its bytes.
  const Case cases[] = {
      {"1.2.0", "1.10.0", true},
      {"1.10.0", "1.2.0", false},
      {"1.2.0", "1.2.0", true},
      {std::nullopt, std::nullopt, true},
      {"1.0.0", std::nullopt, false},
      {"1.0.0", "not a version", false},
      {std::nullopt, "0.0.1", true},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    const std::string name = "App" + std::to_string(n);
    make_bundle(system_app(name), c.system_version);
    make_bundle(home_app(name), c.home_version);
    EXPECT_EQ(run("open_external_app", Json{{"name", name}, {"bundleId", nullptr}}.dump()),
              (CommandAnswer{true, "null"}));
    // The tool may still be starting when the command answers, so its record is waited for. The
    // counter n is the number of launches so far: App0 waits for the first, App1 for the second.
    const auto opened = wait_calls("open", ++n);
    // An exact count shows that only one copy was opened for the command.
    ASSERT_EQ(opened.size(), n);
    EXPECT_EQ(opened.back(), (Texts{(c.opens_home ? home_app(name) : system_app(name)).string()}))
        << name;
  }
  // Only the copy whose identifier matches counts.
  make_bundle(system_app("Pennith"), "1.0.0", "com.pennith");
  make_bundle(home_app("Pennith"), "2.0.0", "com.other");
  // The higher version belongs to another identifier, so the lower copy is opened.
  EXPECT_EQ(run("open_external_app", R"({"name":"Pennith","bundleId":"com.pennith","winUninstallKey":"k"})"),
            (CommandAnswer{true, "null"}));
  EXPECT_EQ(wait_calls("open", n + 1).back(), (Texts{system_app("Pennith").string()}));
}

TEST_F(External, OpenExternalAppFailures) {
  // Compared again after the failing commands to show that none of them started the tool.
  const std::size_t before = calls("open").size();
  for (const std::string name : {"", "a/b", "a:b", "a\\b", "Yselle..app"}) {
    EXPECT_EQ(run("open_external_app", Json{{"name", name}}.dump()),
              (CommandAnswer{false, "Nom d'app invalide : " + name}));
  }
  // The JSON escape puts a zero byte into the name, and the error must carry it. The length is
  // given for that reason: 21 bytes of text and 7 of name make 28.
  EXPECT_EQ(run("open_external_app", R"({"name":"Ys\u0000elle"})"),
            (CommandAnswer{false, std::string("Nom d'app invalide : Ys\0elle", 28)}));
  EXPECT_EQ(run("open_external_app", R"({"name":"Nimbreth"})"),
            (CommandAnswer{false, "Nimbreth n'est pas installé"}));
  make_bundle(home_app("Nimbreth"), "1.0.0", "com.nimbreth");
  EXPECT_EQ(run("open_external_app", R"({"name":"Nimbreth","bundleId":"com.NIMBRETH"})"),
            (CommandAnswer{false, "Nimbreth n'est pas installé"}));
  EXPECT_EQ(calls("open").size(), before);

  // The system tool cannot be started: its text.
  Services without_open = services();
  // Nimbreth is installed by now, so the lookup succeeds and the failure comes from starting a
  // tool that does not exist.
  macos::ToolPaths paths;
  paths.open = root_ / "no-open";
  without_open.system = std::make_shared<const macos::System>(paths, nullptr);
  // The shell was built earlier, yet the next command must see the new services, so they are
  // looked up when a command runs.
  install(std::move(without_open));
  EXPECT_EQ(run("open_external_app", R"({"name":"Nimbreth"})"),
            (CommandAnswer{false, core::Error::io(ENOENT).message()}));
}

}  // namespace
}  // namespace mirl::app
