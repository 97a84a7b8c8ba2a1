#pragma once

// The checkout window: the payment provider's hosted pages shown in a window of the
// application's own, the checks of payment and return addresses, and the billing service's
// checkout exchange for Yselle's credit plans.
//
// The checkout window and its pop-ups show remote pages only. They are built with
// App::create_window, whose windows have a web view of their own (no bridge, no command
// channel, no events); nothing here hands them anything of the main window.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "mirl/app/call.hpp"
#include "mirl/app/services.hpp"
#include "mirl/shell/app.hpp"
#include "mirl/shell/window.hpp"
#include "mirl/url/url.hpp"

namespace mirl::app::checkout {

inline constexpr std::string_view kWindowLabel = "checkout";
inline constexpr std::string_view kPopupPrefix = "checkout-popup-";

inline constexpr std::string_view kInvalidAddress = "Adresse de paiement invalide.";
inline constexpr std::string_view kUnknownPage = "Cette page de paiement n'est pas reconnue.";
// Followed by the shell's text and ").".
inline constexpr std::string_view kWindowFailedPrefix = "La fenêtre de paiement n'a pas pu s'ouvrir (";

// The answers of a failed billing checkout.
inline constexpr std::string_view kAuth = "auth";
inline constexpr std::string_view kAlreadySubscribed = "already_subscribed";
inline constexpr std::string_view kCheckoutFailed = "checkout_failed";

// The bound on the whole billing exchange, from connecting until the body is read.
inline constexpr std::chrono::seconds kBillingTimeout{20};

// ---- Address checks. Hosts come from the settings and are compared exactly with the parsed
// (lower-cased, IDNA-mapped) host; a setting left empty matches nothing.

// https on one of the payment provider's three checkout hosts, or a purchase function address.
bool allowed(const Settings& settings, const url::Url& address);
// https, the hosted backend's host, path exactly "/functions/v1/mirl-buy".
bool is_mirl_buy(const Settings& settings, const url::Url& address);
// The maker's site (any number of leading "www."), path "/compte/" or "/en/account/", and a
// query pair named "purchase" or "achat". The scheme is not examined.
bool is_account_return(const Settings& settings, const url::Url& address);

// "{title} · {host}": the hosted-checkout host for a purchase function address, else the
// address's own host.
std::string window_title(const Settings& settings, std::string_view title, const url::Url& address);

// ---- The window.

// Parses and checks `url`, replaces any checkout window and opens a new one on it; the
// window's navigation filter keeps a copy of the settings. The error is the text the page
// receives.
std::expected<void, std::string> open_checkout(shell::App& app, const Settings& settings,
                                               std::string_view url, std::string_view title);
// Destroys the checkout window if there is one; failures are ignored.
void close_checkout(shell::App& app);

// The checkout window's navigation filter: false (block) for a return page, after emitting
// "checkout-returned" with its address; true for every other address.
bool on_checkout_navigation(shell::App& app, const Settings& settings, const std::string& address);
// The checkout window's new-window hook: a pop-up "checkout-popup-N" built on the opener's
// web view, or nullptr when it cannot be built.
std::shared_ptr<shell::Window> on_checkout_popup(shell::App& app,
                                                 const shell::NewWindowRequest& request);
// The checkout window's event hook: on "destroyed", destroys the pop-ups and emits
// "checkout-closed".
void on_checkout_window_event(shell::App& app, shell::WindowEvent& event);

// ---- The billing service.

struct BillingRequest {
  std::string token;
  std::string plan_key;
  std::string price_id;
  std::string mode;
};

// The request body: {"mode":..,"planKey":..,"priceId":..}, compact, in that order; mode is
// "subscription" for exactly that word, else "payment".
std::string billing_body(const BillingRequest& request);

// Asks the billing service (settings.billing_url + "/api/billing/checkout") for a
// checkout address. Answers the address as the service wrote it, or one of kAuth,
// kAlreadySubscribed, kCheckoutFailed. The token is sent only over https to that address,
// and no redirect is followed.
std::expected<std::string, std::string> billing_checkout(
    const Settings& settings, const BillingRequest& request,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(kBillingTimeout));

// ---- Command bodies (rows of the command table).

// open_checkout {url, title}: null, or the error text of open_checkout.
asio::awaitable<Outcome> open_checkout_command(CommandCall& call);
// close_checkout: null in every case.
Outcome close_checkout_command(CommandCall& call);
// yselle_checkout {token, planKey, priceId, mode}: the checkout address, or one of the three
// words.
asio::awaitable<Outcome> yselle_checkout_command(CommandCall& call);

}  // namespace mirl::app::checkout
