// Host parsing: IPv6 literals, IPv4 in all the forms browsers accept, opaque hosts of
// non-special schemes and domains through IDNA (UTS #46, non-transitional).

#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "detail.hpp"

namespace mirl::url::detail {

namespace {

using Ipv6 = std::array<std::uint16_t, 8>;

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') {
    return static_cast<int>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<int>(c - 'a') + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return static_cast<int>(c - 'A') + 10;
  }
  return -1;
}

char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::optional<Ipv6> parse_ipv6(std::u32string_view input) {
  Ipv6 address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&input](std::size_t i) -> char32_t { return i < input.size() ? input[i] : 0; };
  auto eof = [&input, &p] { return p >= input.size(); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') {
      return std::nullopt;
    }
    p += 2;
    compress = ++piece_index;
  }
  while (!eof()) {
    if (piece_index == 8) {
      return std::nullopt;
    }
    if (input[p] == ':') {
      if (compress) {
        return std::nullopt;
      }
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof() && hex_digit(input[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(input[p]));
      ++p;
      ++length;
    }
    if (!eof() && input[p] == '.') {
      if (length == 0) {
        return std::nullopt;
      }
      p -= length;
      if (piece_index > 6) {
        return std::nullopt;
      }
      int numbers_seen = 0;
      while (!eof()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (eof() || !is_digit(input[p])) {
          return std::nullopt;
        }
        while (!eof() && is_digit(input[p])) {
          const auto number = static_cast<unsigned>(input[p] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) {
            return std::nullopt;
          }
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100U + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) {
          ++piece_index;
        }
      }
      if (numbers_seen != 4) {
        return std::nullopt;
      }
      break;
    }
    if (!eof() && input[p] == ':') {
      ++p;
      if (eof()) {
        return std::nullopt;
      }
    } else if (!eof()) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best_start = 8;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) {
      ++j;
    }
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) {
      continue;
    }
    ignore_zero = false;
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    unsigned value = address[i];
    do {
      piece.insert(piece.begin(), kHex[value & 0xFU]);
      value >>= 4U;
    } while (value != 0);
    out += piece;
    if (i != 7) {
      out += ':';
    }
  }
  out += ']';
  return out;
}

// The IPv4 number parser: decimal, "0x" hex or leading-zero octal; an empty number after
// the prefix is 0. Values saturate above 2^32, which every caller rejects anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) {
    return std::nullopt;
  }
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char ch : input) {
    const int digit = hex_digit(static_cast<unsigned char>(ch));
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) {
      return std::nullopt;
    }
    value = value * radix + static_cast<unsigned>(digit);
    if (value > 0xFFFFFFFFULL) {
      value = 0x100000000ULL;
    }
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) {
      return false;
    }
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) {
    parts.pop_back();
  }
  if (parts.size() > 4) {
    return std::nullopt;
  }
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) {
      return std::nullopt;
    }
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) {
      return std::nullopt;
    }
  }
  const std::uint64_t limit = std::uint64_t{1} << (8U * (5 - numbers.size()));
  if (numbers.back() >= limit) {
    return std::nullopt;
  }
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    ipv4 += numbers[i] << (8U * (3 - i));
  }
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> static_cast<unsigned>(shift)) & 0xFFU);
    if (shift != 0) {
      out += '.';
    }
  }
  return out;
}

std::optional<ParsedHost> parse_opaque_host(std::u32string_view input) {
  std::string out;
  for (const char32_t c : input) {
    if (is_forbidden_host_code_point(c)) {
      return std::nullopt;
    }
    append_percent_encoded(out, c, EncodeSet::c0_control);
  }
  const HostKind kind = out.empty() ? HostKind::empty : HostKind::opaque;
  return ParsedHost{std::move(out), kind};
}

