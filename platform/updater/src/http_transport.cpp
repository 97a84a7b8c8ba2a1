#include "mirl/updater/http_transport.hpp"

#include "mirl/http/client.hpp"
#include "mirl/http/status.hpp"

namespace mirl::updater {
namespace {

ResponseHead to_response_head(const http::Head& head) {
  return {head.status, head.content_length, http::status_text(head.status)};
}

class HttpTransport final : public Transport {
 public:
  std::expected<ResponseHead, std::string> get(
      const std::string& url, const std::function<bool(const ResponseHead&)>& on_head,
      const std::function<void(std::string_view)>& on_chunk) override {
    const http::StreamHandlers handlers{
        [&](const http::Head& head) { return on_head(to_response_head(head)); },
        [&](std::string_view chunk) {
          on_chunk(chunk);
          return true;
        }};
    const auto head = http::get_stream(url, http::Options{}, handlers);
    if (!head) return std::unexpected(head.error().message);
    return to_response_head(*head);
  }
};

}  // namespace

std::shared_ptr<Transport> http_transport() { return std::make_shared<HttpTransport>(); }

}  // namespace mirl::updater
