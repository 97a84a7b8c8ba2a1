#include "mirl/core/plist.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <variant>

#include "file_io.hpp"
#include "mirl/core/text.hpp"

namespace mirl::core {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// --- XML and binary forms (libplist) ---

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

std::optional<PlistStrings> strings_of(plist_t dict) {
  if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT) return std::nullopt;
  PlistStrings out;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(dict, &iter);
  if (iter == nullptr) return std::nullopt;
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, iter, &key, &value);
    if (key == nullptr) break;
    const std::unique_ptr<char, decltype(&std::free)> key_owner(key, &std::free);
    if (value != nullptr && plist_get_node_type(value) == PLIST_STRING) {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(value, &length);
      if (text != nullptr && is_valid_utf8(std::string_view(text, length))) {
        out.insert_or_assign(key, std::string(text, length));
        continue;
      }
    }
    out.erase(key);
  }
  std::free(iter);
  return out;
}

std::optional<PlistStrings> read_with_libplist(std::string_view bytes, bool binary) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  const auto length = static_cast<std::uint32_t>(bytes.size());
  if (binary) {
    plist_from_bin(bytes.data(), length, &root);
  } else {
    plist_from_xml(bytes.data(), length, &root);
  }
  const PlistPtr owner(root);
  return strings_of(root);
}

// --- Text (OpenStep) form ---

// The text form's values: strings, data, arrays and dictionaries. Only the top-level
// dictionary's strings matter, so nested values are checked and dropped.
struct Other {};
using TextValue = std::variant<std::string, Other, PlistStrings>;

