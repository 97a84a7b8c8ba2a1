#include "mirl/url/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using mirl::url::HostKind;
using mirl::url::parse;

struct HostCase {
  const char* input;
  std::optional<std::string> scheme;  // nullopt: the input must not parse
  std::string host;
};

// What a check on scheme and host sees for addresses built to mislead one: each answer is
// the one the web view gets for the same text.
TEST(UrlParse, SchemeAndHostOfTrickyAddresses) {
  const std::string long_label = "https://\xC3\xBC" + std::string(70, 'a') + ".example/";
  const std::string long_alabel = "https://xn--" + std::string(70, 'a') + "-tgh.example/";
  std::string long_name = "https://";
  for (int i = 0; i < 30; ++i) {
    long_name += "abcdefghi.";
  }
  long_name += "\xC3\xBC";
  const std::vector<HostCase> cases = {
      {"https://pay.example.com/x", "https", "pay.example.com"},
      {"HTTPS://PAY.Example.COM", "https", "pay.example.com"},
      // User information in front of the host.
      {"https://pay.example.com@evil.test/", "https", "evil.test"},
      {"https://pay.example.com:443@evil.test/", "https", "evil.test"},
      {"https://evil.test@pay.example.com/", "https", "pay.example.com"},
      {"https://a@b@evil.test/", "https", "evil.test"},
      {"https://pay.example.com#@evil.test/", "https", "pay.example.com"},
      {"https://pay.example.com?@evil.test/", "https", "pay.example.com"},
      // Backslashes are slashes in special URLs.
      {"https://pay.example.com\\@evil.test/", "https", "pay.example.com"},
      {"https:\\\\evil.test\\pay.example.com", "https", "evil.test"},
      {"https:evil.test/pay", "https", "evil.test"},
      {"https:///evil.test", "https", "evil.test"},
      // Tabs and new lines vanish; C0 controls and spaces at both ends are cut.
      {"ht\ttps://ev\nil.te\rst/", "https", "evil.test"},
      {" \x01https://evil.test/ \x1f", "https", "evil.test"},
      // Trailing dots stay, so they never equal the dotless host.
      {"https://pay.example.com./", "https", "pay.example.com."},
      // Percent-encoded and full-width letters and dots are decoded and mapped.
      {"https://pay%2Eexample%2ecom/", "https", "pay.example.com"},
      {"https://%70ay.example.com/", "https", "pay.example.com"},
      {"https://\xEF\xBD\x90\xEF\xBD\x81\xEF\xBD\x99.example.com/", "https", "pay.example.com"},
      {"https://pay\xE3\x80\x82"
       "example\xEF\xBC\x8E"
       "com/",
       "https", "pay.example.com"},
      // IPv4 shorthand, hex and octal.
      {"https://0x7f.1/", "https", "127.0.0.1"},
      {"https://127.1/", "https", "127.0.0.1"},
      {"https://2130706433/", "https", "127.0.0.1"},
      {"https://0177.0.0.01/", "https", "127.0.0.1"},
      {"https://0x7F000001./", "https", "127.0.0.1"},
      {"https://1.2.3.4.5/", std::nullopt, ""},
      {"https://1.2.3.256/", std::nullopt, ""},
      {"https://pay.0x/", std::nullopt, ""},
      {"https://09.1/", std::nullopt, ""},
      // IPv6.
      {"https://[0:0::1]:443/", "https", "[::1]"},
      {"https://[::FFFF:1.2.3.4]/", "https", "[::ffff:102:304]"},
      {"https://[1:0:0:2:0:0:0:3]/", "https", "[1:0:0:2::3]"},
      {"https://[::1/", std::nullopt, ""},
      {"https://[1::2::3]/", std::nullopt, ""},
      // International names, non-transitional (ß stays ß).
      {"https://B\xC3\xBC"
       "cher.example/",
       "https", "xn--bcher-kva.example"},
      {"https://fa\xC3\x9F.de/", "https", "xn--fa-hia.de"},
      {"https://xn--tda.example/", "https", "xn--tda.example"},
      {"https://xn--a.example/", std::nullopt, ""},
      // Hyphen rules are off, for ASCII and international labels alike.
      {"https://a_b.-x-.example/", "https", "a_b.-x-.example"},
      {"https://ab--c.\xC3\xBC.example/", "https", "ab--c.xn--tda.example"},
      {"https://-\xC3\xBC.example/", "https", "xn----eha.example"},
      {"https://ab--c\xC3\xBC.example/", "https", "xn--ab--c-ova.example"},
      {"https://\xEF\xBD\x81-\xC3\x9C.example/", "https", "xn--a--yka.example"},
      {"https://xn----eha.XN--AB--C-OVA.example/", "https", "xn----eha.xn--ab--c-ova.example"},
      {"https://xn----eha.xn--a/", std::nullopt, ""},
      {"https://XA\xCC\x81--\xC3\xBC.example/", "https", "xn--x---ela1l.example"},
      // Neither are the DNS length limits.
      {long_label.c_str(), "https", "xn--" + std::string(70, 'a') + "-tgh.example"},
      {long_name.c_str(), "https", long_name.substr(8, 300) + "xn--tda"},
      {long_alabel.c_str(), "https", long_alabel.substr(8, 86)},
      // Where a hyphen or length rule would need working around in a right-to-left name, the
      // name is refused rather than judged without the bidi rule (browsers accept this one).
      {"https://ab--c.\xD7\x90/", std::nullopt, ""},
      // So is an ASCII symbol beside non-ASCII letters there, as libidn2 refuses it elsewhere.
      {"https://-\xC3\xBC+x.example/", std::nullopt, ""},
      // Hosts that are refused.
      {"https://ev il.test/", std::nullopt, ""},
      {"https://evil%00.test/", std::nullopt, ""},
      {"https://evil%2F.test/", std::nullopt, ""},
      {"https://example.com:65536/", std::nullopt, ""},
      {"https://example.com:8o/", std::nullopt, ""},
      {"https://user@/", std::nullopt, ""},
      {"https://", std::nullopt, ""},
      {"//pay.example.com/", std::nullopt, ""},
      {"pay.example.com", std::nullopt, ""},
      // Other schemes.
      {"javascript:alert(1)//https://pay.example.com", "javascript", ""},
      {"file:///etc/passwd", "file", ""},
      {"file://localhost/etc/passwd", "file", ""},
      {"sc://Opaque%41Host/", "sc", "Opaque%41Host"},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse(c.input);
    ASSERT_EQ(url.has_value(), c.scheme.has_value());
    if (url) {
      EXPECT_EQ(url->scheme, *c.scheme);
      EXPECT_EQ(url->hostname(), c.host);
    }
  }
}

