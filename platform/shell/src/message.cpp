/*
 * Turns the JSON text of a page message into a PageMessage and hands a command message to its
 * handler. Reading drives one Scanner over the text from left to right: member names and top-level
 * strings are decoded, other values are only checked for form, and the raw text of "args" is cut
 * out by position. The reading function and the invoking function do not call each other; the
 * caller reads first, chooses by the message type, and then passes the message on.
 */
#include "message.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "mirl/shell/error.hpp"
#include "mirl/text/text.hpp"

namespace mirl::shell::detail {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The size of the code point picks the sequence length, and each continuation byte carries six
// bits. U+20AC takes the three-byte branch and becomes E2 82 AC. Surrogates would be encoded here
// without complaint, so escape() has to reject or combine them first.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A strict JSON scanner over one text. Every step reports failure by returning false, with
// the reason kept; nothing recurses.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  const std::string& reason() const { return reason_; }
  std::size_t position() const { return pos_; }
  // A view into the scanned text, with quotes and escapes as written; it is valid only as long as
  // the caller's text is.
  std::string_view slice(std::size_t from) const { return text_.substr(from, pos_ - from); }

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool at_end() const { return pos_ >= text_.size(); }

  // Whitespace before `c` is skipped, whitespace after it is left for the next step.
  bool expect(char c) {
    skip_space();
    if (!at(c)) return fail(std::string("expected '") + c + "'");
    ++pos_;
    return true;
  }

  // The first reason is kept, so an outer step that fails as a consequence cannot hide the
  // original fault or its position. Returning false lets callers write `return fail(...)`.
  bool fail(std::string what) {
    if (reason_.empty()) reason_ = what + " at byte " + std::to_string(pos_);
    return false;
  }

  // A string; decoded into `out` when given.
  bool string(std::string* out) {
    skip_space();
    if (!at('"')) return fail("expected a string");
    ++pos_;
    while (true) {
      if (at_end()) return fail("unterminated string");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      // The cast matters where char is signed: bytes from 0x80 up would be negative there and
      // would be taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      // Steps over whole UTF-8 sequences, so a quote or backslash is only looked for at the start
      // of a character.
      const std::size_t n = mirl::text::utf8_sequence_length(text_.substr(pos_));
      if (n == 0) return fail("invalid UTF-8 in a string");
      if (out != nullptr) out->append(text_.substr(pos_, n));
      pos_ += n;
    }
  }

