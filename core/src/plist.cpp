#include "mirl/core/plist.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "file_io.hpp"
#include "mirl/text/text.hpp"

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
      if (text != nullptr && mirl::text::is_valid_utf8(std::string_view(text, length))) {
        out.insert_or_assign(key, std::string(text, length));
        continue;
      }
    }
    out.erase(key);
  }
  std::free(iter);
  return out;
}

// libplist 2.2 parses and frees nested containers recursively and overflows the stack on
// deep nesting, which a hostile bundle can hold. Lists nested deeper than this are refused
// before libplist sees them; real property lists nest a few levels.
constexpr std::size_t kMaxNesting = 512;

// Counts open elements lexically; anything that looks like an element counts, so the
// count can only be too high, never too low.
bool xml_nesting_ok(std::string_view xml) {
  std::size_t depth = 0;
  for (auto at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
    if (at + 1 >= xml.size()) break;
    const char next = xml[at + 1];
    if (next == '?' || next == '!') continue;
    const auto close = xml.find('>', at);
    if (close == std::string_view::npos) break;
    if (next == '/') {
      if (depth > 0) --depth;
    } else if (xml[close - 1] != '/' && ++depth > kMaxNesting) {
      return false;
    }
    at = close;
  }
  return true;
}

// Walks the object graph of a binary property list from its top object and checks that
// no path is longer than kMaxNesting, that no container holds itself and that no dictionary
// key holds a NUL character. False as well for a damaged trailer, offset table, container
// header or key.
class BinaryNesting {
 public:
  explicit BinaryNesting(std::string_view data) : data_(data) {}

  bool ok() {
    constexpr std::size_t kTrailer = 32;
    if (data_.size() < 8 + kTrailer) return false;
    body_ = data_.size() - kTrailer;
    offset_size_ = byte(body_ + 6);
    ref_size_ = byte(body_ + 7);
    const auto count = number(body_ + 8, 8);
    const auto top = number(body_ + 16, 8);
    table_ = number(body_ + 24, 8);
    if (offset_size_ == 0 || offset_size_ > 8 || ref_size_ == 0 || ref_size_ > 8) return false;
    if (count == 0 || top >= count || table_ > body_) return false;
    if (count > (body_ - table_) / offset_size_) return false;
    state_.assign(count, kUnseen);
    height_.assign(count, 0);
    return walk(top);
  }

 private:
  enum : std::uint8_t { kUnseen, kOpen, kDone };
  struct Frame {
    std::uint64_t object;
    std::uint64_t refs_at;
    std::uint64_t refs;
    std::uint64_t next;
  };

  std::uint8_t byte(std::uint64_t at) const { return static_cast<std::uint8_t>(data_[at]); }
  std::uint64_t number(std::uint64_t at, std::uint64_t size) const {
    std::uint64_t v = 0;
    for (std::uint64_t i = 0; i < size; ++i) v = (v << 8) | byte(at + i);
    return v;
  }