TEST(UrlParse, HostKindTellsAddressesFromNames) {
  const std::vector<std::pair<const char*, HostKind>> cases = {
      {"https://example.com/", HostKind::domain},
      {"https://10.0.0.1/", HostKind::ipv4},
      {"https://[::1]/", HostKind::ipv6},
      {"sc://host/", HostKind::opaque},
      {"file:///x", HostKind::empty},
      {"sc:///x", HostKind::empty},
  };
  for (const auto& [input, kind] : cases) {
    SCOPED_TRACE(input);
    const auto url = parse(input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host_kind, kind);
  }
  const auto opaque = parse("mailto:someone@example.com");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(opaque->host);
  EXPECT_TRUE(opaque->opaque_path);
  EXPECT_EQ(opaque->pathname(), "someone@example.com");
}

// Paths as a path check sees them: dot segments resolved (also percent-encoded ones),
// backslashes as slashes, nothing else decoded.
TEST(UrlParse, PathsAreNormalizedAsBrowsersDo) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"https://h/functions/v1/mirl-buy?x=1#y", "/functions/v1/mirl-buy"},
      {"https://h/functions/v1/./mirl-buy", "/functions/v1/mirl-buy"},
      {"https://h/functions/v1/%2e/mirl-buy", "/functions/v1/mirl-buy"},
      {"https://h/functions/v2/%2E%2e/v1/mirl-buy", "/functions/v1/mirl-buy"},
      {"https://h/functions\\v1\\mirl-buy", "/functions/v1/mirl-buy"},
      {"https://h/../../functions/v1/mirl-buy", "/functions/v1/mirl-buy"},
      {"https://h/functions/v1/mirl-buy/", "/functions/v1/mirl-buy/"},
      {"https://h/functions/v1/mirl%2Dbuy", "/functions/v1/mirl%2Dbuy"},
      {"https://h/functions/v1/mirl-buy/..", "/functions/v1/"},
      {"https://h/a b/\xC3\xA9?", "/a%20b/%C3%A9"},
      {"https://h", "/"},
      {"sc://h", ""},
  };
  for (const auto& [input, path] : cases) {
    SCOPED_TRACE(input);
    const auto url = parse(input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->pathname(), path);
  }
}

