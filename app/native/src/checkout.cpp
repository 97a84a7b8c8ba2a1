/*
 * Runs the checkout window and the request that obtains a payment address from the billing
 * service. An address has to pass allowed() before a window is created for it; from then on the
 * navigation filter watches for return pages and reports them as an event. Pop-ups get numbered
 * labels under one prefix, which is how they are found and destroyed once the checkout window is
 * gone. The commands at the end read their arguments and hand over to these functions, with the
 * billing call moved to a blocking worker.
 */
#include "mirl/app/checkout.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirl/app/events.hpp"
#include "mirl/app/records.hpp"
#include "mirl/http/client.hpp"

namespace mirl::app::checkout {
namespace {

// Compared with the whole path of an address, so a trailing slash or a longer path does not match.
constexpr std::string_view kMirlBuyPath = "/functions/v1/mirl-buy";
constexpr std::string_view kBillingPath = "/api/billing/checkout";
constexpr shell::LogicalSize kInnerSize{560, 780};
constexpr shell::LogicalSize kMinInnerSize{420, 560};

// Numbers the pop-ups of the whole process; never reset, so labels never repeat.
std::atomic<std::uint64_t> popups{0};

// The host of a configured address ("https://example.com" -> "example.com"); empty when the
// setting is empty or does not parse.
std::string host_of(const std::string& address) {
  if (address.empty()) return {};
  const auto parsed = url::parse(address);
  return parsed ? parsed->hostname() : std::string();
}

// A configured host that is empty stands for no host at all: it matches nothing, not even an
// address without a host ("about:blank").
bool same_host(std::string_view host, std::string_view configured) {
  return !configured.empty() && host == configured;
}

std::string_view without_www(std::string_view host) {
  while (host.starts_with("www.")) host.remove_prefix(4);
  return host;
}

bool is_return_page(const Settings& settings, const url::Url& address) {
  const std::string host = address.hostname();
  const std::string_view bare = without_www(host);
  if (same_host(bare, host_of(settings.pennith_site_url)) ||
      same_host(bare, host_of(settings.yselle_site_url))) {
    return true;
  }
  return is_account_return(settings, address);
}

std::expected<std::string, std::string> failed(std::string_view word) {
  return std::unexpected(std::string(word));
}

}  // namespace

// Payment hosts are compared whole: with "pay.example.com" configured, "eu.pay.example.com" is
// refused. Anything else has to be the one backend page that is_mirl_buy accepts, which makes its
// own https check.
bool allowed(const Settings& settings, const url::Url& address) {
  if (address.scheme == "https") {
    const std::string host = address.hostname();
    for (const std::string& payment_host : settings.payment_hosts) {
      if (same_host(host, payment_host)) return true;
    }
  }
  return is_mirl_buy(settings, address);
}

// The query is not looked at, so the page may carry any parameters.
bool is_mirl_buy(const Settings& settings, const url::Url& address) {
  return address.scheme == "https" && !address.opaque_path &&
         same_host(address.hostname(), host_of(settings.backend_url)) &&
         address.pathname() == kMirlBuyPath;
}

bool is_account_return(const Settings& settings, const url::Url& address) {
  const std::string host = address.hostname();
  if (!same_host(without_www(host), host_of(settings.site_url))) return false;
  const std::string path = address.pathname();
  if (address.opaque_path || (path != "/compte/" && path != "/en/account/")) return false;
  if (!address.query) return false;
  const auto pairs = url::parse_form_urlencoded(*address.query);
  return std::ranges::any_of(pairs, [](const auto& pair) {
    return pair.first == "purchase" || pair.first == "achat";
  });
}

std::string window_title(const Settings& settings, std::string_view title,
                         const url::Url& address) {
  // The backend's page is shown under a payment host instead of its own. Index 2 is the hosted
  // checkout host set third in compiled_settings, so the order of that list matters here.
  const std::string shown =
      is_mirl_buy(settings, address) ? settings.payment_hosts[2] : address.hostname();
  std::string out(title);
  out += " \u00b7 ";
  out += shown;
  return out;
}

// ---------------------------------------------------------------- the window

std::expected<void, std::string> open_checkout(shell::App& app, const Settings& settings,
                                               std::string_view url, std::string_view title) {
  const auto address = url::parse(url);
  if (!address) return std::unexpected(std::string(kInvalidAddress));
  if (!allowed(settings, *address)) return std::unexpected(std::string(kUnknownPage));

  // Reached only after both refusals above, so a bad address leaves the current checkout window
  // open. The new window takes over the same label.
  if (auto previous = app.window(kWindowLabel)) (void)previous->destroy();

  shell::WindowSpec spec;
  spec.label = std::string(kWindowLabel);
  spec.title = window_title(settings, title, *address);
  // The address is written out again from its parsed form, so the window loads exactly what
  // allowed() checked.
  spec.url = address->href();
  spec.inner_size = kInnerSize;
  spec.min_inner_size = kMinInnerSize;
  spec.centered = true;
  spec.focused = true;
  // The window outlives the call that opens it: its filter keeps the settings it checks with.
  spec.navigation_filter = [&app, kept = settings](const std::string& target) {
    return on_checkout_navigation(app, kept, target);
  };
  spec.new_window_hook = &on_checkout_popup;
  // In place before the window shows, so a close by the user at once is not missed.
  spec.event_hook = [&app](shell::Window&, shell::WindowEvent& event) {
    on_checkout_window_event(app, event);
  };
  auto built = app.create_window(std::move(spec));
  if (!built) {
    return std::unexpected(std::string(kWindowFailedPrefix) + err(built.error()) + ").");
  }
  return {};
}

// Does nothing when no checkout window is open. Pop-ups are not touched here: they go when the
// window's Destroyed event reaches on_checkout_window_event.
void close_checkout(shell::App& app) {
  if (auto window = app.window(kWindowLabel)) (void)window->destroy();
}

// A return page is reported and answered with false; every other address, even one that does not
// parse, gets true. The window itself is not closed here.
bool on_checkout_navigation(shell::App& app, const Settings& settings, const std::string& address) {
  const auto parsed = url::parse(address);
  if (!parsed || !is_return_page(settings, *parsed)) return true;
  emit_checkout_returned(app, parsed->href());
  return false;
}

std::shared_ptr<shell::Window> on_checkout_popup(shell::App& app,
                                                 const shell::NewWindowRequest& request) {
  // fetch_add gives the value before the addition, so the first pop-up's label ends in 0 and two
  // requests at once still get different numbers.
  const std::uint64_t number = popups.fetch_add(1, std::memory_order_seq_cst);
  const auto target = url::parse(request.url);

  shell::WindowSpec spec;
  spec.label = std::string(kPopupPrefix) + std::to_string(number);
  spec.title = target ? target->hostname() : std::string();
  spec.url = "about:blank";
  spec.position = request.position;
  spec.inner_size = request.size;
  // Points at the caller's request, not at a copy of it.
  spec.opener = &request;
  auto built = app.create_window(std::move(spec));
  // Null tells the caller that no window could be created.
  return built ? *built : nullptr;
}

// Pop-ups are destroyed before the closing is reported. They are recognised by label prefix alone,
// so no other window may use that prefix.
void on_checkout_window_event(shell::App& app, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::Destroyed) return;
  for (const auto& window : app.windows()) {
    if (window->label().starts_with(kPopupPrefix)) (void)window->destroy();
  }
  emit_checkout_closed(app);
}

