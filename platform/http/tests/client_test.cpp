/*
 * Checks the client from the outside: real requests go to a TestServer on the loopback interface,
 * whose paths and query values choose how it answers, and the tests compare the result or error
 * that comes back. HttpClient gives each test its own server. HttpsClient shares one TLS server
 * within its suite and reaches it under made-up host names through ScopedHooks. Where the order of
 * events matters, a Recorder's handlers note the head and the pieces of body as they arrive.
 */
#include "mirl/http/client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "mirl/http/testing.hpp"
#include "test_server.hpp"

namespace mirl::http {
namespace {

using test::TestServer;

// Builds the body expected from /bytes: the ten digits over and over, cut to size. pattern(25)
// grows to 30 characters and is cut back to 25.
std::string pattern(std::size_t size) {
  std::string text;
  while (text.size() < size) {
    text += "0123456789";
  }
  text.resize(size);
  return text;
}

// Records what the stream handlers saw.
struct Recorder {
  std::vector<std::string> events;  // "head" then one "chunk" per piece
  std::optional<Head> head;
  std::string body;
  bool accept_head = true;
  std::size_t chunks_before_abort = SIZE_MAX;

  // The handlers write into this object, so it must stay in place and alive until the call
  // returns.
  StreamHandlers handlers() {
    StreamHandlers h;
    h.on_head = [this](const Head& received) {
      events.emplace_back("head");
      head = received;
      return accept_head;
    };
    h.on_chunk = [this](std::string_view chunk) {
      events.emplace_back("chunk");
      body.append(chunk);
      // The head is the first event, so size minus 1 is the number of pieces so far. With a limit
      // of 1 the first piece gives 2 - 1 = 1, which is not below 1: it is recorded and then stops
      // the transfer.
      return events.size() - 1 < chunks_before_abort;
    };
    return h;
  }
};

class HttpClient : public ::testing::Test {
 protected:
  TestServer server_;
};

TEST_F(HttpClient, StreamsChunksAfterTheHeadWithAndWithoutLength) {
  struct Case {
    const char* length_flag;
    std::optional<std::uint64_t> announced;
  };
  // Without an announced length the client must report none, not 0, and still deliver the same
  // 300000 bytes.
  for (const Case& c : {Case{"1", 300000}, Case{"0", std::nullopt}}) {
    SCOPED_TRACE(c.length_flag);
    Recorder recorder;
    const auto head = get_stream(
        server_.url(std::string("/bytes?n=300000&chunk=65536&pause_ms=5&length=") + c.length_flag), {},
        recorder.handlers());
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->reason(), "OK");
    EXPECT_EQ(head->content_length, c.announced);
    ASSERT_TRUE(recorder.head.has_value());
    EXPECT_EQ(recorder.head->content_length, c.announced);
    ASSERT_GE(recorder.events.size(), 3U);  // the pauses make the body arrive in pieces
    EXPECT_EQ(recorder.events.front(), "head");
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "head"), 1);
    EXPECT_EQ(recorder.body, pattern(300000));
  }
}

TEST_F(HttpClient, ErrorStatusesAreAnswersWithTheirReason) {
  // An error status is still an answer, so the call succeeds and keeps the body. 599 has no
  // standard phrase and shows the fallback text.
  for (const auto& [code, reason] : {std::pair{404, "Not Found"}, {418, "I'm a teapot"}, {599, "<unknown status code>"}}) {
    const auto response = get(server_.url("/status/" + std::to_string(code)));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->head.status, code);
    EXPECT_EQ(response->head.reason(), reason);
    EXPECT_FALSE(response->head.success());
    EXPECT_EQ(response->body, "status " + std::to_string(code));
  }
}

TEST_F(HttpClient, ReceiverCanDeclineTheBodyOrStopIt) {
  Recorder declined;
  declined.accept_head = false;
  const auto head = get_stream(server_.url("/bytes?n=5000000&chunk=65536"), {}, declined.handlers());
  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(declined.events, std::vector<std::string>{"head"});

  // Stopping after a piece has been taken is an error, unlike declining at the head. The body is
  // far larger than one piece, so the transfer cannot have ended by itself.
  Recorder stopped;
  stopped.chunks_before_abort = 1;
  const auto aborted = get_stream(server_.url("/bytes?n=5000000&chunk=65536"), {}, stopped.handlers());
  ASSERT_FALSE(aborted.has_value());
  EXPECT_EQ(aborted.error().kind, Error::Kind::Aborted);
  EXPECT_EQ(stopped.events, (std::vector<std::string>{"head", "chunk"}));
}

