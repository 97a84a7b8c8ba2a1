/*
 * Writes text as JSON string literals that can stand inside a script, and checks whether a text is
 * valid JSON. The writer consumes one UTF-8 sequence per round and escapes by its length and
 * value.
 */
#include "text.hpp"

#include <nlohmann/json.hpp>

#include "mirl/text/text.hpp"

namespace mirl::shell::detail {

std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const std::size_t n = mirl::text::utf8_sequence_length(text);
    // Drops a single byte and tries again, so valid text after a bad byte survives; two stray
    // bytes give two replacements.
    if (n == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    const std::string_view ch = text.substr(0, n);
    text.remove_prefix(n);
    if (n == 3 && ch == "\u2028") {
      out += "\\u2028";
    } else if (n == 3 && ch == "\u2029") {
      out += "\\u2029";
    } else if (n > 1) {
      out += ch;
    } else {
      // Unsigned, so the shifts below give valid indexes into kHex.
      const auto c = static_cast<unsigned char>(ch[0]);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&':
        case '\'':
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
    }
  }
  out.push_back('"');
  return out;
}

// accept() reports bad input as false instead of throwing.
bool valid_json(std::string_view text) { return nlohmann::json::accept(text); }

}  // namespace mirl::shell::detail