TEST(UrlParse, ComponentsAndHref) {
  const auto url = parse("HTTPS://user:pa%20ss@Example.COM.:443/a/./b/../c?x=1#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "user");
  EXPECT_EQ(url->password, "pa%20ss");
  EXPECT_EQ(url->host, "example.com.");
  EXPECT_EQ(url->port, std::nullopt);
  EXPECT_EQ(url->path, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "top");
  EXPECT_EQ(url->href(), "https://user:pa%20ss@example.com./a/c?x=1#top");
  EXPECT_EQ(url->origin(), "https://example.com.");

  const auto ported = parse("http://h:0080/?#");
  ASSERT_TRUE(ported);
  EXPECT_EQ(ported->port, std::nullopt);
  EXPECT_EQ(ported->query, "");
  EXPECT_EQ(ported->search(), "");
  EXPECT_EQ(ported->href(), "http://h/?#");

  const auto other = parse("wss://h:80/");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->port, 80);
  EXPECT_EQ(other->host_and_port(), "h:80");
}

TEST(UrlParse, RelativeToABase) {
  const auto base = parse("https://example.com/a/b?q#f");
  ASSERT_TRUE(base);
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"../c", "https://example.com/c"},
      {"c/./d", "https://example.com/a/c/d"},
      {"/x", "https://example.com/x"},
      {"//other.test/x", "https://other.test/x"},
      {"\\\\other.test\\x", "https://other.test/x"},
      {"?z", "https://example.com/a/b?z"},
      {"#g", "https://example.com/a/b?q#g"},
      {"", "https://example.com/a/b?q"},
      {"https:x", "https://example.com/a/x"},
      {"http:x", "http://x/"},
      {"sc:x", "sc:x"},
      {"https://[", std::nullopt},
  };
  for (const auto& [input, href] : cases) {
    SCOPED_TRACE(input);
    const auto url = parse(input, *base);
    ASSERT_EQ(url.has_value(), href.has_value());
    if (url) {
      EXPECT_EQ(url->href(), *href);
    }
  }

  const auto opaque = parse("mailto:a@b");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(parse("x", *opaque));
  const auto with_fragment = parse("#f", *opaque);
  ASSERT_TRUE(with_fragment);
  EXPECT_EQ(with_fragment->href(), "mailto:a@b#f");
}

TEST(UrlParse, FailuresTellTheirCause) {
  using mirl::url::ParseError;
  const std::vector<std::pair<const char*, ParseError>> cases = {
      {"", ParseError::relative_without_base},
      {"/mirl/update.json", ParseError::relative_without_base},
      {"1http://h/", ParseError::relative_without_base},
      {"ht tp://h/", ParseError::relative_without_base},
      {"https:", ParseError::empty_host},
      {"https:///?x", ParseError::empty_host},
      {"https://user@/x", ParseError::empty_host},
      {"wss://user@:1/", ParseError::empty_host},
      {"https://a b/", ParseError::invalid_host},
      {"https://[::1/", ParseError::invalid_host},
      {"file://exa%mple/", ParseError::invalid_host},
      {"https://h:65536/", ParseError::invalid_port},
      {"https://h:8x/", ParseError::invalid_port},
  };
  for (const auto& [input, error] : cases) {
    SCOPED_TRACE(input);
    const auto url = mirl::url::parse_absolute(input);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), error);
    EXPECT_FALSE(parse(input));
  }
  EXPECT_EQ(mirl::url::message(ParseError::relative_without_base), "relative URL without a base");
  EXPECT_EQ(mirl::url::message(ParseError::empty_host), "empty host");

  const auto url = mirl::url::parse_absolute(" HTTPS://h:443/a/../b\t ");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://h/b");
}

TEST(UrlParse, Origins) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"https://u:p@Example.com:8443/x", "https://example.com:8443"},
      {"ws://h:80/", "ws://h"},
      {"blob:https://example.com/uuid", "https://example.com"},
      {"blob:sc://h/uuid", "null"},
      {"file:///x", "null"},
      {"sc://h/", "null"},
  };
  for (const auto& [input, origin] : cases) {
    SCOPED_TRACE(input);
    const auto url = parse(input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->origin(), origin);
  }
}

// Bytes that are not UTF-8 read as U+FFFD, percent-encoded where they land.
TEST(UrlParse, InvalidUtf8BecomesReplacementCharacters) {
  const auto url = parse("https://h/\xFF\xC3?\xE2\x82#\xF0");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(url->query, "%EF%BF%BD");
  EXPECT_EQ(url->fragment, "%EF%BF%BD");
  EXPECT_FALSE(parse("https://h\xFF/"));
  EXPECT_FALSE(parse(std::string("https://h\0st/", 13)));
}

}  // namespace