// With no body the write callback has nothing to bring, so the head must come from the end of the
// header lines. The length is a known 0, not an absent one.
TEST_F(HttpClient, EmptyBodyStillGivesTheHead) {
  Recorder recorder;
  const auto head = get_stream(server_.url("/bytes?n=0"), {}, recorder.handlers());
  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(recorder.events, std::vector<std::string>{"head"});
  EXPECT_EQ(head->content_length, 0U);
}

TEST_F(HttpClient, RedirectsFollowedRefusedOrVetted) {
  const std::string target = server_.url("/bytes?n=10");
  // %3F and %3D keep the inner question mark and equals sign inside the value of "to"; the
  // redirect then leads to /bytes?n=10.
  const std::string start = server_.url("/redirect?code=302&to=/bytes%3Fn%3D10");

  const auto followed = get(start);
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  EXPECT_EQ(followed->head.status, 200);
  EXPECT_EQ(followed->body, "0123456789");
  EXPECT_EQ(followed->head.url, target);

  Options refuse;
  // With following off, the 302 itself is the answer and its body is delivered, which it is not
  // for a redirect that is followed.
  refuse.follow_redirects = false;
  const auto refused = get(start, refuse);
  ASSERT_TRUE(refused.has_value()) << refused.error().message;
  EXPECT_EQ(refused->head.status, 302);
  EXPECT_EQ(refused->body, "moved");

  std::vector<std::string> asked;
  Options vet;
  vet.allow_redirect = [&asked](std::string_view to) {
    asked.emplace_back(to);
    return false;
  };
  const auto vetoed = get(start, vet);
  ASSERT_FALSE(vetoed.has_value());
  EXPECT_EQ(vetoed.error().kind, Error::Kind::Redirect);
  // The callback gets the address made absolute, although the server was given just a path, and
  // its refusal ends the call after one question.
  EXPECT_EQ(asked, std::vector<std::string>{target});

  vet.allow_redirect = [](std::string_view to) { return to.ends_with("/bytes?n=10"); };
  const auto allowed = get(start, vet);
  ASSERT_TRUE(allowed.has_value()) << allowed.error().message;
  EXPECT_EQ(allowed->body, "0123456789");
}

TEST_F(HttpClient, RedirectLimitsAndSchemes) {
  Options few;
  // The first request and three followed redirects are allowed; the redirect in the fourth answer
  // exceeds the limit.
  few.max_redirects = 3;
  const auto loop = get(server_.url("/loop"), few);
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().kind, Error::Kind::Redirect);
  EXPECT_EQ(loop.error().message, "Number of redirects hit maximum amount");

  // The redirect is taken up, but curl refuses the scheme on the next hop, so the error is
  // BadRequest and not Redirect.
  const auto to_file = get(server_.url("/redirect?to=file:///etc/passwd"));
  ASSERT_FALSE(to_file.has_value());
  EXPECT_EQ(to_file.error().kind, Error::Kind::BadRequest);
}

TEST_F(HttpClient, CredentialsDoNotFollowARedirectToAnotherOrigin) {
  // Gives the one server a second name. The port stays the same, so the two origins differ by host
  // alone.
  const testing::ScopedHooks hooks({{"other.example::127.0.0.1:" + std::to_string(server_.port())}, {}});
  Options options;
  options.headers = {{"Authorization", "Bearer secret"}};
  const std::string other = "http://other.example:" + std::to_string(server_.port()) + "/echo";

  const auto same = get(server_.url("/redirect?to=/echo"), options);
  ASSERT_TRUE(same.has_value()) << same.error().message;
  EXPECT_NE(same->body.find(R"("authorization": "Bearer secret")"), std::string::npos) << same->body;

  const auto cross = get(server_.url("/redirect?to=" + other), options);
  ASSERT_TRUE(cross.has_value()) << cross.error().message;
  EXPECT_NE(cross->body.find(R"("authorization": null)"), std::string::npos) << cross->body;
}

TEST_F(HttpClient, StalledOrSlowServersFailWithATimeout) {
  Options quick;
  quick.low_speed_time = std::chrono::seconds(1);
  for (const char* path : {"/stall?sent=100", "/silent"}) {
    SCOPED_TRACE(path);
    Recorder recorder;
    const auto head = get_stream(server_.url(path), quick, recorder.handlers());
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().kind, Error::Kind::Timeout);
    // The text tells the low-speed rule apart from the total time-out, since both have the kind
    // Timeout.
    EXPECT_TRUE(head.error().message.starts_with("Operation too slow")) << head.error().message;
  }

  Options bounded;
  // Ten pieces 200 ms apart take close to two seconds, so the transfer keeps moving but passes the
  // 300 ms limit.
  bounded.total_timeout = std::chrono::milliseconds(300);
  const auto slow = get(server_.url("/bytes?n=100&chunk=10&pause_ms=200"), bounded);
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().kind, Error::Kind::Timeout);
  EXPECT_TRUE(slow.error().message.starts_with("Operation timed out")) << slow.error().message;
}

