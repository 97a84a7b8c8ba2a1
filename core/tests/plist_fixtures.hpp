#pragma once

#include <plist/plist.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace mirl::core::testing {

// An XML property list whose top-level dictionary holds `members` (XML text of
// <key>..</key><value/> pairs), written as a typical Info.plist.
inline std::string xml_plist(std::string_view members) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
             "<plist version=\"1.0\">\n<dict>\n") +
         std::string(members) + "\n</dict>\n</plist>\n";
}

// The binary form of a dictionary with the given string members, written by libplist.
inline std::string binary_plist(
    std::initializer_list<std::pair<const char*, const char*>> strings,
    std::initializer_list<std::pair<const char*, std::uint64_t>> numbers = {}) {
  plist_t dict = plist_new_dict();
  for (const auto& [key, value] : strings) plist_dict_set_item(dict, key, plist_new_string(value));
  for (const auto& [key, value] : numbers) plist_dict_set_item(dict, key, plist_new_uint(value));
  char* data = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(dict, &data, &length);
  std::string out(data, length);
  plist_to_bin_free(data);
  plist_free(dict);
  return out;
}

}  // namespace mirl::core::testing
