#pragma once

// URL parsing as web browsers do it (the WHATWG URL Standard's basic URL parser) and the
// application/x-www-form-urlencoded format of query strings.
//
//   auto url = mirl::url::parse("HTTPS://user:pa%20ss@Example.COM.:443/a/./b/../c?x=1#top");
//   // url->scheme       "https"            lower-cased, without the ":"
//   // url->username     "user"             percent-encoded as in the href
//   // url->password     "pa%20ss"
//   // url->host         "example.com."     serialized: lower-cased, IDNA to ASCII, the final
//   //                                      dot kept (so "example.com." != "example.com")
//   // url->port         std::nullopt       443 is https's default port and is dropped
//   // url->path         {"a", "c"}         "." and ".." segments resolved
//   // url->query        "x=1"              without the "?"
//   // url->fragment     "top"              without the "#"
//   // url->href()       "https://user:pa%20ss@example.com./a/c?x=1#top"
//
// Checks on the parsed value compare `scheme` and `host` exactly: the parser has already
// undone every trick a browser undoes (backslashes, tabs and new lines, user information in
// front of the host, percent-encoded or full-width host letters, IPv4 shorthand such as
// "0x7f.1"), so what is compared is what the web view will connect to.
//
// Domains go through libidn2 (UTS #46, non-transitional). Where it is stricter than browsers
// the parser refuses rather than guesses: symbols that IDNA2008 disallows (U+2603 and the
// like), and right-to-left names or ASCII symbols beside non-ASCII letters in labels that
// break the hyphen or length rules (which browsers do not apply).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirl::url {

enum class HostKind : std::uint8_t {
  domain,  // a domain after IDNA processing, ASCII only (special schemes)
  ipv4,    // serialized as dotted decimal
  ipv6,    // serialized in brackets, compressed, lower-case hex
  opaque,  // the host of a non-special URL, percent-encoded as written
  empty,   // an empty host: "file:///x", "sc:///x"
};

struct Url {
  std::string scheme;                    // lower-case, no ":"
  std::string username;                  // percent-encoded
  std::string password;                  // percent-encoded
  std::optional<std::string> host;       // serialized; nullopt when the URL has no host at all
  HostKind host_kind = HostKind::empty;  // meaningful only when host is set
  std::optional<std::uint16_t> port;     // nullopt when absent or the scheme's default
  // Either the segments of a hierarchical path or, when opaque_path is set, the one opaque
  // path (as in "mailto:a@b" or "javascript:x") in path[0].
  std::vector<std::string> path;
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"; "" for a bare "?"
  std::optional<std::string> fragment;  // without "#"; "" for a bare "#"

  // The whole URL, serialized.
  [[nodiscard]] std::string href() const;
  // scheme followed by ":".
  [[nodiscard]] std::string protocol() const;
  // The host, "" when there is none.
  [[nodiscard]] std::string hostname() const;
  // The host followed by ":port" when a port is set; "" when there is no host.
  [[nodiscard]] std::string host_and_port() const;
  // The port in decimal, "" when there is none.
  [[nodiscard]] std::string port_text() const;
  // The path serialized: "/a/b" for hierarchical paths, the opaque path as is.
  [[nodiscard]] std::string pathname() const;
  // "?" followed by the query, "" when the query is absent or empty.
  [[nodiscard]] std::string search() const;
  // "#" followed by the fragment, "" when the fragment is absent or empty.
  [[nodiscard]] std::string hash() const;
  // The serialized origin: "https://example.com:8443", or "null" for an opaque origin
  // (file URLs, non-special schemes, blob URLs not wrapping http or https).
  [[nodiscard]] std::string origin() const;
  // http, https, ws, wss, ftp and file.
  [[nodiscard]] bool is_special() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// Why an input is not a valid URL.
enum class ParseError : std::uint8_t {
  relative_without_base,     // no scheme, and no base to resolve against
  relative_on_opaque_base,   // a relative input against a base with an opaque path
  empty_host,                // a special scheme (or user information) with no host
  invalid_host,              // a host the host parser refuses (characters, IDNA, IPv4, IPv6)
  invalid_port,              // a port that is not a number or is above 65535
};

// The failure as a short English text: "relative URL without a base", "empty host", ...
[[nodiscard]] std::string_view message(ParseError error);

// A URL, or why the input is not one. (A small type of our own rather than std::expected,
// which the clang of the fuzzing build cannot use with this standard library.)
class ParseResult {
 public:
  ParseResult(Url url) : url_(std::move(url)) {}  // NOLINT(google-explicit-constructor)
  ParseResult(ParseError error) : error_(error) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool has_value() const noexcept { return url_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  const Url& operator*() const& { return *url_; }
  Url&& operator*() && { return std::move(*url_); }
  const Url* operator->() const { return &*url_; }
  // Meaningful only when there is no URL.
  [[nodiscard]] ParseError error() const noexcept { return error_; }

 private:
  std::optional<Url> url_;
  ParseError error_ = ParseError::relative_without_base;
};

// Parses an absolute URL; on failure tells why.
[[nodiscard]] ParseResult parse_absolute(std::string_view input);

// Parses an absolute URL. nullopt when the input is not a valid absolute URL (the
// standard's "failure"): no scheme, a bad host, a port above 65535, and so on.
[[nodiscard]] std::optional<Url> parse(std::string_view input);

// Parses input relative to base ("../x", "?q", "//host/p" ...); an absolute input ignores
// the base. nullopt on failure, for instance a relative input against a base with an
// opaque path.
[[nodiscard]] std::optional<Url> parse(std::string_view input, const Url& base);

// The name/value pairs of an application/x-www-form-urlencoded string (a query without its
// "?"), in order: split on "&", empty pieces skipped, split at the first "=", "+" read as a
// space, then percent-decoded; bytes that are not valid UTF-8 become U+FFFD. Never fails.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(
    std::string_view input);

// The reverse: pairs joined with "&" and "=", each name and value percent-encoded with the
// form set and spaces written as "+".
[[nodiscard]] std::string serialize_form_urlencoded(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// Percent-decodes bytes: "%" followed by two hex digits becomes that byte, anything else is
// kept. The result may not be valid UTF-8.
[[nodiscard]] std::string percent_decode(std::string_view input);

}  // namespace mirl::url