// ---------------------------------------------------------------- the billing service

std::string billing_body(const BillingRequest& request) {
  Json body = Json::object();
  // Any value other than "subscription", even an empty one, is sent as "payment".
  body["mode"] = request.mode == "subscription" ? "subscription" : "payment";
  body["planKey"] = request.plan_key;
  body["priceId"] = request.price_id;
  // Bytes that are not valid UTF-8 become replacement characters; the strict handler would throw
  // here instead.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Blocks until the service has answered or the timeout has passed, so it belongs on a thread that
// may wait. On success it gives an address that allowed() accepts, otherwise one of three fixed
// error words.
std::expected<std::string, std::string> billing_checkout(const Settings& settings,
                                                         const BillingRequest& request,
                                                         std::chrono::milliseconds timeout) {
  // Checked before anything is sent, so an incomplete request costs no network call.
  if (!request.price_id.starts_with("price_") || request.plan_key.empty() ||
      request.token.empty()) {
    return failed(kCheckoutFailed);
  }

  // The token goes to the configured service over https only, to the address as parsed here
  // (so what was checked is what is asked), and never along a redirect.
  std::string base = settings.billing_url;
  while (base.ends_with('/')) base.pop_back();
  const auto target = url::parse(base + std::string(kBillingPath));
  if (!target || target->scheme != "https") return failed(kCheckoutFailed);

  http::Options options;
  options.total_timeout = timeout;
  options.follow_redirects = false;
  options.headers = {{"Authorization", "Bearer " + request.token},
                     {"Content-Type", "application/json"}};
  // The status decides as soon as the head is in: the body of a failing answer is not read,
  // so one that is slow, endless or cut short changes nothing.
  std::string body;
  http::StreamHandlers handlers;
  handlers.on_head = [](const http::Head& head) { return head.success(); };
  handlers.on_chunk = [&body](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  const auto head = http::post_json_stream(target->href(), billing_body(request), options, handlers);
  if (!head) return failed(kCheckoutFailed);

  // These two statuses have words of their own and must be tested before the general check, which
  // would turn them into kCheckoutFailed.
  if (head->status == 401) return failed(kAuth);
  if (head->status == 409) return failed(kAlreadySubscribed);
  if (!head->success()) return failed(kCheckoutFailed);

  // With exceptions switched off, a malformed or empty body comes back as a discarded value
  // instead of throwing.
  const auto answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return failed(kCheckoutFailed);
  const auto member = answer.find("url");
  if (member == answer.end() || !member->is_string()) return failed(kCheckoutFailed);
  std::string address = member->get<std::string>();
  const auto parsed = url::parse(address);
  // The service's answer is held to the same rule as an address given to open_checkout.
  if (!parsed || !allowed(settings, *parsed)) return failed(kCheckoutFailed);
  // This is the text as received, not the parsed form; open_checkout parses and checks it again.
  return address;
}

// ---------------------------------------------------------------- commands

asio::awaitable<Outcome> open_checkout_command(CommandCall& call) {
  auto url = call.args.text("url");
  // The first argument that cannot be read ends the command with its own error, before any window
  // is touched.
  if (!url) co_return std::unexpected(url.error());
  auto title = call.args.text("title");
  if (!title) co_return std::unexpected(title.error());
  if (auto opened = open_checkout(call.app, call.services->settings, *url, *title); !opened) {
    co_return std::unexpected(opened.error());
  }
  co_return null_result();
}

Outcome close_checkout_command(CommandCall& call) {
  close_checkout(call.app);
  return null_result();
}

asio::awaitable<Outcome> yselle_checkout_command(CommandCall& call) {
  auto token = call.args.text("token");
  if (!token) co_return std::unexpected(token.error());
  auto plan_key = call.args.text("planKey");
  if (!plan_key) co_return std::unexpected(plan_key.error());
  auto price_id = call.args.text("priceId");
  if (!price_id) co_return std::unexpected(price_id.error());
  auto mode = call.args.text("mode");
  if (!mode) co_return std::unexpected(mode.error());

  // Filled by position, so the order has to follow the members of BillingRequest: token, plan key,
  // price id, mode.
  const BillingRequest request{std::move(*token), std::move(*plan_key), std::move(*price_id),
                               std::move(*mode)};
  // By reference: the request and the call's services live in this frame until the blocking
  // work has answered.
  const Settings& settings = call.services->settings;
  // The coroutine is suspended while a blocking thread waits for the service, so the worker that
  // ran it stays free.
  auto address = co_await call.runtime.run_blocking(
      [&settings, &request] { return billing_checkout(settings, request); });
  if (!address) co_return std::unexpected(address.error());
  co_return json_text(*address);
}

}  // namespace mirl::app::checkout