// The head reaches the receiver as soon as it has arrived: a receiver that declines the body
// is answered at once, whatever the body then does (never sent, cut short), for a GET and a
// POST alike; one that takes it hears of the head before the time-out.
TEST_F(HttpClient, TheHeadArrivesBeforeAnyOfTheBody) {
  Options bounded;
  // Ends the test with an error if the client waits for a body that never comes.
  bounded.total_timeout = std::chrono::seconds(5);
  for (const auto& [path, status] : {std::pair{"/stall?sent=0&status=401", 401},
                                     {"/stall?sent=100&status=409", 409},
                                     {"/cut?sent=0&status=401", 401},
                                     {"/stall?sent=0", 200}}) {
    for (const bool post : {false, true}) {
      SCOPED_TRACE(std::string(path) + (post ? " POST" : " GET"));
      Recorder recorder;
      recorder.accept_head = false;
      const auto head = post ? post_json_stream(server_.url(path), "{}", bounded, recorder.handlers())
                             : get_stream(server_.url(path), bounded, recorder.handlers());
      ASSERT_TRUE(head.has_value()) << head.error().message;
      EXPECT_EQ(head->status, status);
      EXPECT_EQ(head->content_length, 1000U);
      EXPECT_EQ(recorder.events, std::vector<std::string>{"head"});
    }
  }
  // Here the receiver takes the head, so the call goes on waiting for the body and fails after
  // half a second; the head must have been recorded by then.
  Options quick;
  quick.total_timeout = std::chrono::milliseconds(500);
  Recorder taken;
  const auto stalled = post_json_stream(server_.url("/stall?sent=0"), "{}", quick, taken.handlers());
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().kind, Error::Kind::Timeout);
  EXPECT_EQ(taken.events, std::vector<std::string>{"head"});
}

TEST_F(HttpClient, ABodyShorterThanAnnouncedIsAPartialTransfer) {
  Recorder recorder;
  // The announced 1000 bytes less the 300 sent give the 700 in the message. The call fails even
  // though the receiver has already had the head.
  const auto head = get_stream(server_.url("/cut?sent=300"), Options{}, recorder.handlers());
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().kind, Error::Kind::Partial);
  EXPECT_EQ(head.error().message, "transfer closed with 700 bytes remaining to read");
}

TEST_F(HttpClient, BodyCapAppliesToAnnouncedAndReceivedLengths) {
  Options capped;
  capped.max_body_bytes = 1000;
  // An announced 5000 is refused at the head; without a length the running count has to pass 1000
  // first. Both ways give the same error.
  for (const char* flag : {"1", "0"}) {
    const auto response = get(server_.url(std::string("/bytes?n=5000&chunk=500&length=") + flag), capped);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::TooLarge);
    EXPECT_EQ(response.error().message, "Maximum file size exceeded");
  }
  const auto fits = get(server_.url("/bytes?n=1000&length=0"), capped);
  ASSERT_TRUE(fits.has_value()) << fits.error().message;
  EXPECT_EQ(fits->body.size(), 1000U);
}

TEST_F(HttpClient, PostJsonSendsBodyAndHeaders) {
  Options options;
  options.headers = {{"Authorization", "Bearer tok"}};
  const std::string body = R"({"mode":"payment","planKey":"p","priceId":"price_1"})";
  const auto response = post_json(server_.url("/echo"), body, options);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->head.status, 200);
  const std::string& echo = response->body;
  EXPECT_NE(echo.find(R"("method": "POST")"), std::string::npos) << echo;
  EXPECT_NE(echo.find(R"("authorization": "Bearer tok")"), std::string::npos) << echo;
  EXPECT_NE(echo.find(R"("content_type": "application/json")"), std::string::npos) << echo;
  EXPECT_NE(echo.find(R"("expect": null)"), std::string::npos) << echo;
  // The server echoes the body as a JSON string, so its quotes come back escaped.
  EXPECT_NE(echo.find(R"("body": "{\"mode\":\"payment\",\"planKey\":\"p\",\"priceId\":\"price_1\"}")"),
            std::string::npos)
      << echo;
}

