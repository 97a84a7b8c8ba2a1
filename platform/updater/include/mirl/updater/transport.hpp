#pragma once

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

class Transport {
 public:
  virtual ~Transport() = default;

  // Sends a GET. on_head is called once with the final response's head; when it returns
  // false the body is not read. on_chunk is then called with each piece of the body as it
  // arrives. Answers the head, or the transport's own error text.
  virtual std::expected<ResponseHead, std::string> get(
      const std::string& url, const std::function<bool(const ResponseHead&)>& on_head,
      const std::function<void(std::string_view)>& on_chunk) = 0;
};

}  // namespace mirl::updater