  // The count in an object's marker and where its content starts: the low four bits of the
  // marker, or the integer object after it when they are all set.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> sized(std::uint64_t at) const {
    std::uint64_t count = byte(at) & 0x0Fu;
    std::uint64_t content = at + 1;
    if (count == 0x0F) {
      if (content >= body_ || (byte(content) >> 4) != 0x1) return std::nullopt;
      const std::uint64_t size = std::uint64_t{1} << (byte(content) & 0x0Fu);
      if (size > 8 || content + 1 + size > body_) return std::nullopt;
      count = number(content + 1, size);
      content += 1 + size;
    }
    return std::pair{count, content};
  }

  // The frame of one object: where its references start and how many it holds.
  std::optional<Frame> open(std::uint64_t object) const {
    const std::uint64_t at = number(table_ + object * offset_size_, offset_size_);
    if (at < 8 || at >= body_) return std::nullopt;
    const unsigned kind = byte(at) >> 4;
    if (kind != 0xA && kind != 0xC && kind != 0xD) return Frame{object, 0, 0, 0};
    const auto size = sized(at);
    if (!size) return std::nullopt;
    const auto [count, refs_at] = *size;
    if (count > body_) return std::nullopt;
    const std::uint64_t refs = kind == 0xD ? 2 * count : count;
    if (refs > (body_ - refs_at) / ref_size_) return std::nullopt;
    if (kind == 0xD) {
      for (std::uint64_t i = 0; i < count; ++i) {
        if (!key_ok(number(refs_at + i * ref_size_, ref_size_))) return std::nullopt;
      }
    }
    return Frame{object, refs_at, refs, 0};
  }

  // libplist stops the whole process on a dictionary key holding a NUL character (an
  // assertion that its release build keeps), so such a key refuses the list. A key that is
  // no string, or lies outside the data, is damage that refuses it as well.
  bool key_ok(std::uint64_t object) const {
    if (object >= state_.size()) return false;
    const std::uint64_t at = number(table_ + object * offset_size_, offset_size_);
    if (at < 8 || at >= body_) return false;
    const unsigned kind = byte(at) >> 4;
    if (kind != 0x5 && kind != 0x6) return false;
    const auto size = sized(at);
    if (!size) return false;
    const auto [count, content] = *size;
    const std::uint64_t unit = kind == 0x6 ? 2 : 1;
    if (count > (body_ - content) / unit) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t from = content + i * unit;
      if (byte(from) == 0 && (unit == 1 || byte(from + 1) == 0)) return false;
    }
    return true;
  }

  bool walk(std::uint64_t top) {
    std::vector<Frame> stack;
    const auto push = [&](std::uint64_t object) {
      const auto frame = open(object);
      if (!frame || stack.size() >= kMaxNesting) return false;
      state_[object] = kOpen;
      stack.push_back(*frame);
      return true;
    };
    if (!push(top)) return false;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.refs) {
        state_[frame.object] = kDone;
        const std::uint64_t height = height_[frame.object];
        stack.pop_back();
        if (!stack.empty()) {
          auto& parent = height_[stack.back().object];
          parent = std::max(parent, height + 1);
        }
        continue;
      }
      const std::uint64_t child = number(frame.refs_at + frame.next * ref_size_, ref_size_);
      ++frame.next;
      if (child >= state_.size() || state_[child] == kOpen) return false;
      if (state_[child] == kDone) {
        if (stack.size() + height_[child] >= kMaxNesting) return false;
        auto& own = height_[frame.object];
        own = std::max(own, height_[child] + 1);
        continue;
      }
      if (!push(child)) return false;
    }
    return true;
  }

  std::string_view data_;
  std::uint64_t body_ = 0;
  std::uint64_t table_ = 0;
  std::uint64_t offset_size_ = 0;
  std::uint64_t ref_size_ = 0;
  std::vector<std::uint8_t> state_;
  std::vector<std::uint64_t> height_;
};

std::optional<PlistStrings> read_with_libplist(std::string_view bytes, bool binary) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  if (binary ? !BinaryNesting(bytes).ok() : !xml_nesting_ok(bytes)) return std::nullopt;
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
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '/' || c == ':' || c == '.' || c == '-';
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
    // A \U escape holding a high surrogate waits here for its low half (0: none). A plain
    // value rather than an optional: GCC 12 misreads the optional as maybe-uninitialised.
    char32_t high = 0;
    const auto flush_high = [&] {
      if (high != 0) append_utf8(out, 0xFFFD);
      high = 0;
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
        if (unit >= 0xDC00 && unit <= 0xDFFF && high != 0) {
          append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
          high = 0;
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
        case 'a':
          out += '\a';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'v':
          out += '\v';
          break;
        default:
          out += e;
          break;  // \" \' \\ and any other character stand for themselves
      }
    }
    return std::nullopt;
  }

  static constexpr std::size_t kMaxDepth = kMaxNesting;
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
};

std::optional<PlistStrings> read_text_form(std::string_view text) {
  if (!mirl::text::is_valid_utf8(text)) return std::nullopt;
  auto dict = TextReader(text).top_level();
  if (!dict) return std::nullopt;
  std::erase_if(*dict, [](const auto& member) { return !mirl::text::is_valid_utf8(member.second); });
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
  const auto data = detail::read_regular_file(file, detail::kBundleFileLimit);
  if (!data) return std::nullopt;
  return plist_strings(*data);
}

}  // namespace mirl::core