bool starts_with_xn(std::u32string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// Punycode (RFC 3492) of one label, without the "xn--" prefix.
std::optional<std::string> punycode_encode(std::u32string_view input) {
  constexpr std::uint64_t kBase = 36;
  constexpr std::uint64_t kTMin = 1;
  constexpr std::uint64_t kTMax = 26;
  constexpr std::uint64_t kSkew = 38;
  constexpr std::uint64_t kDamp = 700;
  auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };
  std::string out;
  for (const char32_t c : input) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    }
  }
  const std::uint64_t basic = out.size();
  std::uint64_t handled = basic;
  if (basic > 0) {
    out += '-';
  }
  std::uint64_t n = 0x80;
  std::uint64_t delta = 0;
  std::uint64_t bias = 72;
  while (handled < input.size()) {
    std::uint64_t m = 0xFFFFFFFF;
    for (const char32_t c : input) {
      if (c >= n && c < m) {
        m = c;
      }
    }
    delta += (m - n) * (handled + 1);
    if (delta > 0xFFFFFFFF) {
      return std::nullopt;
    }
    n = m;
    for (const char32_t c : input) {
      if (c < n) {
        ++delta;
      }
      if (c == n) {
        std::uint64_t q = delta;
        for (std::uint64_t k = kBase;; k += kBase) {
          const std::uint64_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
          if (q < t) {
            break;
          }
          out += digit(t + (q - t) % (kBase - t));
          q = (q - t) / (kBase - t);
        }
        out += digit(q);
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

// libidn2's UTS #46 processing (mapping, NFC, validation, Punycode), non-transitional.
std::optional<std::string> idn2_to_ascii(std::u32string_view text, int& rc) {
  // libidn2 takes a C string; a NUL would cut the name short, and it is forbidden anyway.
  if (text.find(U'\0') != std::u32string_view::npos) {
    rc = IDN2_DISALLOWED;
    return std::nullopt;
  }
  const std::string utf8 = encode_utf8(text);
  char* raw = nullptr;
  rc = idn2_to_ascii_8z(utf8.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  const std::unique_ptr<char, decltype(&idn2_free)> owned(raw, &idn2_free);
  if (rc != IDN2_OK || raw == nullptr) {
    return std::nullopt;
  }
  return std::string(raw);
}

// Punycode decoding of an A-label ("xn--..."), without any check of the result.
std::optional<std::u32string> idn2_to_unicode(const std::string& alabel) {
  char* raw = nullptr;
  const int rc = idn2_to_unicode_8z8z(alabel.c_str(), &raw, 0);
  const std::unique_ptr<char, decltype(&idn2_free)> owned(raw, &idn2_free);
  if (rc != IDN2_OK || raw == nullptr) {
    return std::nullopt;
  }
  return decode_utf8(raw);
}

bool is_ascii(std::u32string_view text) {
  for (const char32_t c : text) {
    if (c >= 0x80) {
      return false;
    }
  }
  return true;
}

std::u32string ascii_lowered(std::u32string_view text) {
  std::u32string out(text);
  for (char32_t& c : out) {
    c = ascii_lower(c);
  }
  return out;
}

// Errors of rules that libidn2 always applies but browsers switch off: the hyphen rules
// ("ab--c", "-x", "x-") and the DNS length limits (63 per label, 253 in all).
bool is_switched_off_rule(int rc) {
  return rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND || rc == IDN2_TOO_BIG_LABEL ||
         rc == IDN2_TOO_BIG_DOMAIN || rc == IDN2_PUNYCODE_BIG_OUTPUT;
}

// Right-to-left scripts (Hebrew, Arabic, Syriac, Thaana, N'Ko and the rest up to U+08FF, their
// presentation forms, and the right-to-left ranges of the supplementary planes). The bidi
// rule looks at whole labels and whole names, so a name holding these is never taken apart.
bool is_right_to_left(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
         (c >= 0x1E800 && c <= 0x1EFFF);
}

// A label that libidn2 refuses only for a switched-off rule, mapped piece by piece and
// Punycode-encoded here. A hyphen, and an ASCII code point followed by ASCII or by the end,
// can neither combine with a neighbour under NFC nor change under mapping (beyond case), so
// they are taken as they are and split the rest into pieces that libidn2 maps and checks.
std::optional<std::string> label_to_ascii_in_pieces(std::u32string_view label) {
  // Other ASCII symbols next to non-ASCII letters fail libidn2's own round trip; refusing
  // them here too keeps every answer of this path one that parses again.
  for (const char32_t c : label) {
    if (c < 0x80 && !(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') &&
        c != '-' && c != '_') {
      return std::nullopt;
    }
  }
  auto is_free = [&label](std::size_t i) {
    return label[i] == U'-' || (label[i] < 0x80 && (i + 1 == label.size() || label[i + 1] < 0x80));
  };
  std::u32string mapped;
  std::size_t i = 0;
  while (i < label.size()) {
    if (is_free(i)) {
      mapped += ascii_lower(label[i]);
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < label.size() && !is_free(end)) {
      ++end;
    }
    int rc = IDN2_OK;
    const auto ascii = idn2_to_ascii(label.substr(i, end - i), rc);
    if (!ascii || ascii->find('.') != std::string::npos) {
      return std::nullopt;
    }
    if (starts_with_xn(decode_utf8(*ascii))) {
      const auto unicode = idn2_to_unicode(*ascii);
      if (!unicode) {
        return std::nullopt;
      }
      mapped += *unicode;
    } else {
      mapped += decode_utf8(*ascii);
    }
    i = end;
  }
  if (is_ascii(mapped)) {
    return encode_utf8(mapped);
  }
  const auto encoded = punycode_encode(mapped);
  if (!encoded) {
    return std::nullopt;
  }
  return "xn--" + *encoded;
}

// An A-label that libidn2 refuses only for a switched-off rule is kept when it is exactly
// what label_to_ascii_in_pieces makes of its U-label (so that was mapped and normalized).
std::optional<std::string> alabel_in_pieces(std::u32string_view label) {
  if (!is_ascii(label)) {
    return std::nullopt;
  }
  const std::string lowered = encode_utf8(ascii_lowered(label));
  const auto unicode = idn2_to_unicode(lowered);
  if (!unicode || unicode->empty() || is_ascii(*unicode)) {
    return std::nullopt;
  }
  const auto again = label_to_ascii_in_pieces(*unicode);
  if (!again || *again != lowered) {
    return std::nullopt;
  }
  return lowered;
}

bool is_label_separator(char32_t c) {
  return c == U'.' || c == U'\u3002' || c == U'\uFF0E' || c == U'\uFF61';
}

// Domain to ASCII with CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off, as browsers
// use it. An ASCII domain with no "xn--" label only needs lower-casing; handing it to libidn2
// would reject names browsers accept ("a_b.example", "-x-.example").
std::optional<std::string> domain_to_ascii(std::u32string_view domain) {
  bool has_xn = false;
  std::size_t start = 0;
  while (start <= domain.size()) {
    std::size_t dot = domain.find(U'.', start);
    if (dot == std::u32string_view::npos) {
      dot = domain.size();
    }
    has_xn = has_xn || starts_with_xn(domain.substr(start, dot - start));
    start = dot + 1;
  }
  if (is_ascii(domain) && !has_xn) {
    const std::u32string lowered = ascii_lowered(domain);
    return lowered.empty() ? std::nullopt : std::optional(encode_utf8(lowered));
  }
  int rc = IDN2_OK;
  auto whole = idn2_to_ascii(domain, rc);
  if (whole) {
    return whole->empty() ? std::nullopt : whole;
  }
  if (!is_switched_off_rule(rc)) {
    return std::nullopt;
  }
  // Label by label, so that only the labels that need it take the piecewise path. That
  // path cannot apply the bidi rule, so right-to-left names are refused rather than guessed.
  for (const char32_t c : domain) {
    if (is_right_to_left(c)) {
      return std::nullopt;
    }
  }
  std::string out;
  start = 0;
  while (start <= domain.size()) {
    std::size_t end = start;
    while (end < domain.size() && !is_label_separator(domain[end])) {
      ++end;
    }
    const std::u32string_view label = domain.substr(start, end - start);
    if (is_ascii(label) && !starts_with_xn(label)) {
      out += encode_utf8(ascii_lowered(label));
    } else {
      int label_rc = IDN2_OK;
      auto ascii = idn2_to_ascii(label, label_rc);
      if (!ascii && is_switched_off_rule(label_rc)) {
        ascii = starts_with_xn(label) ? alabel_in_pieces(label) : label_to_ascii_in_pieces(label);
      }
      if (!ascii) {
        return std::nullopt;
      }
      out += *ascii;
    }
    if (end < domain.size()) {
      out += '.';
    }
    start = end + 1;
  }
  return out.empty() ? std::nullopt : std::optional(out);
}

}  // namespace

std::optional<ParsedHost> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return std::nullopt;
    }
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) {
      return std::nullopt;
    }
    return ParsedHost{serialize_ipv6(*address), HostKind::ipv6};
  }
  if (is_opaque) {
    return parse_opaque_host(input);
  }
  const std::u32string domain = decode_utf8(percent_decode(encode_utf8(input)));
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) {
    return std::nullopt;
  }
  for (const char ch : *ascii_domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) {
      return std::nullopt;
    }
  }
  if (ends_in_a_number(*ascii_domain)) {
    const auto address = parse_ipv4(*ascii_domain);
    if (!address) {
      return std::nullopt;
    }
    return ParsedHost{serialize_ipv4(*address), HostKind::ipv4};
  }
  return ParsedHost{std::move(*ascii_domain), HostKind::domain};
}

}  // namespace mirl::url::detail
