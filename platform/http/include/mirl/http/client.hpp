#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/http/status.hpp"

// A small HTTP(S) client on libcurl. Every call is blocking and runs its callbacks on the
// calling thread, inside the call; calls on different threads are independent.
//
// Only http and https addresses are used; certificates are always verified against the
// system's trust store. Nothing is logged: neither addresses, headers nor bodies.

namespace mirl::http {

struct Error {
  enum class Kind : std::uint8_t {
    BadRequest,  // unusable address, refused scheme
    Timeout,     // connect time-out, too slow a transfer, overall time-out
    Transport,   // any other failure of the exchange
    TooLarge,    // the body exceeds Options::max_body_bytes
    Redirect,    // a redirect refused by Options::allow_redirect, or too many of them
    Aborted,     // a chunk callback asked to stop
    Partial,     // the body ended before the length the response announced
  };
  Kind kind;
  // The client's own description, shown to the user as it is.
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

struct Header {
  std::string name;
  std::string value;
};

struct Options {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // A transfer that moves fewer than low_speed_bytes per second during low_speed_time
  // (waiting for the answer included) fails with a Timeout error.
  std::uint32_t low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{30};
  // Bound on the whole exchange, redirects included; none by default.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Largest body accepted (announced or received); none by default.
  std::optional<std::uint64_t> max_body_bytes;
  // When false, a redirect answer is returned as the final response.
  bool follow_redirects = true;
  // When set, consulted with each redirect target (absolute address) before it is
  // requested; false ends the call with a Redirect error.
  std::function<bool(std::string_view target)> allow_redirect;
  std::uint32_t max_redirects = 10;
  // Extra request headers. Authorization and Cookie are dropped when a redirect leads
  // to another origin.
  std::vector<Header> headers;
};

// The final response's head.
struct Head {
  std::uint16_t status = 0;
  // The Content-Length the response announced, when it announced one.
  std::optional<std::uint64_t> content_length;
  // The address that answered, after redirects.
  std::string url;

  bool success() const noexcept { return status >= 200 && status <= 299; }
  std::string_view reason() const noexcept { return reason_phrase(status); }
};

struct Response {
  Head head;
  std::string body;
};

struct StreamHandlers {
  // Called once with the final response's head as soon as the head has arrived, before any
  // byte of the body is read. Returning false ends the call at once without reading the
  // body; the call then succeeds with that head.
  std::function<bool(const Head&)> on_head;
  // Called with each piece of the final response's body as it arrives. Returning false
  // ends the call with an Aborted error.
  std::function<bool(std::string_view chunk)> on_chunk;
};

// GET that streams the body to the handlers. Answers the final head, or the failure.
Result<Head> get_stream(std::string_view url, const Options& options,
                        const StreamHandlers& handlers);

// GET that keeps the whole body (bounded by Options::max_body_bytes when set).
Result<Response> get(std::string_view url, const Options& options = {});

// POST of a JSON body (Content-Type: application/json is added) with the given headers
// in Options. A 301, 302 or 303 redirect is followed with a GET, 307 and 308 with the
// same POST.
Result<Response> post_json(std::string_view url, std::string_view json_body,
                           const Options& options = {});

// post_json that streams the answer's body to the handlers, as get_stream does.
Result<Head> post_json_stream(std::string_view url, std::string_view json_body, const Options& options,
                              const StreamHandlers& handlers);

}  // namespace mirl::http
