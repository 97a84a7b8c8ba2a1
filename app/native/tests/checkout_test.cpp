/*
 * Runs the checkout window's functions against a recording shell, so that addresses, windows,
 * pop-ups and events can be compared as plain values without a browser or a payment page. The
 * first tests feed tables of addresses to the checks; the later ones open the window, deliver
 * navigations, new-window requests and close events to it, and read back what the shell recorded.
 * Both halves use the settings built by test_settings, passed directly or installed as services
 * before a command looks them up. Pop-up numbers outlive a window and a shell, so tests compare
 * them relative to the first one seen.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mirl/app/commands.hpp"
#include "mirl/app/checkout.hpp"
#include "mirl/app/records.hpp"
#include "mirl/app/services.hpp"
#include "mirl/shell/testing/test_shell.hpp"

namespace mirl::app::checkout {
namespace {

using shell::LogicalPosition;
using shell::LogicalSize;
using shell::NewWindowRequest;
using shell::WindowEventKind;
using shell::testing::EmittedEvent;
using shell::testing::TestShell;

// Gives the backend, each site and each payment page a host of its own, so that a check comparing
// an address with the wrong setting fails a case instead of passing by coincidence.
Settings test_settings() {
  Settings s;
  s.backend_url = "https://backend.example";
  s.site_url = "https://kestrune.example";
  s.yselle_site_url = "https://yselle.example";
  s.pennith_site_url = "https://pennith.example";
  s.payment_hosts = {"buy.pay.example", "billing.pay.example", "checkout.pay.example"};
  s.billing_url = "https://billing.example";
  return s;
}

class CheckoutTest : public ::testing::Test {
 protected:
  // The settings of the functions called directly; the commands receive the same through
  // the services installed here.
  void SetUp() override { install_services({default_system(), settings_, "/Applications"}); }

  // Built along with the fixture, hence already filled in when SetUp hands it to install_services.
  const Settings settings_ = test_settings();
};

// An address as written, before parsing, and the answer the check under test must give for it.
struct AddressCase {
  const char* address;
  bool expected;
};

// Parses each address and runs one check on the result, so the tables cover parsing and check
// together. A wrong answer is noted and the loop goes on; an address that does not parse ends this
// helper, though not the test that called it. The address is added to each message because the
// reported line is the same for the whole table.
void expect_checks(bool (*check)(const Settings&, const url::Url&),
                   std::span<const AddressCase> cases) {
  const Settings settings = test_settings();
  for (const auto& c : cases) {
    const auto parsed = url::parse(c.address);
    // Must be an ASSERT: the next line dereferences the parsed value.
    ASSERT_TRUE(parsed.has_value()) << c.address;
    EXPECT_EQ(check(settings, *parsed), c.expected) << c.address;
  }
}

// ---------------------------------------------------------------- address checks

TEST_F(CheckoutTest, AllowedIsHttpsOnAPaymentHostOrThePurchaseFunction) {
  const AddressCase cases[] = {
      {"https://checkout.pay.example/c/pay/cs_1", true},
      {"https://buy.pay.example/abc", true},
      {"https://billing.pay.example/p/session/x", true},
      {"https://CHECKOUT.Pay.Example/c", true},              // hosts are lower-cased first
      {"https://checkout.pay.example:443/c", true},          // the default port is dropped
      {"https://checkout.pay.example:8443/c", true},         // the port is not the host
      {"https://user:pw@checkout.pay.example/c", true},      // user information is not the host
      {"https:\\\\checkout.pay.example\\c", true},           // backslashes are slashes
      {"https://checkout%2Epay.example/c", true},            // percent-decoded host
      {"http://checkout.pay.example/c", false},
      {"wss://checkout.pay.example/c", false},
      {"https://checkout.pay.example./c", false},            // a final dot is another host
      {"https://x.checkout.pay.example/c", false},
      {"https://checkout.pay.example.evil.example/c", false},
      {"https://checkout.pay.example@evil.example/c", false},
      {"https://evil.example\\@checkout.pay.example/c", false},
      {"https://evil.example/checkout.pay.example", false},
      {"https://backend.example/functions/v1/mirl-buy?product=a&user=b", true},
      {"https://backend.example/functions/v1/mirl-buy#top", true},
      {"https://backend.example/functions/v1/x/../mirl-buy", true},  // resolved path
      {"https://backend.example/functions/v1/mirl-buy/", false},
      {"https://backend.example/functions/v1/Mirl-Buy", false},
      {"https://backend.example/functions/v1/mirl%2Dbuy", false},
      {"http://backend.example/functions/v1/mirl-buy", false},
      {"https://www.backend.example/functions/v1/mirl-buy", false},
      {"https://backend.example:8443/functions/v1/mirl-buy", true},
      {"https://backend.example/functions/v1/mirl-checkout", false},
  };
  expect_checks(&allowed, cases);
}

TEST_F(CheckoutTest, PurchaseFunctionAddresses) {
  // Narrower than the check above: a payment host is refused here even with the function's exact
  // path, since the host must be the backend's.
  const AddressCase cases[] = {
      {"https://backend.example/functions/v1/mirl-buy", true},
      {"https://BACKEND.example/functions/v1/mirl-buy?x", true},
      {"https://backend.example/functions/v1/mirl-buy/", false},
      {"https://backend.example/functions/v1/mirl-buy/x", false},
      {"https://backend.example./functions/v1/mirl-buy", false},
      {"https://checkout.pay.example/functions/v1/mirl-buy", false},
      {"http://backend.example/functions/v1/mirl-buy", false},
  };
  expect_checks(&is_mirl_buy, cases);
}

TEST_F(CheckoutTest, AccountReturnPages) {
  const AddressCase cases[] = {
      {"https://kestrune.example/compte/?achat", true},
      {"https://kestrune.example/compte/?achat=", true},
      {"https://www.kestrune.example/compte/?achat=1", true},
      {"https://www.www.kestrune.example/en/account/?purchase=ok", true},
      {"https://WWW.Kestrune.example/en/account/?purchase", true},
      {"http://kestrune.example/compte/?achat=1", true},  // the scheme is not examined
      {"https://kestrune.example:8443/compte/?achat", true},
      {"https://kestrune.example/compte/?lang=fr&achat=1&x", true},
      {"https://kestrune.example/compte/?%61chat=1", true},  // names are percent-decoded
      {"https://kestrune.example/compte/?achat=annule", true},
      {"https://kestrune.example/compte?achat=1", false},
      {"https://kestrune.example/en/account/", false},
      {"https://kestrune.example/en/account/?", false},
      {"https://kestrune.example/en/account/?Purchase=1", false},
      {"https://kestrune.example/en/account/?purchases=1", false},
      {"https://kestrune.example/compte/#achat", false},
      {"https://kestrune.example/COMPTE/?achat", false},
      {"https://kestrune.example/fr/compte/?achat", false},
      {"https://shop.kestrune.example/compte/?achat", false},
      {"https://wwww.kestrune.example/compte/?achat", false},
      {"https://kestrune.example./compte/?achat", false},
      {"https://kestrune.example.evil.example/compte/?achat", false},
      {"https://evil.example\\@kestrune.example/compte/?achat", false},
      {"https://kestrune.example@evil.example/compte/?achat", false},
  };
  expect_checks(&is_account_return, cases);
}

TEST_F(CheckoutTest, EmptySettingsMatchNothing) {
  const Settings empty;
  // Three of these addresses have no host, which must not pass for equal to a site that was never
  // configured. The file and sc ones also carry the path of a return page and of the purchase
  // function, so the path cannot be what turns them down.
  for (const char* address : {"about:blank", "file:///compte/?achat", "https://x.example/",
                              "sc:/functions/v1/mirl-buy"}) {
    const auto parsed = url::parse(address);
    ASSERT_TRUE(parsed) << address;
    EXPECT_FALSE(allowed(empty, *parsed)) << address;
    EXPECT_FALSE(is_account_return(empty, *parsed)) << address;
  }
  TestShell shell;
  // True lets the navigation go ahead, and nothing is reported to the page.
  EXPECT_TRUE(on_checkout_navigation(shell, empty, "about:blank"));
  EXPECT_TRUE(shell.emitted().empty());
}

// ---------------------------------------------------------------- the window

// A recording shell whose commands go to the real command table.
std::unique_ptr<TestShell> make_shell() {
  shell::Builder builder;
  // Tests that send open_checkout or close_checkout by name through deliver_command need this
  // table; the others make a plain TestShell and call the functions directly.
  builder.commands(&dispatch_command);
  return std::make_unique<TestShell>(std::move(builder));
}

// What a test reads of the recording shell.
std::shared_ptr<shell::testing::TestWindow> checkout_window(TestShell& shell) {
  // Looked up by label at each call, so after a replacement it gives the new window; a test that
  // wants the old one must keep its pointer beforehand.
  return shell.test_window(kWindowLabel);
}

// A snapshot of the windows open now. Tests compare the whole list, which also catches a pop-up
// left behind.
std::vector<std::string> labels(TestShell& shell) {
  std::vector<std::string> out;
  for (const auto& w : shell.windows()) out.push_back(w->label());
  return out;
}

EmittedEvent closed_event() { return {"", "checkout-closed", "null"}; }
// The payload is JSON text, so the address is expected as a quoted JSON string, just as the closed
// event carries the text null.
EmittedEvent returned_event(const std::string& address) {
  return {"", "checkout-returned", json_text(address)};
}

TEST_F(CheckoutTest, RefusedAddressesLeaveTheOpenWindowAlone) {
  TestShell shell;
  // Gives the refusals below an open window that they must not disturb.
  ASSERT_TRUE(open_checkout(shell, settings_, "https://checkout.pay.example/c/1", "Achat"));
  // The first three fail to parse: an empty text, an address without a scheme, and a port above
  // 65535. The others parse but are not allowed pages, which gives the second error.
  const struct {
    const char* url;
    std::string_view error;
  } cases[] = {
      {"", kInvalidAddress},
      {"checkout.pay.example/c", kInvalidAddress},
      {"https://checkout.pay.example:99999/", kInvalidAddress},
      {"http://checkout.pay.example/c", kUnknownPage},
      {"https://backend.example/functions/v1/mirl-buy/", kUnknownPage},
      {"https://evil.example/c", kUnknownPage},
  };
  for (const auto& c : cases) {
    const auto opened = open_checkout(shell, settings_, c.url, "Achat");
    ASSERT_FALSE(opened) << c.url;
    EXPECT_EQ(opened.error(), c.error) << c.url;
  }
  // Still one creation and no closed event: an address is turned down before the old window is
  // touched.
  EXPECT_EQ(shell.created_windows().size(), 1U);
  ASSERT_TRUE(checkout_window(shell));
  EXPECT_FALSE(checkout_window(shell)->destroyed());
  EXPECT_TRUE(shell.emitted().empty());
}

TEST_F(CheckoutTest, WindowPropertiesAndTitle) {
  TestShell shell;
  ASSERT_TRUE(open_checkout(shell, settings_,
                            "https://BACKEND.example/functions/v1/mirl-buy?p=1&u=2",
                            "Kestrune · Offre"));
  ASSERT_EQ(shell.created_windows().size(), 1U);
  const shell::WindowSpec spec = shell.created_windows()[0];
  EXPECT_EQ(spec.label, "checkout");
  // The purchase function's own host is not shown: the title ends with checkout.pay.example,
  // although the address is on backend.example. A payment address, as in the second opening below,
  // is titled with its own host.
  EXPECT_EQ(spec.title, "Kestrune · Offre \u00b7 checkout.pay.example");
  // The window receives the parsed address, hence the lower-case host, with its query intact.
  EXPECT_EQ(spec.url, "https://backend.example/functions/v1/mirl-buy?p=1&u=2");
  EXPECT_EQ(spec.inner_size, (LogicalSize{560, 780}));
  EXPECT_EQ(spec.min_inner_size, (LogicalSize{420, 560}));
  EXPECT_FALSE(spec.position.has_value());
  EXPECT_TRUE(spec.centered);
  EXPECT_TRUE(spec.focused);
  EXPECT_TRUE(spec.resizable);
  EXPECT_TRUE(spec.decorated);
  EXPECT_TRUE(spec.navigation_filter);
  EXPECT_TRUE(spec.new_window_hook);
  EXPECT_TRUE(spec.event_hook);
  ASSERT_TRUE(checkout_window(shell));
  EXPECT_EQ(checkout_window(shell)->hooks().size(), 1U);

  ASSERT_TRUE(open_checkout(shell, settings_, "https://buy.pay.example/x", "Achat"));
  EXPECT_EQ(shell.created_windows().back().title, "Achat \u00b7 buy.pay.example");
}

TEST_F(CheckoutTest, OpeningAgainReplacesTheWindowAndItsPopups) {
  TestShell shell;
  ASSERT_TRUE(open_checkout(shell, settings_, "https://checkout.pay.example/c/1", "Un"));
  // Holding the pointer lets the test ask the old window whether it was destroyed after its label
  // has passed to the new one.
  const auto first = checkout_window(shell);
  ASSERT_TRUE(shell.deliver_new_window(kWindowLabel, {"https://hooks.pay.example/3ds", {}, {}, {}, {}}));

  ASSERT_TRUE(open_checkout(shell, settings_, "https://checkout.pay.example/c/2", "Deux"));
  EXPECT_TRUE(first->destroyed());
  EXPECT_EQ(labels(shell), std::vector<std::string>{"checkout"});
  EXPECT_EQ(checkout_window(shell)->spec().url, "https://checkout.pay.example/c/2");
  // One event, for the old checkout window; its pop-up goes without a report of its own.
  EXPECT_EQ(shell.emitted(), std::vector<EmittedEvent>{closed_event()});
}

TEST_F(CheckoutTest, AWindowThatCannotBeBuiltIsReportedAfterTheOldOneWent) {
  TestShell shell;
  ASSERT_TRUE(open_checkout(shell, settings_, "https://checkout.pay.example/c/1", "Un"));
  const auto first = checkout_window(shell);
  // Set after the first window exists, so that it is the replacement that fails.
  shell.fail_create_window("no display");
  const auto opened = open_checkout(shell, settings_, "https://checkout.pay.example/c/2", "Deux");
  ASSERT_FALSE(opened);
  // The text in brackets is the reason given by the shell, passed on to the user.
  EXPECT_EQ(opened.error(), "La fenêtre de paiement n'a pas pu s'ouvrir (no display).");
  EXPECT_TRUE(first->destroyed());
  // The event belongs to the old window. The failed one is known from the returned error alone,
  // and no checkout window remains.
  EXPECT_EQ(shell.emitted(), std::vector<EmittedEvent>{closed_event()});
}

TEST_F(CheckoutTest, NavigationFilterBlocksReturnPagesAndReportsThem) {
  TestShell shell;
  ASSERT_TRUE(open_checkout(shell, settings_, "https://checkout.pay.example/c/1", "Achat"));
  const struct {
    const char* address;
    const char* reported;  // nullptr: allowed, nothing reported
  } cases[] = {
      {"https://pennith.example/merci?session=1", "https://pennith.example/merci?session=1"},
      {"http://www.www.yselle.example/", "http://www.www.yselle.example/"},
      {"https://WWW.Yselle.example/pricing?checkout=cancel",
       "https://www.yselle.example/pricing?checkout=cancel"},
      {"https://kestrune.example/compte/?achat=ok", "https://kestrune.example/compte/?achat=ok"},
      {"https://www.kestrune.example/en/account/?purchase",
       "https://www.kestrune.example/en/account/?purchase"},
      {"https://kestrune.example/compte?achat=ok", nullptr},
      {"https://kestrune.example/en/account/", nullptr},
      {"https://kestrune.example/en/account/?Purchase=1", nullptr},
      {"https://checkout.pay.example/c/pay/next", nullptr},
      {"https://hooks.pay.example/3ds", nullptr},
      {"https://shop.pennith.example/", nullptr},
      {"https://pennith.example.evil.example/", nullptr},
      {"about:blank", nullptr},
  };
  for (const auto& c : cases) {
    // Events pile up in the shell, so each case starts from an empty list and can expect exactly
    // one or none.
    shell.clear_emitted();
    const bool allowed_through = shell.deliver_navigation(kWindowLabel, c.address);
    EXPECT_EQ(allowed_through, c.reported == nullptr) << c.address;
    if (c.reported == nullptr) {
      EXPECT_TRUE(shell.emitted().empty()) << c.address;
    } else {
      EXPECT_EQ(shell.emitted(), std::vector<EmittedEvent>{returned_event(c.reported)}) << c.address;
    }
  }
  // The window stays open on its page; closing it is the page's decision.
  EXPECT_FALSE(checkout_window(shell)->destroyed());

  // A failure to emit does not let the return page through.
  shell.fail_emit("no listeners");
  EXPECT_FALSE(shell.deliver_navigation(kWindowLabel, "https://pennith.example/"));
}

TEST_F(CheckoutTest, PopupsAreNumberedAcrossWindowsAndBuiltOnTheirOpener) {
  TestShell shell;
  ASSERT_TRUE(open_checkout(shell, settings_, "https://checkout.pay.example/c/1", "Achat"));

  // Used for several pop-ups below, including a refused one, so that differences between them come
  // from the shell's state and not from the request.
  NewWindowRequest request{"https://hooks.pay.example/3ds?x=1", LogicalPosition{10, 20},
                           LogicalSize{300, 400}, {}, {}};
  const auto first = shell.deliver_new_window(kWindowLabel, request);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->label().starts_with("checkout-popup-"));
  // The counter is shared by the whole process and other tests may have advanced it, so the
  // starting number is read from the label: "checkout-popup-7" gives 7. Later labels are expected
  // relative to it.
  const std::uint64_t n = std::stoull(first->label().substr(kPopupPrefix.size()));

  const shell::WindowSpec spec = shell.created_windows().back();
  EXPECT_EQ(spec.title, "hooks.pay.example");
  // The requested address appears in the title only; the window itself is created on about:blank.
  EXPECT_EQ(spec.url, "about:blank");
  EXPECT_EQ(spec.position, (LogicalPosition{10, 20}));
  EXPECT_EQ(spec.inner_size, (LogicalSize{300, 400}));
  EXPECT_FALSE(spec.centered);
  EXPECT_FALSE(spec.navigation_filter);
  EXPECT_FALSE(spec.new_window_hook);

  // No position or size: the shell's defaults; an address without a host: an empty title.
  const auto second = shell.deliver_new_window(kWindowLabel, {"about:blank", {}, {}, {}, {}});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->label(), "checkout-popup-" + std::to_string(n + 1));
  EXPECT_EQ(shell.created_windows().back().title, "");
  EXPECT_FALSE(shell.created_windows().back().position.has_value());
  EXPECT_FALSE(shell.created_windows().back().inner_size.has_value());

  // A pop-up that cannot be built is refused and still uses its number.
  shell.fail_create_window("refused");
  EXPECT_FALSE(shell.deliver_new_window(kWindowLabel, request));
  // Lifts the failure; otherwise the later checkout window could not be created either.
  shell.fail_create_window(std::nullopt);

  // A pop-up's own navigations are not filtered, and it opens no windows of its own.
  EXPECT_TRUE(shell.deliver_navigation(first->label(), "https://pennith.example/"));
  EXPECT_FALSE(shell.deliver_new_window(first->label(), request));
  // The return page visited in the pop-up was let through without being reported, unlike the same
  // address in the checkout window.
  EXPECT_TRUE(shell.emitted().empty());

  // Numbers keep rising in a later checkout window.
  ASSERT_TRUE(open_checkout(shell, settings_, "https://checkout.pay.example/c/2", "Achat"));
  const auto later = shell.deliver_new_window(kWindowLabel, request);
  ASSERT_TRUE(later);
  // With the first pop-up at n, the second took n + 1 and the refused one used up n + 2, so this
  // one gets n + 3 although its checkout window is new.
  EXPECT_EQ(later->label(), "checkout-popup-" + std::to_string(n + 3));
}

TEST_F(CheckoutTest, ClosingDestroysThePopupsThenReportsOnce) {
  // Three routes to the same end: the window's own close button, the direct call, and the command
  // sent by the page.
  const struct {
    const char* name;
    void (*close)(TestShell& shell);
  } ways[] = {
      {"user", [](TestShell& s) { s.deliver_window_event(kWindowLabel, WindowEventKind::CloseRequested); }},
      {"close_checkout", [](TestShell& s) { close_checkout(s); }},
      {"command", [](TestShell& s) { s.deliver_command("c1", "close_checkout"); }},
  };
  for (const auto& way : ways) {
    // A new shell for each way, so windows and events of the previous round cannot be counted in
    // this one.
    const auto owned = make_shell();
    TestShell& shell = *owned;
    shell.add_window("main");
    ASSERT_TRUE(open_checkout(shell, settings_, "https://checkout.pay.example/c/1", "Achat"));
    ASSERT_TRUE(shell.deliver_new_window(kWindowLabel, {"https://a.pay.example/", {}, {}, {}, {}}));
    ASSERT_TRUE(shell.deliver_new_window(kWindowLabel, {"https://b.pay.example/", {}, {}, {}, {}}));

    // Events other than "destroyed" change nothing.
    for (auto kind : {WindowEventKind::Focused, WindowEventKind::Unfocused, WindowEventKind::Moved,
                      WindowEventKind::Resized}) {
      shell.deliver_window_event(kWindowLabel, kind);
    }
    // Four windows: main, the checkout window and its two pop-ups.
    EXPECT_EQ(labels(shell).size(), 4U) << way.name;
    EXPECT_TRUE(shell.emitted().empty()) << way.name;

    std::vector<std::string> open_at_report;
    // Records which windows are open at the moment of the event. The final list alone would look
    // the same if the report came before the pop-ups were gone.
    shell.listen("checkout-closed", [&](const shell::Event&) { open_at_report = labels(shell); });
    way.close(shell);
    EXPECT_EQ(open_at_report, std::vector<std::string>{"main"}) << way.name;
    EXPECT_EQ(labels(shell), std::vector<std::string>{"main"}) << way.name;
    EXPECT_EQ(shell.emitted(), std::vector<EmittedEvent>{closed_event()}) << way.name;
    if (std::string_view(way.name) == "command") {
      EXPECT_EQ(shell.answer("c1"), (shell::CommandAnswer{true, "null"}));
    }
  }
}

TEST_F(CheckoutTest, AWindowClosedAsItAppearsIsReported) {
  // The user closes the window before open_checkout has come back: its event hook is in place
  // from the start, so the pop-ups still go and "checkout-closed" still reaches the page.
  const auto owned = make_shell();
  TestShell& shell = *owned;
  shell.add_window("main");
  // Runs inside the creation of the window, before open_checkout returns. The label check makes
  // the callback ignore the pop-up it opens itself, which would otherwise ask for yet another one.
  shell.on_window_built([&shell](const std::shared_ptr<shell::testing::TestWindow>& window) {
    if (window->label() != kWindowLabel) return;
    ASSERT_TRUE(shell.deliver_new_window(kWindowLabel, {"https://a.pay.example/", {}, {}, {}, {}}));
    shell.deliver_window_event(kWindowLabel, WindowEventKind::CloseRequested);
  });
  shell.deliver_command("o1", "open_checkout",
                        R"({"title":"Achat","url":"https://checkout.pay.example/c/1"})");
  // The command still succeeds, since the window was built; the page learns of the closing from
  // the event.
  EXPECT_EQ(shell.wait_answer("o1"), (shell::CommandAnswer{true, "null"}));
  EXPECT_EQ(labels(shell), std::vector<std::string>{"main"});
  EXPECT_EQ(shell.emitted(), std::vector<EmittedEvent>{closed_event()});
}

TEST_F(CheckoutTest, CloseWithoutAWindowDoesNothing) {
  const auto owned = make_shell();
  TestShell& shell = *owned;
  shell.add_window("main");
  shell.deliver_command("c1", "close_checkout");
  // Closing nothing is a success, and no event follows, since the report comes from a window being
  // destroyed.
  EXPECT_EQ(shell.answer("c1"), (shell::CommandAnswer{true, "null"}));
  EXPECT_EQ(labels(shell), std::vector<std::string>{"main"});
  EXPECT_TRUE(shell.emitted().empty());
}

TEST_F(CheckoutTest, OpenCheckoutCommand) {
  const auto owned = make_shell();
  TestShell& shell = *owned;
  shell.deliver_command("o1", "open_checkout",
                        R"({"title":"Achat","url":"https://checkout.pay.example/c/1"})");
  EXPECT_EQ(shell.wait_answer("o1"), (shell::CommandAnswer{true, "null"}));
  ASSERT_TRUE(checkout_window(shell));

  // Arguments are found by name: here the address comes before the title, the reverse of the first
  // command.
  shell.deliver_command("o2", "open_checkout", R"({"url":"http://checkout.pay.example/","title":"A"})");
  // The body of a failed answer is the same error text that open_checkout returns when called
  // directly.
  EXPECT_EQ(shell.wait_answer("o2"), (shell::CommandAnswer{false, std::string(kUnknownPage)}));

  // A missing argument is the shell's argument error; nothing is opened.
  shell.deliver_command("o3", "open_checkout", R"({"url":"https://checkout.pay.example/c/3"})");
  const auto missing = shell.wait_answer("o3");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  // The message has to name the missing argument; its exact wording is left free.
  EXPECT_NE(missing->body.find("title"), std::string::npos);
  // The single creation is that of the first command: neither the refused address nor the missing
  // title added a window.
  EXPECT_EQ(shell.created_windows().size(), 1U);
}

}  // namespace
}  // namespace mirl::app::checkout
