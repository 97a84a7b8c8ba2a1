#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The one thing the update service needs from the network: a streamed GET.

namespace mirl::updater {

struct ResponseHead {
  std::uint16_t status = 0;
  // The Content-Length the response announced, when it announced a plain decimal number.
  std::optional<std::uint64_t> content_length;
  // "404 Not Found": the code, one space and its standard reason phrase.
  std::string status_text;
};

// The text of a refused address (an update feed, its redirects or an update download that is
// not https).
inline constexpr std::string_view kInsecureAddressText =
    "The update's address must use a secure protocol like `https`.";

// Whether the address's scheme is https (letter case aside).
inline bool secure_address(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
    if (c != kScheme[i]) return false;
  }
  return true;
}

// The bounds of one request. Every hop (the address itself and each redirect) must be https.
struct RequestLimits {
  // Bound on the whole exchange; none for a download, which the low-speed rule bounds.
  std::optional<std::chrono::milliseconds> total_timeout;
  // The exchange fails when it moves fewer than low_speed_bytes a second for low_speed_time.
  std::uint32_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{30};
  // Largest body accepted (announced or received).
  std::optional<std::uint64_t> max_body_bytes;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Sends a GET within the limits. on_head is called once with the final response's head;
  // when it returns false the body is not read. on_chunk is then called with each piece of
  // the body as it arrives; false stops the transfer. Answers the head, or the transport's own
  // error text (also for an address or a redirect that is not https).
  virtual std::expected<ResponseHead, std::string> get(
      const std::string& url, const RequestLimits& limits,
      const std::function<bool(const ResponseHead&)>& on_head,
      const std::function<bool(std::string_view)>& on_chunk) = 0;
};

}  // namespace mirl::updater
