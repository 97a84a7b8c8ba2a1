#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirl::app {

// JSON with the members of each object in document order.
using Json = nlohmann::ordered_json;

// A value read from the page, or the text that refuses it.
template <class T>
using Read = std::expected<T, std::string>;

// Deepest nesting of arrays and objects that a JSON text read from outside may have.
inline constexpr std::size_t kMaxJsonNesting = 512;
// Records are read at the first three levels: the argument object, its members and the
// elements of its lists. Repeated keys are noted there.
inline constexpr std::size_t kRecordLevels = 3;

// A JSON text read in full, with the keys that each object of the first kRecordLevels levels
// repeats. Where a key repeats, the object holds its last value; readers of records refuse a
// repeated key that they list.
struct JsonDocument {
  Json root;
  // JSON pointer of an object -> the keys it repeats, in the order of their first repetition.
  // Only the value that stays at a pointer counts: an earlier value replaced by a repeated key
  // leaves nothing here.
  std::map<std::string, std::vector<std::string>, std::less<>> repeated_keys;

  // Fails with the reader's description of the first syntax error, or of nesting deeper than
  // kMaxJsonNesting levels (refused before the deeper level is read).
  static Read<JsonDocument> parse(std::string_view text);
};

// The JSON type a member must have.
enum class FieldType : std::uint8_t { Text, Boolean, Unsigned64 };

// One member of a record: its exact key, its type and whether it must be given. An optional
// member may be absent or null.
struct Field {
  std::string_view key;
  FieldType type;
  bool required;
};

// The checked members of one record, in the order of its field list; none for an optional
// member not given.
class RecordValues {
 public:
  explicit RecordValues(std::vector<const Json*> values) : values_(std::move(values)) {}

  std::string text(std::size_t field) const;
  std::optional<std::string> optional_text(std::size_t field) const;
  bool boolean(std::size_t field) const;
  std::uint64_t unsigned64(std::size_t field) const;

 private:
  std::vector<const Json*> values_;
};

// One JSON object read as a record (an argument such as `args`, or one element of a list).
class Record {
 public:
  Record(const Json& value, const std::vector<std::string>* repeated_keys)
      : value_(value), repeated_keys_(repeated_keys) {}

  // Checks the object against its fields: a value that is not an object, a listed key given
  // twice, a member of the wrong type (in document order) and then a required member not given
  // each fail with the reader's description naming the key. Unlisted members are skipped,
  // also when they repeat.
  Read<RecordValues> read(std::span<const Field> fields) const;

 private:
  const Json& value_;
  const std::vector<std::string>* repeated_keys_;
};

// Reads one record type from a Record.
template <class R>
using RecordReader = Read<R> (*)(const Record& record);

// The argument object of one command request. Every reader answers the value or the shell's
// argument error naming the command and the top-level key. Top-level keys are matched
// exactly; a top-level key given twice counts with its last value.
class Arguments {
 public:
  Arguments(std::string command, std::string_view json_text);

  const std::string& command() const noexcept { return command_; }

  Read<std::string> text(std::string_view key) const;
  Read<std::optional<std::string>> optional_text(std::string_view key) const;
  Read<bool> boolean(std::string_view key) const;
  Read<std::uint64_t> unsigned64(std::string_view key) const;

  template <class R>
  Read<R> record(std::string_view key, RecordReader<R> reader) const {
    auto value = member(key);
    if (!value) return std::unexpected(value.error());
    auto read = reader(record_at(key_pointer(key), **value));
    if (!read) return std::unexpected(error(key, read.error()));
    return read;
  }

  // A JSON array whose every element reads as the record; one bad element fails the whole.
  template <class R>
  Read<std::vector<R>> list(std::string_view key, RecordReader<R> reader) const {
    auto value = member(key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_array()) {
      return std::unexpected(error(key, type_error(**value, "a sequence")));
    }
    std::vector<R> out;
    out.reserve((*value)->size());
    const std::string pointer = key_pointer(key);
    std::size_t index = 0;
    for (const Json& element : **value) {
      auto read = reader(record_at(pointer + "/" + std::to_string(index), element));
      if (!read) {
        return std::unexpected(
            error(key, read.error() + " at element " + std::to_string(index)));
      }
      out.push_back(std::move(*read));
      ++index;
    }
    return out;
  }

  // "invalid type: <what was given>, expected <expected>".
  static std::string type_error(const Json& given, std::string_view expected);

 private:
  // The member's value; fails when the arguments are unreadable or the key is absent.
  Read<const Json*> member(std::string_view key) const;
  Record record_at(const std::string& pointer, const Json& value) const;
  static std::string key_pointer(std::string_view key);
  std::string error(std::string_view key, std::string_view detail) const;

  std::string command_;
  Read<JsonDocument> document_;
};

}  // namespace mirl::app
