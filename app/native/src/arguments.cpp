/*
 * Reads the JSON arguments of one command and hands them out as typed values or as an error text.
 * DocumentBuilder turns the parser's events into a document plus a list of the keys repeated in
 * its outer objects. Arguments keeps that result, a parse failure included, and its typed readers
 * go through member, which reports the failure for whichever key is asked for. Nested objects go
 * through record_at, which pairs a value with its repeated keys, and Record::read, which checks it
 * against a field list. RecordValues then gives the values by their position in that list.
 */
#include "mirl/app/arguments.hpp"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "mirl/shell/error.hpp"

namespace mirl::app {
namespace {

// Escapes a key for use as one step of a JSON pointer, so that a "/" inside a key is not taken for
// a level. Each character is handled once, so an added "~" is not escaped again: "a/b~c" becomes
// "a~1b~0c".
std::string pointer_token(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Builds the document from the reader's events, noting the keys each object of the record
// levels repeats. The stock DOM builder would keep the last value of a repeated key without a
// trace. Nesting is bounded before each deeper level, and pointers are kept only for the
// record levels, so memory stays proportional to the text and no later walk of the document
// (writing it out, freeing it) can run out of stack.
class DocumentBuilder final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) override { return start(Json::object()); }
  bool key(string_t& key) override {
    Frame& frame = stack_.back();
    // The bound matches start: the frames counted here are the ones that were pushed with a
    // pointer. Deeper objects have none and would all be noted under the same empty one.
    if (stack_.size() <= kRecordLevels && !frame.seen.insert(key).second) {
      auto& keys = repeated_[frame.pointer];
      // A key seen three times is still listed once.
      if (std::ranges::find(keys, key) == keys.end()) keys.push_back(key);
    }
    // Moved last, because the lines above still read the key. It stays in the frame until its
    // value arrives, when put and child_pointer use it.
    frame.key = std::move(key);
    return true;
  }
  bool end_object() override { return finish(); }
  bool start_array(std::size_t) override { return start(Json::array()); }
  bool end_array() override { return finish(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // The first failure is kept, and returning false stops the parser.
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  // An error wins over whatever part of the document was built before it.
  Read<JsonDocument> result() && {
    if (!error_.empty()) return std::unexpected(std::move(error_));
    return JsonDocument{std::move(root_), std::move(repeated_)};
  }

 private:
  struct Frame {
    Json value;
    std::string pointer;
    std::string key;
    std::unordered_set<std::string> seen;
  };

  // A value starting at a pointer replaces the one a repeated key put there before: what was
  // noted inside that earlier value no longer applies.
  bool start(Json value) {
    // Checked before the push, so at most kMaxJsonNesting containers are open at once. The parser
    // reports nothing itself when a handler returns false, so the text has to be set here.
    if (stack_.size() >= kMaxJsonNesting) {
      error_ = "nesting deeper than " + std::to_string(kMaxJsonNesting) + " levels";
      return false;
    }
    if (stack_.size() >= kRecordLevels) {
      stack_.push_back(Frame{std::move(value), {}, {}, {}});
      return true;
    }
    std::string pointer = child_pointer();
    repeated_.erase(pointer);
    // The trailing "/" limits the removal to what lies inside: for "/a" it drops "/a/0" but leaves
    // "/ab". The map is sorted, so these entries are adjacent and the loop can stop at the first
    // one that differs.
    const std::string inside = pointer + "/";
    for (auto it = repeated_.lower_bound(inside); it != repeated_.end() && it->first.starts_with(inside);) {
      it = repeated_.erase(it);
    }
    stack_.push_back(Frame{std::move(value), std::move(pointer), {}, {}});
    return true;
  }

  std::string child_pointer() const {
    if (stack_.empty()) return {};
    const Frame& parent = stack_.back();
    // The element is not in the array yet, so the current size is its index: with two elements
    // present, the next one is at ".../2".
    if (parent.value.is_array()) return parent.pointer + "/" + std::to_string(parent.value.size());
    return parent.pointer + "/" + pointer_token(parent.key);
  }

  bool put(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
    } else if (Frame& parent = stack_.back(); parent.value.is_array()) {
      parent.value.push_back(std::move(value));
    } else {
      // A repeated key keeps its first position and takes the later value.
      parent.value[parent.key] = std::move(value);
    }
    return true;
  }

  // Closes the innermost container. The frame has to go before put runs, since put attaches the
  // value to the frame then on top, or makes it the root when none is left.
  bool finish() {
    Json done = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(done));
  }