class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  std::optional<PlistStrings> top_level() {
    // A value alone: a dictionary in braces (or any other value, which is no dictionary).
    if (auto value = read_value(); value && at_end()) {
      if (auto* dict = std::get_if<PlistStrings>(&*value)) return std::move(*dict);
      return std::nullopt;
    }
    // Otherwise the members of a dictionary without braces ("strings file" layout).
    pos_ = 0;
    PlistStrings dict;
    if (!read_members(dict, /*closing=*/std::nullopt)) return std::nullopt;
    return dict;
  }

 private:
  static bool is_unquoted(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || c == '/' || c == ':' || c == '.' || c == '-';
  }
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool at_end() {
    skip_blanks();
    return pos_ >= text_.size();
  }

  // Skips blanks and comments; false on an unterminated block comment.
  bool skip_blanks() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        ++pos_;
      } else if (text_.substr(pos_).starts_with("//")) {
        const auto end = text_.find_first_of("\r\n", pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end;
      } else if (text_.substr(pos_).starts_with("/*")) {
        const auto end = text_.find("*/", pos_ + 2);
        // An unterminated comment leaves the reader on it, so nothing after it reads.
        if (end == std::string_view::npos) return false;
        pos_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  std::optional<char> peek() {
    if (!skip_blanks() || pos_ >= text_.size()) return std::nullopt;
    return text_[pos_];
  }

  std::optional<TextValue> read_value() {
    if (++depth_ > kMaxDepth) return std::nullopt;
    std::optional<TextValue> value;
    const auto c = peek();
    if (!c) {
      // nothing left to read
    } else if (*c == '{') {
      ++pos_;
      PlistStrings dict;
      if (read_members(dict, '}')) value = std::move(dict);
    } else if (*c == '(') {
      ++pos_;
      if (read_array()) value = Other{};
    } else if (*c == '<') {
      ++pos_;
      if (read_data()) value = Other{};
    } else if (auto s = read_string()) {
      value = std::move(*s);
    }
    --depth_;
    return value;
  }

  // Members "key = value;" up to the closing brace, or up to the end when none.
  bool read_members(PlistStrings& dict, std::optional<char> closing) {
    for (;;) {
      const auto c = peek();
      if (!c) return !closing && pos_ >= text_.size();
      if (closing && *c == *closing) {
        ++pos_;
        return true;
      }
      auto key = read_string();
      if (!key) return false;
      const auto sep = peek();
      if (!sep) return false;
      std::optional<TextValue> value;
      if (*sep == ';') {
        // "key;" is short for "key = key;".
        value = *key;
      } else if (*sep == '=') {
        ++pos_;
        value = read_value();
        if (!value || peek() != ';') return false;
      } else {
        return false;
      }
      ++pos_;  // the ';'
      if (auto* s = std::get_if<std::string>(&*value)) {
        dict.insert_or_assign(std::move(*key), std::move(*s));
      } else {
        dict.erase(*key);
      }
    }
  }

  bool read_array() {
    if (peek() == ')') {
      ++pos_;
      return true;
    }
    for (;;) {
      if (!read_value()) return false;
      const auto c = peek();
      if (c == ')') {
        ++pos_;
        return true;
      }
      if (c != ',') return false;
      ++pos_;
      if (peek() == ')') {
        ++pos_;
        return true;
      }
    }
  }

  bool read_data() {
    bool half = false;
    for (;;) {
      const auto c = peek();
      if (!c) return false;
      ++pos_;
      if (*c == '>') return !half;
      if (hex_value(*c) < 0) return false;
      half = !half;
    }
  }

  std::optional<std::string> read_string() {
    const auto c = peek();
    if (!c) return std::nullopt;
    if (*c == '"' || *c == '\'') {
      ++pos_;
      return read_quoted(*c);
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_unquoted(text_[pos_])) ++pos_;
    if (pos_ == start) return std::nullopt;
    return std::string(text_.substr(start, pos_ - start));
  }

  static void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // The body of a quoted string after its opening quote, escapes resolved.
  std::optional<std::string> read_quoted(char quote) {
    std::string out;
    // A \U escape holding a high surrogate waits here for its low half.
    std::optional<char32_t> high;
    const auto flush_high = [&] {
      if (high) append_utf8(out, 0xFFFD);
      high.reset();
    };
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == quote) {
        flush_high();
        return out;
      }
      if (c != '\\') {
        flush_high();
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      const char e = text_[pos_++];
      if (e == 'U') {
        char32_t unit = 0;
        for (int i = 0; i < 4 && pos_ < text_.size() && hex_value(text_[pos_]) >= 0; ++i) {
          unit = unit * 16 + static_cast<char32_t>(hex_value(text_[pos_++]));
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF && high) {
          append_utf8(out, 0x10000 + ((*high - 0xD800) << 10) + (unit - 0xDC00));
          high.reset();
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
          flush_high();
          high = unit;
        } else {
          flush_high();
          append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
        }
        continue;
      }
      flush_high();
      if (e >= '0' && e <= '7') {
        unsigned value = static_cast<unsigned>(e - '0');
        for (int i = 0; i < 2 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '7';
             ++i) {
          value = value * 8 + static_cast<unsigned>(text_[pos_++] - '0');
        }
        // Octal escapes name bytes of the old NeXTSTEP character set; its upper half has
        // no mapping here.
        append_utf8(out, value < 0x80 ? value : 0xFFFD);
        continue;
      }
      switch (e) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        default: out += e; break;  // \" \' \\ and any other character stand for themselves
      }
    }
    return std::nullopt;
  }

  static constexpr int kMaxDepth = 512;
  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

std::optional<PlistStrings> read_text_form(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto dict = TextReader(text).top_level();
  if (!dict) return std::nullopt;
  std::erase_if(*dict, [](const auto& member) { return !is_valid_utf8(member.second); });
  return dict;
}

}  // namespace

std::optional<PlistStrings> plist_strings(std::string_view bytes) {
  if (bytes.starts_with("bplist")) return read_with_libplist(bytes, true);
  if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  const auto first = bytes.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && bytes[first] == '<') {
    return read_with_libplist(bytes.substr(first), false);
  }
  return read_text_form(bytes);
}

std::optional<PlistStrings> read_plist_strings(const std::filesystem::path& file) {
  const auto data = detail::read_whole_file(file);
  if (!data) return std::nullopt;
  return plist_strings(*data);
}

}  // namespace mirl::core
