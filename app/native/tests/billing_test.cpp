/*
 * Exercises billing_checkout, directly and through the yselle_checkout command, against two local
 * servers that record what they receive, one over TLS and one over plain http. A typical test sets
 * the answer, makes the call, then checks the returned address or error word and often the
 * recorded requests too. Hooks lead the name billing.example to the local ports, so the tested
 * code works with ordinary addresses. The servers last for the whole suite; setting an answer also
 * empties that server's record, which keeps the tests apart.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirl/app/checkout.hpp"
#include "mirl/app/commands.hpp"
#include "mirl/app/records.hpp"
#include "mirl/app/services.hpp"
#include "mirl/http/client.hpp"
#include "mirl/http/testing.hpp"
#include "mirl/shell/testing/test_shell.hpp"
#include "test_server.hpp"

namespace mirl::app::checkout {
namespace {

using http::test::TestServer;
using nlohmann::json;
using namespace std::chrono_literals;

// Has a query and a fragment, so comparing the returned address also shows that neither is cut
// off.
constexpr const char* kGoodAddress = "https://checkout.pay.example/c/pay/cs_1?a=b#f";

// Only the billing address varies between tests. The payment hosts and the backend host are the
// ones that the table of answer addresses below relies on.
Settings billing_settings(std::string billing_url) {
  Settings s;
  s.backend_url = "https://backend.example";
  s.site_url = "https://kestrune.example";
  s.payment_hosts = {"buy.pay.example", "billing.pay.example", "checkout.pay.example"};
  s.billing_url = std::move(billing_url);
  return s;
}

// Valid in every field, so a failure in a test that uses it comes from the answer or the settings.
BillingRequest good_request() { return {"tok.en-1", "yselle-100", "price_123", "subscription"}; }

// The billing service's stand-in over https as "billing.example", trusted through a test
// authority; another one over plain http shows what an http address would have received.
class BillingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/mirl-billing-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = new std::filesystem::path(pattern);
    tls_ = new TestServer({"--tls", dir_->string(), "--names", "billing.example"});
    plain_ = new TestServer();
  }
  static void TearDownTestSuite() {
    // The servers go before the folder, which was handed to the TLS one at its start.
    delete tls_;
    delete plain_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }

  void SetUp() override {
    use(billing_settings("https://billing.example"));
    const std::string tls_port = std::to_string(tls_->port());
    const std::string plain_port = std::to_string(plain_->port());
    // Each entry reads name:port:address:port. Port 443 of billing.example leads to the TLS server
    // and port 80 to the plain one, so the tests' addresses need no port number, and the
    // certificate's name still matches.
    hooks_ = std::make_unique<http::testing::ScopedHooks>(http::testing::Hooks{
        {"billing.example:443:127.0.0.1:" + tls_port, "billing.example:80:127.0.0.1:" + plain_port},
        *dir_ / "ca.pem"});
    // Gives the plain server a failing answer and an empty record for each test, so requests from
    // an earlier test are not counted.
    answer(json{{"status", 500}, {"body", ""}}, "http://billing.example");
  }

  // The settings that billing_checkout is called with, and that the command receives.
  void use(Settings settings) {
    settings_ = std::move(settings);
    install_services({default_system(), settings_, "/Applications"});
  }

  // Sets the stand-in's answer (and forgets what it received).
  static void answer(const json& how, const std::string& base = "https://billing.example") {
    // A failed ASSERT leaves only this helper; the test that called it goes on, with the failure
    // recorded.
    const auto set = http::post_json(base + "/__answer", how.dump());
    ASSERT_TRUE(set) << set.error().message;
    ASSERT_EQ(set->head.status, 200);
  }
  static void answer_with(int status, const std::string& body, const json& extra = json::object()) {
    // The status and body arguments are written last, so they win over members of the same name in
    // extra.
    json how = extra;
    how["status"] = status;
    how["body"] = body;
    answer(how);
  }

  static json received(const std::string& base = "https://billing.example") {
    const auto got = http::get(base + "/__requests");
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. A
    // failed fetch is recorded and gives an empty array, so the caller's size check still has
    // something to work on.
    EXPECT_TRUE(got) << (got ? "" : got.error().message);
    return got ? json::parse(got->body) : json::array();
  }

  static inline std::filesystem::path* dir_ = nullptr;
  static inline TestServer* tls_ = nullptr;
  static inline TestServer* plain_ = nullptr;
  // GoogleTest makes a new fixture object for each test, so the hooks and settings start afresh,
  // unlike the static members above.
  std::unique_ptr<http::testing::ScopedHooks> hooks_;
  Settings settings_;
};

TEST_F(BillingTest, TheRequestAsTheServiceExpectsIt) {
  // A final "/" on the setting does not double the path's.
  use(billing_settings("https://billing.example/"));
  // The address is answered as written, not in its parsed form.
  const std::string written = "https://CHECKOUT.pay.example/c/pay/cs_1?a=b";
  answer_with(200, json{{"id", "cs_1"}, {"url", written}}.dump());

  const auto got = billing_checkout(settings_, good_request());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, written);

  const json requests = received();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/api/billing/checkout");
  EXPECT_EQ(requests[0]["authorization"], "Bearer tok.en-1");
  EXPECT_EQ(requests[0]["content_type"], "application/json");
  // Compared as text and not as parsed JSON, so the order of the members and the absence of spaces
  // are checked too.
  EXPECT_EQ(requests[0]["body"],
            R"({"mode":"subscription","planKey":"yselle-100","priceId":"price_123"})");
}

// Only the exact word "subscription" is sent as such; a capital letter, a trailing space or an
// empty mode all become "payment". The plan key shows that quotes are escaped while é stays as it
// is.
TEST_F(BillingTest, BodyModeAndMemberOrder) {
  const struct {
    const char* mode;
    const char* sent;
  } cases[] = {{"subscription", "subscription"}, {"payment", "payment"},
               {"Subscription", "payment"},      {"", "payment"},
               {"subscription ", "payment"},     {"one_time", "payment"}};
  for (const auto& c : cases) {
    EXPECT_EQ(billing_body({"t", "plan \"é\"", "price_1", c.mode}),
              std::string(R"({"mode":")") + c.sent + R"(","planKey":"plan \"é\"","priceId":"price_1"})")
        << c.mode;
  }
}

// Only 401 and 409 have words of their own, and the rest share "checkout_failed". The 204 row
// shows that a success status alone is not enough.
TEST_F(BillingTest, StatusesBecomeTheThreeWords) {
  const struct {
    int status;
    const char* word;
  } cases[] = {{401, "auth"},
               {409, "already_subscribed"},
               {400, "checkout_failed"},
               {404, "checkout_failed"},
               {500, "checkout_failed"},
               {204, "checkout_failed"}};
  for (const auto& c : cases) {
    // Even a failing answer that carries a good address is a failure.
    answer_with(c.status, json{{"url", kGoodAddress}}.dump());
    const auto got = billing_checkout(settings_, good_request());
    ASSERT_FALSE(got) << c.status;
    EXPECT_EQ(got.error(), c.word) << c.status;
  }
}

// The status decides before the body is read: a failing answer whose body never ends, or
// ends short, is still told apart, within a time limit that the body alone would pass.
TEST_F(BillingTest, AFailingAnswersBodyIsNotRead) {
  const struct {
    int status;
    const char* short_body;
    const char* word;
  } cases[] = {{401, "stall", "auth"},
               {409, "stall", "already_subscribed"},
               {401, "cut", "auth"},
               {409, "cut", "already_subscribed"},
               {500, "stall", "checkout_failed"},
               // A success must be read whole.
               {200, "stall", "checkout_failed"},
               {200, "cut", "checkout_failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.short_body);
    answer(json{{"status", c.status}, {"body", json{{"url", kGoodAddress}}.dump()}, {"short", c.short_body}});
    // If the call waited for a stalled body, the one-second limit would run out and the result
    // would be "checkout_failed"; getting "auth" for 401 therefore shows that the status decided.
    const auto got = billing_checkout(settings_, good_request(), 1s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.word);
  }
}

TEST_F(BillingTest, RedirectsAreNotFollowed) {
  for (int status : {301, 302, 303, 307, 308}) {
    // The target would answer a good address (the stand-in answers every path alike).
    answer(json{{"status", status},
                {"body", json{{"url", kGoodAddress}}.dump()},
                {"location", "https://billing.example/elsewhere"}});
    const auto got = billing_checkout(settings_, good_request());
    ASSERT_FALSE(got) << status;
    EXPECT_EQ(got.error(), "checkout_failed") << status;
    // The error word alone would not show whether the location was requested; a single recorded
    // request does.
    EXPECT_EQ(received().size(), 1U) << status;
  }
}

TEST_F(BillingTest, AnswerBodiesAndTheirAddresses) {
  // An address is accepted when it is https and its host is a listed payment host or the
  // backend's. The refused rows include a listed host used as the start of a longer name, or
  // placed before an "@", where it is only user information and evil.example is the real host.
  // Others have a url that is missing or not a string, or a body that is not an object.
  const struct {
    std::string body;
    std::optional<std::string> address;  // none: checkout_failed
  } cases[] = {
      {json{{"url", kGoodAddress}}.dump(), kGoodAddress},
      {json{{"url", "https://buy.pay.example/x"}, {"other", 1}}.dump(), "https://buy.pay.example/x"},
      {json{{"url", "https://backend.example/functions/v1/mirl-buy?p=1"}}.dump(),
       "https://backend.example/functions/v1/mirl-buy?p=1"},
      {json{{"url", "http://checkout.pay.example/c"}}.dump(), std::nullopt},
      {json{{"url", "https://evil.example/c"}}.dump(), std::nullopt},
      {json{{"url", "https://checkout.pay.example.evil.example/c"}}.dump(), std::nullopt},
      {json{{"url", "https://checkout.pay.example@evil.example/c"}}.dump(), std::nullopt},
      {json{{"url", "https://"}}.dump(), std::nullopt},
      {json{{"url", ""}}.dump(), std::nullopt},
      {json{{"url", 42}}.dump(), std::nullopt},
      {json{{"url", nullptr}}.dump(), std::nullopt},
      {json{{"address", kGoodAddress}}.dump(), std::nullopt},
      {json::array({kGoodAddress}).dump(), std::nullopt},
      {"\"https://checkout.pay.example/c\"", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The status is 200 for each row, so only the body can make the difference.
    answer_with(200, c.body);
    const auto got = billing_checkout(settings_, good_request());
    if (c.address) {
      ASSERT_TRUE(got) << c.body;
      EXPECT_EQ(*got, *c.address) << c.body;
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error(), "checkout_failed") << c.body;
    }
  }
}

TEST_F(BillingTest, RefusedArgumentsSendNothing) {
  // A good answer is ready, so a request sent by mistake would succeed and the test would notice.
  answer_with(200, json{{"url", kGoodAddress}}.dump());
  // A price id must begin with exactly "price_": "price" lacks the underscore, "Price_123" differs
  // in case and " price_123" starts with a space. An empty plan key or token is refused as well.
  const BillingRequest cases[] = {
      {"tok", "plan", "price", "payment"},
      {"tok", "plan", "price", "payment"},
      {"tok", "plan", "plan_123", "payment"},
      {"tok", "plan", "Price_123", "payment"},
      {"tok", "plan", " price_123", "payment"},
      {"tok", "", "price_123", "payment"},
      {"", "plan", "price_123", "payment"},
      // A token that would add a header line.
      {"tok\r\nX-Injected: 1", "plan", "price_123", "payment"},
  };
  for (const auto& c : cases) {
    const auto got = billing_checkout(settings_, c);
    ASSERT_FALSE(got) << c.price_id;
    EXPECT_EQ(got.error(), "checkout_failed") << c.price_id;
  }
  // Checked before the accepted call below, which does reach the server and would fill the record.
  EXPECT_TRUE(received().empty());
  // "price_" alone is enough.
  EXPECT_TRUE(billing_checkout(settings_, {"tok", "plan", "price_", "payment"}));
}

TEST_F(BillingTest, AServiceTooSlowFails) {
  // The answer is good but comes after 5000 ms, and the call allows 500 ms, so time is the only
  // reason to fail.
  answer(json{{"status", 200}, {"body", json{{"url", kGoodAddress}}.dump()}, {"delay_ms", 5000}});
  const auto got = billing_checkout(settings_, good_request(), 500ms);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "checkout_failed");
}

TEST_F(BillingTest, TheTokenGoesOnlyOverHttps) {
  // The plain stand-in answers a good address to anything it receives.
  answer(json{{"status", 200}, {"body", json{{"url", kGoodAddress}}.dump()}}, "http://billing.example");
  // The rows cover plain http in both cases of letters, a missing scheme, an empty setting and
  // other schemes. Each must fail before the token leaves.
  for (const char* base : {"http://billing.example", "HTTP://billing.example", "billing.example",
                           "", "ftp://billing.example", "wss://billing.example"}) {
    use(billing_settings(base));
    const auto got = billing_checkout(settings_, good_request());
    ASSERT_FALSE(got) << base;
    EXPECT_EQ(got.error(), "checkout_failed") << base;
  }
  // Checked once after the loop: the record grows over all rows, so one request from any of them
  // would show here.
  EXPECT_TRUE(received("http://billing.example").empty());
}

TEST_F(BillingTest, TheCommand) {
  shell::Builder builder;
  builder.commands(&dispatch_command);
  shell::testing::TestShell shell(std::move(builder));

  answer_with(200, json{{"url", kGoodAddress}}.dump());
  // The arguments arrive in another order than the one sent on; the body checked below still has
  // mode, planKey, priceId.
  shell.deliver_command(
      "y1", "yselle_checkout",
      R"({"mode":"payment","priceId":"price_9","planKey":"yselle-10","token":"abc"})");
  // A success carries the address as a JSON string, quotes included, while the failure further
  // down carries the bare word.
  EXPECT_EQ(shell.wait_answer("y1"), (shell::CommandAnswer{true, json_text(kGoodAddress)}));
  const json requests = received();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0]["body"], R"({"mode":"payment","planKey":"yselle-10","priceId":"price_9"})");
  EXPECT_EQ(requests[0]["authorization"], "Bearer abc");

  answer_with(409, "{\"error\":\"already\"}");
  shell.deliver_command(
      "y2", "yselle_checkout",
      R"({"token":"abc","planKey":"yselle-10","priceId":"price_9","mode":"subscription"})");
  EXPECT_EQ(shell.wait_answer("y2"), (shell::CommandAnswer{false, "already_subscribed"}));

  // A missing argument is the shell's argument error; nothing is sent.
  answer_with(200, json{{"url", kGoodAddress}}.dump());
  shell.deliver_command("y3", "yselle_checkout", R"({"token":"abc","planKey":"p","priceId":"price_9"})");
  const auto missing = shell.wait_answer("y3");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  // The wording belongs to the shell, so the test asks only that the missing argument is named.
  EXPECT_NE(missing->body.find("mode"), std::string::npos);
  // Setting the answer for y3 emptied the record, so the request made by y2 is not counted here.
  EXPECT_TRUE(received().empty());
}

}  // namespace
}  // namespace mirl::app::checkout
