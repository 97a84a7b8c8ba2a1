/*
 * Builds the texts for an unknown command and for a bad argument; an empty detail means that the
 * key was missing, and the text then says so itself.
 */
#include "mirl/shell/error.hpp"

namespace mirl::shell {

std::string command_not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string argument_error_text(std::string_view command, std::string_view key,
                                std::string_view detail) {
  const std::string cmd(command);
  const std::string k(key);
  std::string text = "invalid args `" + k + "` for command `" + cmd + "`: ";
  if (detail.empty()) return text + "command " + cmd + " missing required key " + k;
  return text + std::string(detail);
}

}  // namespace mirl::shell
