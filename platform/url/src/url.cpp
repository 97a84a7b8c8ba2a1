// The basic URL parser as a state machine over code points, and the serializers.

#include "mirl/url/url.hpp"

#include <cstddef>
#include <utility>

#include "detail.hpp"

namespace mirl::url {

namespace {

using detail::EncodeSet;

// Turns text into a Url and a Url back into text. The input is decoded and trimmed, then one loop
// reads it a code point at a time while a state decides which part of the Url the code point
// belongs to; a relative input takes its missing parts from the base. A state that meets a code
// point meant for its successor steps the position back so that it is read again. The end of input
// reaches the states as kEof, a value no code point has, so the last part is closed by the same
// branches as a delimiter. Parts are stored already escaped, so the serializers only join them.
constexpr char32_t kEof = 0xFFFFFFFF;

// The comparison is exact, so the scheme must already be lower case, which the scheme state sees
// to. A special scheme makes a backslash count as a slash, requires a host (except for file) and
// sends the host through domain and IPv4 parsing instead of the opaque form.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// The port state drops a port equal to this value, so ":80" on http and no port at all give the
// same Url. Schemes without a default, file among them, give nullopt, which never equals a parsed
// port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") {
    return 80;
  }
  if (scheme == "https" || scheme == "wss") {
    return 443;
  }
  if (scheme == "ftp") {
    return 21;
  }
  return std::nullopt;
}

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// Looks at the unread input rather than at a finished segment, so it also checks what follows the
// two code points: "C|/x" and "C|" match, while "C|x" is an ordinary segment name.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  return s.size() >= 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|') &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) !=
        ascii_lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

// An escaped dot counts as a dot in either case, so ".%2E" climbs a level just as ".." does.
// Segments are compared in the stored form, before any decoding.
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// Removes the last segment, but a file path that consists only of a normalized drive letter stays,
// so ".." cannot climb above "C:". On an empty path it does nothing, which lets extra ".."
// segments at the root be ignored.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) {
    url.path.pop_back();
  }
}

// The scheme, authority, host, port and file_host states share one buffer, and each must leave it
// empty when it hands over, since the next one appends without clearing.
enum class State : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Leading and trailing C0 controls and spaces go, and so do tabs and new lines anywhere.
std::u32string preprocess(std::string_view raw) {
  const std::u32string decoded = detail::decode_utf8(raw);
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && decoded[begin] <= 0x20) {
    ++begin;
  }
  while (end > begin && decoded[end - 1] <= 0x20) {
    --end;
  }
  // Tabs and new lines are dropped before the state machine runs, so its one-code-point lookahead
  // for "//" never has to skip them.
  std::u32string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = decoded[i];
    if (c != '\t' && c != '\n' && c != '\r') {
      out += c;
    }
  }
  return out;
}

void copy_authority(Url& url, const Url& base) {
  url.username = base.username;
  url.password = base.password;
  url.host = base.host;
  url.host_kind = base.host_kind;
  url.port = base.port;
}

// "?" opens the query and "#" the fragment; false for any other code point.
bool open_query_or_fragment(Url& url, char32_t c, State& state) {
  if (c == '?') {
    url.query.emplace();
    state = State::query;
    return true;
  }
  if (c == '#') {
    url.fragment.emplace();
    state = State::fragment;
    return true;
  }
  return false;
}

bool set_host(Url& url, std::u32string_view buffer, bool special) {
  auto host = detail::parse_host(buffer, !special);
  if (!host) {
    return false;
  }
  url.host = std::move(host->serialized);
  url.host_kind = host->kind;
  return true;
}

