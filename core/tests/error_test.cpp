/*
 * Pins the exact texts that errors show to the user, and checks that a failed system call keeps
 * its code. System errors read as the system's own words plus the number, while the package errors
 * are in French, with the refused path or the reader's text appended.
 */
#include "mirl/core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>

namespace mirl::core {
namespace {

TEST(Error, DisplayTexts) {
  struct Case {
    Error error;
    std::string text;
  };
  const Case cases[] = {
      {Error::io(ENOENT), "No such file or directory (os error 2)"},
      {Error::io(EACCES), "Permission denied (os error 13)"},
      {Error::io_message("stream did not contain valid UTF-8"),
       "stream did not contain valid UTF-8"},
      {Error::zip("Not a zip archive"), "Archive illisible : Not a zip archive"},
      {Error::checksum(), "Le fichier téléchargé est abîmé (empreinte différente). Réessaie."},
      {Error::no_plugin(), "Le paquet ne contient aucun plugin (.vst3 ou .component)."},
      {Error::refused_path("../evil.txt"), "Chemin refusé dans le paquet : ../evil.txt"},
      {Error::refused_path("Foo.vst3/Contents/link -> ../../../x"),
       "Chemin refusé dans le paquet : Foo.vst3/Contents/link -> ../../../x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
  }
}

TEST(Error, MissingFileCarriesTheSystemCode) {
  ASSERT_EQ(::open("/nonexistent/kestrune-mirl-error-test", O_RDONLY), -1);
  // Must follow the failed open directly, since another system call in between could overwrite
  // errno.
  const Error e = last_os_error();
  EXPECT_EQ(e.kind(), Error::Kind::Io);
  EXPECT_EQ(e.os_code(), ENOENT);
  EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace mirl::core