  // A deque: frames never move, so the values being built are never copied.
  std::deque<Frame> stack_;
  Json root_;
  // Object pointer to the keys repeated in that object, with "" for the root. It must stay an
  // ordered map for the prefix removal in start.
  std::map<std::string, std::vector<std::string>, std::less<>> repeated_;
  std::string error_;
};

std::string_view expected_of(FieldType type) {
  switch (type) {
    case FieldType::Text:
      return "a string";
    case FieldType::Boolean:
      return "a boolean";
    case FieldType::Unsigned64:
      return "u64";
  }
  return "a value";
}

// Whether `value` has the type, or the reader's description of why not.
std::optional<std::string> check_type(const Json& value, FieldType type) {
  switch (type) {
    case FieldType::Text:
      if (value.is_string()) return std::nullopt;
      break;
    case FieldType::Boolean:
      if (value.is_boolean()) return std::nullopt;
      break;
    case FieldType::Unsigned64:
      // The parser stores integers without a minus sign as unsigned. One too large for 64 bits
      // arrives as a floating point number and is refused below as a wrong type, as 5.0 is.
      if (value.is_number_unsigned()) return std::nullopt;
      // "-0" reads as a signed zero, which is in range; other signed numbers are negative.
      if (value.is_number_integer() && value.get<std::int64_t>() == 0) return std::nullopt;
      if (value.is_number_integer()) {
        // Only negative numbers get here, so -5 gives "invalid value: integer `-5`, expected u64".
        return "invalid value: integer `" + value.dump() + "`, expected u64";
      }
      break;
  }
  return Arguments::type_error(value, expected_of(type));
}

}  // namespace

// The whole text must be a single JSON value: trailing text and comments are errors.
Read<JsonDocument> JsonDocument::parse(std::string_view text) {
  DocumentBuilder builder;
  // The builder records the failure; the boolean answer says the same.
  (void)Json::sax_parse(text, &builder, Json::input_format_t::json, true, false);
  return std::move(builder).result();
}

// For required fields only: read guarantees that their pointer is set and their type checked,
// whereas an absent optional field has a null pointer here. The index is the field's position in
// the list given to read.
std::string RecordValues::text(std::size_t field) const { return values_.at(field)->get<std::string>(); }

std::optional<std::string> RecordValues::optional_text(std::size_t field) const {
  const Json* value = values_.at(field);
  if (value == nullptr) return std::nullopt;
  return value->get<std::string>();
}

bool RecordValues::boolean(std::size_t field) const { return values_.at(field)->get<bool>(); }

std::uint64_t RecordValues::unsigned64(std::size_t field) const {
  return values_.at(field)->get<std::uint64_t>();
}

// Checks in a fixed order: object, repeated fields, types, then missing fields; the first problem
// found is the answer. Keys outside the field list are ignored, even when repeated. The result
// points at the members instead of copying them, so the JSON must outlive it.
Read<RecordValues> Record::read(std::span<const Field> fields) const {
  if (!value_.is_object()) return std::unexpected(Arguments::type_error(value_, "a map"));
  if (repeated_keys_ != nullptr) {
    for (const std::string& key : *repeated_keys_) {
      if (std::ranges::any_of(fields, [&key](const Field& field) { return field.key == key; })) {
        return std::unexpected("duplicate field `" + key + "`");
      }
    }
  }
  std::vector<const Json*> values(fields.size(), nullptr);
  for (auto it = value_.begin(); it != value_.end(); ++it) {
    const std::string& key = it.key();
    const Json& member = *it;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      // Null in an optional field counts as absent. In a required field it goes on to check_type
      // and fails as a wrong type.
      if (member.is_null() && !fields[i].required) break;
      if (auto wrong = check_type(member, fields[i].type)) {
        return std::unexpected("field `" + key + "`: " + *wrong);
      }
      values[i] = &member;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && values[i] == nullptr) {
      return std::unexpected("missing field `" + std::string(fields[i].key) + "`");
    }
  }
  return RecordValues(std::move(values));
}

