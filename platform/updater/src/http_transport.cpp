/*
 * Carries out the updater's streamed GET with the project's HTTP client, translating limits,
 * response heads and errors between the two. The object holds no state, so each get stands alone.
 */
#include "mirl/updater/http_transport.hpp"

#include "mirl/http/client.hpp"
#include "mirl/http/status.hpp"

#include <string_view>

namespace mirl::updater {
namespace {

ResponseHead to_response_head(const http::Head& head) {
  return {head.status, head.content_length, http::status_text(head.status)};
}

class HttpTransport final : public Transport {
 public:
  std::expected<ResponseHead, std::string> get(
      const std::string& url, const RequestLimits& limits,
      const std::function<bool(const ResponseHead&)>& on_head,
      const std::function<bool(std::string_view)>& on_chunk) override {
    // Checked before any request is made; the redirect rule below covers only the addresses a
    // server sends the client on to.
    if (!secure_address(url)) return std::unexpected(std::string(kInsecureAddressText));
    http::Options options;
    options.total_timeout = limits.total_timeout;
    options.low_speed_bytes = limits.low_speed_bytes;
    options.low_speed_time = limits.low_speed_time;
    options.max_body_bytes = limits.max_body_bytes;
    // The feed says which build to trust and where it lies: read in clear, it could be
    // replaced on the way.
    options.allow_redirect = [](std::string_view target) { return secure_address(target); };
    // The handlers refer to get's own parameters, so they may be used only while this call runs.
    // Their false results are passed on, which is how a caller stops the transfer.
    const http::StreamHandlers handlers{
        [&](const http::Head& head) { return on_head(to_response_head(head)); },
        [&](std::string_view chunk) { return on_chunk(chunk); }};
    const auto head = http::get_stream(url, options, handlers);
    if (!head) return std::unexpected(head.error().message);
    return to_response_head(*head);
  }
};

}  // namespace

std::shared_ptr<Transport> http_transport() { return std::make_shared<HttpTransport>(); }

}  // namespace mirl::updater
