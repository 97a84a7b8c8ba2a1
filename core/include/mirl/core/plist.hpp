#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mirl::core {

// The members of a property list's top-level dictionary whose values are strings of
// valid UTF-8; members of any other type are left out (a key given twice keeps its last
// value). The form is recognised from the content: "bplist" starts the binary form, a
// "<" (after an optional byte-order mark and blanks) the XML form, anything else is the
// text (OpenStep) form. Absent when the bytes are no property list of that form or the
// top level is not a dictionary.
using PlistStrings = std::map<std::string, std::string>;
std::optional<PlistStrings> plist_strings(std::string_view bytes);

// plist_strings of a file's content; absent when the file cannot be read: not a regular
// file (a pipe is never waited for) or larger than 4 MiB.
std::optional<PlistStrings> read_plist_strings(const std::filesystem::path& file);

}  // namespace mirl::core
