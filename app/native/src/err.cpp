/*
 * Turns each kind of failure into one text, passing a std::system_error on by its code so that it
 * reads the same as the bare code.
 */
#include "mirl/app/err.hpp"

namespace mirl::app {

std::string err(const core::Error& error) { return error.message(); }

std::string err(const shell::Error& error) { return error.text(); }

std::string err(const std::error_code& code) {
  // Codes of other categories keep the message of their own category.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return core::Error::io(code).message();
  }
  return code.message();
}

std::string err(const std::system_error& error) { return err(error.code()); }

std::string err(const std::exception& error) { return error.what(); }

std::string err(const std::exception_ptr& error) {
  if (!error) return "unknown failure";
  try {
    // Rethrowing is the way to learn the type behind the pointer.
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    return err(e);
  } catch (const std::exception& e) {
    return err(e);
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace mirl::app