ParseResult basic_parse(std::string_view raw, const Url* base) {
  const std::u32string input = preprocess(raw);
  const auto n = static_cast<std::ptrdiff_t>(input.size());

  Url url;
  State state = State::scheme_start;
  std::u32string buffer;
  std::string path_buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  // Signed, because a state may step back to -1 when it wants the first code point read again; the
  // increment at the bottom of the loop then brings it to 0.
  std::ptrdiff_t p = 0;
  auto code_at = [&input, n](std::ptrdiff_t i) -> char32_t {
    return i >= 0 && i < n ? input[static_cast<std::size_t>(i)] : kEof;
  };

  while (true) {
    const char32_t c = code_at(p);
    // Worked out anew on each turn because the scheme changes during the parse. It reflects the
    // scheme as it was before the current state ran.
    const bool special = is_special_scheme(url.scheme);
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer += ascii_lower(c);
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(c);
        } else if (c == ':') {
          url.scheme = detail::encode_utf8(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            // No slashes are required after "file:", and the base, if it is a file URL too, is
            // consulted in the file state.
            state = State::file;
          } else if (is_special_scheme(url.scheme) && base != nullptr &&
                     base->scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (is_special_scheme(url.scheme)) {
            state = State::special_authority_slashes;
          } else if (code_at(p + 1) == '/') {
            state = State::path_or_authority;
            ++p;
          } else {
            // An opaque path is held as exactly one element, and both the opaque_path state and
            // pathname() index path[0] on that basis.
            url.path.assign(1, std::string());
            url.opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          buffer.clear();
          state = State::no_scheme;
          // What looked like a scheme had no colon after it, so the whole input is read again as a
          // relative reference: "abc/d" fails at "/" and restarts from "a".
          p = -1;
        }
        break;

      case State::no_scheme:
        if (base == nullptr) {
          return ParseError::relative_without_base;
        }
        // Against an opaque base only a fragment can be resolved. Even an empty input is refused,
        // as kEof is not "#".
        if (base->opaque_path && c != '#') {
          return ParseError::relative_on_opaque_base;
        }
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.path = base->path;
          url.opaque_path = true;
          url.query = base->query;
          url.fragment = std::string();
          state = State::fragment;
        } else if (base->scheme != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && code_at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          // With a base of the same special scheme, a missing "//" means a relative reference:
          // "http:a" against a base path /x/y gives /x/a.
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      // Reached only with a base: no_scheme has returned without one, and
      // special_relative_or_authority is chosen only when one exists. That is why base is
      // dereferenced here unchecked.
      case State::relative:
        url.scheme = base->scheme;
        // Coming from no_scheme the scheme was still empty when special was computed, so it has to
        // be tested again after the assignment above.
        if (c == '/' || (is_special_scheme(url.scheme) && c == '\\')) {
          state = State::relative_slash;
        } else {
          copy_authority(url, *base);
          url.path = base->path;
          url.query = base->query;
          // An empty input keeps the base's path and query, "#" keeps both and adds a fragment,
          // and "?" keeps the path alone. Anything else replaces the last segment: "b" against
          // /x/y leaves x, and the path state then adds b.
          if (!open_query_or_fragment(url, c, state) && c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          copy_authority(url, *base);
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && code_at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          // Missing slashes are tolerated for special schemes, so "http:h" without a matching base
          // still has h as its host.
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          if (at_sign_seen) {
            // Only the last "@" ends the credentials. An earlier one turns out to be part of them,
            // so it is put back in escaped form in front of the text read since.
            buffer.insert(0, U"%40");
          }
          at_sign_seen = true;
          for (const char32_t code_point : buffer) {
            // The first colon separates username from password and is not stored; later colons go
            // into the password. The flag outlives this loop, so text after a further "@" still
            // goes to the password.
            if (code_point == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            detail::append_percent_encoded(password_token_seen ? url.password : url.username,
                                           code_point, EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // Credentials must be followed by a host, whatever the scheme.
          if (at_sign_seen && buffer.empty()) {
            return ParseError::empty_host;
          }
          // The text since the last "@" is the host and port, so go back to its start and let the
          // host state read it. With "//ab/" where a is at 7, the slash is at 9 and the buffer
          // holds 2, so the position becomes 6 and the loop's increment makes it 7.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += c;
        }
        break;

      case State::host:
        // Colons between brackets belong to an IPv6 literal, so "[::1]:8" starts its port only at
        // the last colon.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) {
            return ParseError::empty_host;
          }
          if (!set_host(url, buffer, special)) {
            return ParseError::invalid_host;
          }
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          // A non-special URL may have an empty host, which set_host() stores as present but
          // empty; href() then still writes "//".
          if (special && buffer.empty()) {
            return ParseError::empty_host;
          }
          if (!set_host(url, buffer, special)) {
            return ParseError::invalid_host;
          }
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') {
            inside_brackets = true;
          } else if (c == ']') {
            inside_brackets = false;
          }
          buffer += c;
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer += c;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // A colon with no digits after it is accepted and leaves the port unset.
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char32_t digit : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              // Checking after every digit keeps the sum from overflowing, however long the digit
              // string: it never exceeds 65535 * 10 + 9.
              if (port > 65535) {
                return ParseError::invalid_port;
              }
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url.scheme) == value) {
              url.port.reset();
            } else {
              url.port = value;
            }
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return ParseError::invalid_port;
        }
        break;

      case State::file:
        url.scheme = "file";
        url.host = std::string();
        url.host_kind = HostKind::empty;
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.host_kind = base->host_kind;
          url.path = base->path;
          url.query = base->query;
          // Resolves against the base as the relative state does, but a reference that begins with
          // a drive letter, such as "C|/x", discards the base path entirely instead of just its
          // last segment.
          if (!open_query_or_fragment(url, c, state) && c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(
                    std::u32string_view(input).substr(static_cast<std::size_t>(p)))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            url.host_kind = base->host_kind;
            // A path starting with one slash stays on the base's drive: "/x" against /C:/a gives
            // /C:/x. A drive letter in the input takes precedence. The position is at most the
            // input length here, so substr() cannot throw.
            if (!starts_with_windows_drive_letter(
                    std::u32string_view(input).substr(static_cast<std::size_t>(p))) &&
                !base->path.empty() && is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (buffer.size() == 2 && is_alpha(buffer[0]) && (buffer[1] == ':' || buffer[1] == '|')) {
            // "file://C:/x": the drive letter belongs to the path, not the host.
            path_buffer = detail::encode_utf8(buffer);
            buffer.clear();
            state = State::path;
          } else if (buffer.empty()) {
            url.host = std::string();
            url.host_kind = HostKind::empty;
            state = State::path_start;
          } else {
            if (!set_host(url, buffer, true)) {
              return ParseError::invalid_host;
            }
            // Tested after host parsing, so any spelling that parses to "localhost" is covered and
            // is stored like the empty host.
            if (url.host == "localhost") {
              url.host = std::string();
              url.host_kind = HostKind::empty;
            }
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += c;
        }
        break;

      case State::path_start:
        // A special URL gets a path even at the end of input: the path state then adds one empty
        // segment, which is written as "/". A non-special URL with nothing after its host keeps an
        // empty path.
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') {
            --p;
          }
        } else if (!open_query_or_fragment(url, c, state) && c != kEof) {
          state = State::path;
          if (c != '/') {
            --p;
          }
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot_segment(path_buffer)) {
            shorten_path(url);
            // A dot segment that ends the path leaves an empty segment behind to keep the trailing
            // slash: /a/b/.. pops b, adds an empty segment and reads /a/. When a slash follows,
            // the next segment supplies the rest.
            if (!slash) {
              url.path.emplace_back();
            }
          } else if (is_single_dot_segment(path_buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot_segment(path_buffer)) {
            // Only the first segment of a file path can be a drive letter. Writing "C|" as "C:" is
            // what lets shorten_path() recognize it later.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(path_buffer)) {
              path_buffer[1] = ':';
            }
            url.path.push_back(std::move(path_buffer));
          }
          // The buffer has to be cleared in every case: dot segments were never moved out, and a
          // moved-from string has no guaranteed content.
          path_buffer.clear();
          open_query_or_fragment(url, c, state);
        } else {
          detail::append_percent_encoded(path_buffer, c, EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (open_query_or_fragment(url, c, state)) {
          break;
        }
        if (c == ' ') {
          // Only the space directly before "?" or "#" is escaped, so two spaces there become "
          // %20". Left bare, it would end the path once the query and fragment were removed, and
          // preprocess() would trim it on the next parse.
          const char32_t next = code_at(p + 1);
          url.path[0] += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != kEof) {
          detail::append_percent_encoded(url.path[0], c, EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == '#') {
          url.fragment = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          detail::append_percent_encoded(*url.query, c,
                                         special ? EncodeSet::special_query : EncodeSet::query);
        }
        break;

      case State::fragment:
        if (c != kEof) {
          detail::append_percent_encoded(*url.fragment, c, EncodeSet::fragment);
        }
        break;
    }
    // Tested after the state has run, so each parse handles kEof at least once. A state that
    // stepped back at the end stays below n and the next state gets kEof too, which is how a bare
    // host passes through authority, host, path_start and path.
    if (p >= n) {
      break;
    }
    ++p;
  }
  return url;
}

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::hostname() const { return host.value_or(std::string()); }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::host_and_port() const {
  if (!host) {
    return {};
  }
  return port ? *host + ":" + std::to_string(*port) : *host;
}

std::string Url::pathname() const {
  if (opaque_path) {
    return path.empty() ? std::string() : path[0];
  }
  std::string out;
  for (const std::string& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

// Empty and absent queries look the same here, while href() still writes the bare "?"; hash()
// treats the fragment likewise.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

std::string Url::href() const {
  std::string out = scheme + ":";
  // A present but empty host also writes "//", which gives file URLs their three slashes.
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += host_and_port();
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without it "web+x:/.//p" would read back with "p" as its host.
    out += "/.";
  }
  out += pathname();
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    // A blob URL takes the origin of the URL held in its path. Only http and https are accepted
    // inside, so the recursion stops after one level and a blob within a blob gives "null".
    const auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) {
      return inner->origin();
    }
    return "null";
  }
  if (is_special() && scheme != "file") {
    return scheme + "://" + host_and_port();
  }
  return "null";
}

std::string_view message(ParseError error) {
  switch (error) {
    case ParseError::relative_without_base:
      return "relative URL without a base";
    case ParseError::relative_on_opaque_base:
      return "relative URL with a base that cannot be a base";
    case ParseError::empty_host:
      return "empty host";
    case ParseError::invalid_host:
      return "invalid host";
    case ParseError::invalid_port:
      return "invalid port number";
  }
  return "invalid URL";
}

// Keeps the ParseError for callers that want to report it through message(); the parse() overloads
// reduce any failure to nullopt.
ParseResult parse_absolute(std::string_view input) {
  return basic_parse(input, nullptr);
}

std::optional<Url> parse(std::string_view input) {
  auto url = basic_parse(input, nullptr);
  return url ? std::optional<Url>(*std::move(url)) : std::nullopt;
}

// The base is read only during the call and the parts taken from it are copied, so the result does
// not depend on its lifetime.
std::optional<Url> parse(std::string_view input, const Url& base) {
  auto url = basic_parse(input, &base);
  return url ? std::optional<Url>(*std::move(url)) : std::nullopt;
}

}  // namespace mirl::url
