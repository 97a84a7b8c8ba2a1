#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace mirl::app {

// The message with each "{}" replaced by the next value, in order; a "{}" without a value
// stays as it is. Values are inserted as they are (a "{}" inside one is not replaced).
inline std::string fill(std::string_view format, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  std::size_t at = 0;
  for (std::size_t mark; value != values.end() && (mark = format.find("{}", at)) != std::string_view::npos;
       at = mark + 2, ++value) {
    out.append(format.substr(at, mark - at)).append(*value);
  }
  out.append(format.substr(at));
  return out;
}

}  // namespace mirl::app
