#pragma once

#include <string>
#include <vector>

namespace mirl::app {

// The process's arguments, program path first, byte for byte (not necessarily UTF-8).
std::vector<std::string> process_arguments();

}  // namespace mirl::app
