// Fuzz entry point: any bytes as a property list, the form recognised from the bytes as for
// an Info.plist taken from a package. Every value read is valid UTF-8; a byte-order mark in
// front of a text or XML list changes nothing; an XML list that reads gives the same strings
// once libplist has written it in the binary form (when it is UTF-8 text without NUL).

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.hpp"
#include "mirl/core/plist.hpp"
#include "mirl/text/text.hpp"

namespace {

using mirl::fuzz::check;

// The bytes libplist writes for the XML list, in the binary form; empty when it cannot.
std::string as_binary(std::string_view xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
  if (root == nullptr) return {};
  char* out = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &out, &length);
  plist_free(root);
  std::string binary = out != nullptr ? std::string(out, length) : std::string();
  std::free(out);
  return binary;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = mirl::fuzz::bytes(data, size);
  const auto members = mirl::core::plist_strings(input);
  if (members) {
    for (const auto& [key, value] : *members) {
      check(mirl::text::is_valid_utf8(value), "a value that is not UTF-8 under " + key);
    }
  }
  if (!input.starts_with("bplist") && !input.starts_with("\xEF\xBB\xBF")) {
    const auto with_mark = mirl::core::plist_strings("\xEF\xBB\xBF" + std::string(input));
    check(with_mark == members, "a byte-order mark changes what is read");
  }
  const auto first = input.find_first_not_of(" \t\r\n");
  // libplist writes texts that are not ASCII in UTF-16 and cuts them at a NUL in the binary
  // form, so only an XML list of UTF-8 text without NUL keeps its texts there.
  if (members && mirl::text::is_valid_utf8(input) &&
      input.find('\0') == std::string_view::npos && first != std::string_view::npos && input[first] == '<') {
    const std::string binary = as_binary(input.substr(first));
    if (!binary.empty()) {
      check(mirl::core::plist_strings(binary) == members,
            "the binary form of an XML list reads differently");
    }
  }
  return 0;
}