TEST_F(HttpClient, PostRedirectsKeepOrDropTheMethod) {
  // 303 and 302 turn the POST into a GET; 307 and 308 must repeat it as a POST.
  for (const auto& [code, method] : {std::pair{303, "GET"}, {302, "GET"}, {307, "POST"}, {308, "POST"}}) {
    SCOPED_TRACE(code);
    const auto response = post_json(server_.url("/redirect?to=/echo&code=" + std::to_string(code)), "{}");
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_NE(response->body.find(std::string(R"("method": ")") + method + "\""), std::string::npos)
        << response->body;
  }
  Options refuse;
  refuse.follow_redirects = false;
  const auto refused = post_json(server_.url("/redirect?to=/echo&code=307"), "{}", refuse);
  ASSERT_TRUE(refused.has_value()) << refused.error().message;
  EXPECT_EQ(refused->head.status, 307);
}

TEST_F(HttpClient, HeaderWithALineBreakIsRefused) {
  Options options;
  options.headers = {{"Authorization", "Bearer x\r\nX-Injected: 1"}};
  const auto response = post_json(server_.url("/echo"), "{}", options);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, Error::Kind::BadRequest);
}

TEST(HttpClientAddress, OnlyHttpAndHttpsAddressesAreUsed) {
  // The first three have a scheme the client does not permit; the last two have no host to go to.
  // Both must be told apart from a failed connection, which is Transport.
  for (const char* url : {"ftp://127.0.0.1/file", "file:///etc/passwd", "gopher://127.0.0.1/", "", "?t=12"}) {
    SCOPED_TRACE(url);
    const auto response = get(url);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::BadRequest);
    EXPECT_FALSE(response.error().message.empty());
  }
  const auto closed = get("http://127.0.0.1:1/");
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().kind, Error::Kind::Transport);
  EXPECT_FALSE(closed.error().message.empty());
}

class HttpsClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a literal.
    char pattern[] = "/tmp/mirl-http-tls-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = new std::filesystem::path(pattern);
    // ca() expects the test authority's certificate in this directory once the server is up. The
    // name check further down relies on elsewhere.example not being listed here.
    server_ = new TestServer({"--tls", dir_->string(), "--names", "downloads.example,versions.example"});
  }
  static void TearDownTestSuite() {
    // The server goes first, as it was given the directory that is removed next.
    delete server_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  // The empty field between the colons matches any port, so the tests can use addresses without
  // one.
  static std::string route(const std::string& host) {
    return host + "::127.0.0.1:" + std::to_string(server_->port());
  }
  static std::filesystem::path ca() { return *dir_ / "ca.pem"; }

  static inline std::filesystem::path* dir_ = nullptr;
  static inline TestServer* server_ = nullptr;
};

TEST_F(HttpsClient, NamedHostOnLoopbackWithTheTestAuthority) {
  const testing::ScopedHooks hooks({{route("downloads.example")}, ca()});
  const auto response = get("https://downloads.example/bytes?n=20&length=0");
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->body, pattern(20));
}

TEST_F(HttpsClient, CertificatesAreAlwaysVerified) {
  {
    // The system's trust store does not know the test authority.
    const testing::ScopedHooks hooks({{route("downloads.example")}, std::nullopt});
    // The host is reached through the hook, so what fails is the certificate check and not the
    // name lookup.
    const auto response = get("https://downloads.example/bytes?n=20");
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::Transport);
  }
  {
    // A trusted certificate for other names does not do for this one.
    const testing::ScopedHooks hooks({{route("elsewhere.example")}, ca()});
    const auto response = get("https://elsewhere.example/bytes?n=20");
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::Transport);
  }
}

TEST_F(HttpsClient, VettedRedirectStaysOnHttps) {
  const testing::ScopedHooks hooks({{route("versions.example")}, ca()});
  std::vector<std::string> asked;
  Options options;
  options.allow_redirect = [&asked](std::string_view to) {
    asked.emplace_back(to);
    // The prefix includes the scheme, so the same host over plain HTTP is turned down.
    return to.starts_with("https://versions.example/");
  };
  const auto stays = get("https://versions.example/redirect?to=/bytes%3Fn%3D5", options);
  ASSERT_TRUE(stays.has_value()) << stays.error().message;
  EXPECT_EQ(stays->body, "01234");

  const auto leaves = get("https://versions.example/redirect?to=http://versions.example/bytes", options);
  ASSERT_FALSE(leaves.has_value());
  EXPECT_EQ(leaves.error().kind, Error::Kind::Redirect);
  EXPECT_EQ(asked, (std::vector<std::string>{"https://versions.example/bytes?n=5",
                                             "http://versions.example/bytes"}));
}

}  // namespace
}  // namespace mirl::http
