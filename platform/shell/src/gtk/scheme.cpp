/*
 * Serves the page's files through a custom URI scheme of the web context. register_page_scheme()
 * ties the scheme to serve() and passes the shell as a raw pointer, so the shell must outlive the
 * requests. serve() checks the asking window and the origin, looks the path up in context_.assets,
 * and for HTML fills in a nonce and builds the policy header before it sends the bytes.
 */
#include "internal.hpp"

#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <vector>

namespace mirl::shell::gtk {

// The page's scheme, secure and open to CORS, answered by serve().
void GtkShell::register_page_scheme() {
  webkit_web_context_register_uri_scheme(
      web_context_, std::string(detail::kPageScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve(request); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(detail::kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(detail::kPageScheme).c_str());
}

// ------------------------------------------------------------------ page channel

void GtkShell::serve(WebKitURISchemeRequest* request) {
  // WebKit keeps its own copy of the error, so this one is freed here. Callers return straight
  // after, since a request is finished only once.
  auto refuse = [request](const char* why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  auto w = find_by_view(webkit_uri_scheme_request_get_web_view(request));
  // The page's files are served to the page's own window only, under its own origin.
  if (!w || !w->bridge()) return refuse("not available to this window");
  if (detail::origin_of(webkit_uri_scheme_request_get_uri(request)) != detail::kPageOrigin) {
    return refuse("unknown host");
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = find_asset(context_.assets, path != nullptr ? path : "");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::string type = media_type(asset->key, asset->bytes);
  std::optional<std::string> csp;
  // Other types leave csp empty and go out without a policy header.
  if (type == "text/html") {
    std::optional<std::string> nonce;
    if (asset->bytes.find(detail::kNonceMarker) != std::string::npos) {
      guint8 random[16];
      for (auto& b : random) b = static_cast<guint8>(g_random_int_range(0, 256));
      gchar* encoded = g_base64_encode(random, sizeof random);
      nonce = encoded;
      g_free(encoded);
      std::size_t at = 0;
      // The search resumes after the inserted text: 16 random bytes make 24 base64 characters, so
      // a marker found at 100 sends the next search to 124. Each marker in the document gets the
      // same nonce.
      while ((at = asset->bytes.find(detail::kNonceMarker, at)) != std::string::npos) {
        asset->bytes.replace(at, detail::kNonceMarker.size(), *nonce);
        at += nonce->size();
      }
    }
    std::vector<std::string> document_hashes;
    if (context_.assets.csp_hashes) document_hashes = context_.assets.csp_hashes(asset->key);
    csp = detail::complete_csp(context_.csp, shell_hashes_, document_hashes, nonce);
  }
  // g_bytes_new copies the text, so this has to follow the replacement above; the length given to
  // the response is that of the changed text.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  if (csp) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    // The response takes over the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace mirl::shell::gtk
