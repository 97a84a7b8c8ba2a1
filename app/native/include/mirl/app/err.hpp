#pragma once

#include <concepts>
#include <exception>
#include <string>
#include <system_error>

#include "mirl/core/error.hpp"
#include "mirl/shell/error.hpp"

namespace mirl::app {

// The display text of a failure, unchanged: no prefix, no code, no translation. Every command
// body turns the failures that are not its own messages into its error text through `err`.
std::string err(const core::Error& error);
std::string err(const shell::Error& error);
// An operating-system failure: the system's description and " (os error N)".
std::string err(const std::error_code& code);
// A system_error (also a filesystem_error) shows its code's text alone, without paths.
std::string err(const std::system_error& error);
std::string err(const std::exception& error);
// The failure held by an exception pointer (the end of a task that threw).
std::string err(const std::exception_ptr& error);
// Any other failure value that describes itself with message() (the HTTP client's, the
// update service's).
template <class E>
  requires requires(const E& e) {
    { e.message() } -> std::convertible_to<std::string>;
  }
std::string err(const E& error) {
  return std::string(error.message());
}

}  // namespace mirl::app
