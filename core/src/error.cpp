/*
 * Builds error values from a kind, a system error number and a detail text, where number 0 makes
 * message() show an Io error's own text instead of asking the system for one.
 */
#include "mirl/core/error.hpp"

#include <cerrno>
#include <cstring>

namespace mirl::core {

Error Error::io(int os_code) { return {Kind::Io, os_code, {}}; }

Error Error::io(const std::error_code& ec) {
  // Only these two categories number errors as errno does; another category's value would make
  // strerror_r describe an unrelated error, so its text is kept instead.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return io(ec.value());
  }
  return io_message(ec.message());
}

Error Error::io_message(std::string text) { return {Kind::Io, 0, std::move(text)}; }

Error Error::zip(std::string reader_text) { return {Kind::Zip, 0, std::move(reader_text)}; }

Error Error::checksum() { return {Kind::Checksum, 0, {}}; }

Error Error::no_plugin() { return {Kind::NoPlugin, 0, {}}; }

Error Error::refused_path(std::string entry) { return {Kind::RefusedPath, 0, std::move(entry)}; }

// Call it right after the failing call, since a later call may overwrite errno.
Error last_os_error() { return Error::io(errno); }

std::string Error::message() const {
  switch (kind_) {
    case Kind::Io:
      if (code_ != 0) {
        char buf[256];
        // The GNU strerror_r returns the text, which may or may not live in buf.
        const char* text = strerror_r(code_, buf, sizeof buf);
        return std::string(text) + " (os error " + std::to_string(code_) + ")";
      }
      return detail_;
    case Kind::Zip:
      return "Archive illisible : " + detail_;
    case Kind::Checksum:
      return "Le fichier téléchargé est abîmé (empreinte différente). Réessaie.";
    case Kind::NoPlugin:
      return "Le paquet ne contient aucun plugin (.vst3 ou .component).";
    case Kind::RefusedPath:
      return "Chemin refusé dans le paquet : " + detail_;
  }
  return detail_;
}

}  // namespace mirl::core