  // Any value, containers included, whose own level would be `depth` + 1.
  bool value(std::size_t depth) {
    std::vector<char> open;  // '{' or '['
    bool need_value = true;
    while (true) {
      skip_space();
      if (need_value) {
        if (at('{') || at('[')) {
          // Checked before the push. With `depth` 1 the outermost container of a member counts as
          // level 2, so 511 containers may be nested inside one member and the next one fails.
          if (depth + open.size() + 1 > kMaxMessageNesting) {
            return fail("nesting deeper than " + std::to_string(kMaxMessageNesting) + " levels");
          }
          const char kind = text_[pos_++];
          open.push_back(kind);
          skip_space();
          const char close = kind == '{' ? '}' : ']';
          // An empty container is accepted only here, right after its opening. After a comma a
          // value or member name is required, so `[1,]` and `{"a":1,}` are rejected.
          if (at(close)) {
            ++pos_;
            open.pop_back();
            need_value = false;
          } else if (kind == '{' && !member_name()) {
            return false;
          }
          continue;
        }
        if (!scalar()) return false;
        need_value = false;
        continue;
      }
      if (open.empty()) return true;
      const char close = open.back() == '{' ? '}' : ']';
      if (at(close)) {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (!at(',')) return fail(std::string("expected ',' or '") + close + "'");
      ++pos_;
      if (open.back() == '{' && !member_name()) return false;
      need_value = true;
    }
  }

 private:
  bool member_name() { return string(nullptr) && expect(':'); }

  bool scalar() {
    if (at('"')) return string(nullptr);
    if (at('-') || (!at_end() && is_digit(text_[pos_]))) return number();
    // Matches a prefix only; in `nullx` the leftover x is rejected by whichever step expects a
    // comma or closing bracket next.
    for (std::string_view literal : {"true", "false", "null"}) {
      if (text_.substr(pos_).starts_with(literal)) {
        pos_ += literal.size();
        return true;
      }
    }
    return fail("expected a value");
  }

  bool digits() {
    const std::size_t start = pos_;
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
    return pos_ > start || fail("expected a digit");
  }

  bool number() {
    if (at('-')) ++pos_;
    // A leading zero stands alone: `01` ends after the 0, and the 1 then fails as an unexpected
    // character in the caller.
    if (at('0')) {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (at('.')) {
      ++pos_;
      if (!digits()) return false;
    }
    if (at('e') || at('E')) {
      ++pos_;
      if (at('+') || at('-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  bool hex4(char32_t& unit) {
    if (text_.size() - pos_ < 4) return fail("short \\u escape");
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hex_value(text_[pos_ + static_cast<std::size_t>(i)]);
      if (v < 0) return fail("bad \\u escape");
      unit = (unit << 4) | static_cast<char32_t>(v);
    }
    pos_ += 4;
    return true;
  }

  // Entered with the position on the backslash. Decoding is checked in full even when `out` is
  // null, so skipped strings obey the same rules.
  bool escape(std::string* out) {
    ++pos_;  // the backslash
    if (at_end()) return fail("unterminated escape");
    const char c = text_[pos_++];
    char plain = 0;
    switch (c) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return fail("bad escape");
    }
    if (plain != 0) {
      if (out != nullptr) out->push_back(plain);
      return true;
    }
    char32_t unit = 0;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone low surrogate");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (!text_.substr(pos_).starts_with("\\u")) return fail("lone high surrogate");
      pos_ += 2;
      char32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone high surrogate");
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out != nullptr) append_utf8(*out, unit);
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string reason_;
};

}  // namespace

std::expected<PageMessage, UnreadableMessage> read_page_message(std::string_view text) {
  Scanner scan(text);
  PageMessage message;
  std::optional<std::string> type;
  std::optional<std::string> id;
  std::vector<std::string> seen;
  // Captures `id` by reference, so the error carries whatever id was read up to the fault; an id
  // that comes later in the text is lost.
  auto unreadable = [&](std::string reason) {
    return std::unexpected(UnreadableMessage{id, "invalid request: " + reason});
  };

  if (!scan.expect('{')) return unreadable(scan.reason());
  scan.skip_space();
  if (scan.at('}')) {
    (void)scan.expect('}');
  } else {
    while (true) {
      std::string name;
      if (!scan.string(&name) || !scan.expect(':')) return unreadable(scan.reason());
      if (std::ranges::find(seen, name) != seen.end())
        return unreadable("member \"" + name + "\" given twice");
      seen.push_back(name);
      scan.skip_space();
      const bool text_value = scan.at('"');
      std::string value;
      const std::size_t start = scan.position();
      // The message object itself is level 1, hence the argument.
      if (!(text_value ? scan.string(&value) : scan.value(1))) return unreadable(scan.reason());
      if (name == "type") {
        if (!text_value) return unreadable("the type is not a text");
        type = std::move(value);
      } else if (name == "id") {
        if (!text_value) return unreadable("the id is not a text");
        id = std::move(value);
      } else if (name == "command" && text_value) {
        message.command = std::move(value);
      } else if (name == "url" && text_value) {
        message.url = std::move(value);
      } else if (name == "args" && scan.slice(start) != "null") {
        message.args = std::string(scan.slice(start));
      }
      scan.skip_space();
      if (scan.at(',')) {
        scan.expect(',');
        continue;
      }
      if (!scan.expect('}')) return unreadable(scan.reason());
      break;
    }
  }
  scan.skip_space();
  if (!scan.at_end()) {
    (void)scan.fail("trailing characters");
    return unreadable(scan.reason());
  }
  // The id is tested first because without it no answer can be addressed; a missing type is
  // reported together with the id.
  if (!id) return unreadable("the message has no id");
  if (!type) return unreadable("the message has no type");
  message.id = std::move(*id);
  message.type = std::move(*type);
  return message;
}

void invoke_command(const CommandHandler& handler, App& app, PageMessage message,
                    CommandRequest::Responder reply) {
  if (!message.command) {
    reply({false, "invalid request: the command is not a text"});
    return;
  }
  // Copied because the text is needed again for the not-found answer after the request is built.
  const std::string command = *message.command;
  // The responder moves into the request, so from here on answers must go through `request`.
  CommandRequest request(std::move(message.id), command, std::move(message.args), std::move(reply));
  bool known = false;
  // An empty handler counts as one that knows no command.
  if (handler) known = handler(request, app);
  if (!known) request.error(command_not_found_text(command));
}

}  // namespace mirl::shell::detail