Arguments::Arguments(std::string command, std::string_view json_text)
    : command_(std::move(command)), document_(JsonDocument::parse(json_text)) {}

std::string Arguments::type_error(const Json& given, std::string_view expected) {
  std::string what;
  switch (given.type()) {
    case Json::value_t::null:
      what = "null";
      break;
    case Json::value_t::boolean:
      what = "boolean `" + given.dump() + "`";
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      what = "integer `" + given.dump() + "`";
      break;
    case Json::value_t::number_float:
      what = "floating point `" + given.dump() + "`";
      break;
    case Json::value_t::string:
      // With the replace handler, bytes that are not UTF-8 are substituted; the default handler
      // would throw while the error text is being made.
      what = "string " + given.dump(-1, ' ', false, Json::error_handler_t::replace);
      break;
    case Json::value_t::array:
      what = "sequence";
      break;
    case Json::value_t::object:
      what = "map";
      break;
    default:
      what = "value";
      break;
  }
  return "invalid type: " + what + ", expected " + std::string(expected);
}

std::string Arguments::error(std::string_view key, std::string_view detail) const {
  return shell::argument_error_text(command_, key, detail);
}

// Must give the same form as child_pointer does for a member of the root, or record_at would not
// find the repeated keys.
std::string Arguments::key_pointer(std::string_view key) { return "/" + pointer_token(key); }

// Gives a pointer into the stored document. A key repeated at the top level is not refused here,
// unlike in Record::read: the later value is used. An absent key is an error with an empty detail.
Read<const Json*> Arguments::member(std::string_view key) const {
  if (!document_) return std::unexpected(error(key, document_.error()));
  const Json& root = document_->root;
  if (!root.is_object()) return std::unexpected(error(key, type_error(root, "a map")));
  auto it = root.find(key);
  if (it == root.end()) return std::unexpected(error(key, ""));
  return &*it;
}

// Call only after the document has parsed, for instance once member has succeeded, since it is
// used unchecked. The record keeps a pointer to the list of repeated keys, so it must not outlive
// these arguments.
Record Arguments::record_at(const std::string& pointer, const Json& value) const {
  const auto& repeated = document_->repeated_keys;
  auto it = repeated.find(pointer);
  return Record(value, it == repeated.end() ? nullptr : &it->second);
}

Read<std::string> Arguments::text(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (auto wrong = check_type(**value, FieldType::Text)) return std::unexpected(error(key, *wrong));
  return (*value)->get<std::string>();
}

Read<std::optional<std::string>> Arguments::optional_text(std::string_view key) const {
  // Absence is settled first because member would make it an error. A text that did not parse, or
  // a root that is not an object, still goes on to member and fails there.
  if (document_ && document_->root.is_object() && !document_->root.contains(key)) {
    return std::optional<std::string>();
  }
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if ((*value)->is_null()) return std::optional<std::string>();
  if (auto wrong = check_type(**value, FieldType::Text)) return std::unexpected(error(key, *wrong));
  return (*value)->get<std::string>();
}

Read<bool> Arguments::boolean(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (auto wrong = check_type(**value, FieldType::Boolean)) {
    return std::unexpected(error(key, *wrong));
  }
  return (*value)->get<bool>();
}

Read<std::uint64_t> Arguments::unsigned64(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (auto wrong = check_type(**value, FieldType::Unsigned64)) {
    return std::unexpected(error(key, *wrong));
  }
  return (*value)->get<std::uint64_t>();
}

}  // namespace mirl::app
