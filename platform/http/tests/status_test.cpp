/*
 * Checks that status_text gives the code, a space and its phrase, for registered and unregistered
 * codes alike.
 */
#include "mirl/http/status.hpp"

#include <gtest/gtest.h>

namespace mirl::http {
namespace {

TEST(Status, ReasonPhrases) {
  struct Case {
    std::uint16_t code;
    const char* text;
  };
  // The last three rows (306, 599 and 0) have no phrase of their own; the number must still lead
  // the text.
  const Case cases[] = {
      {200, "200 OK"},
      {203, "203 Non Authoritative Information"},
      {308, "308 Permanent Redirect"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {511, "511 Network Authentication Required"},
      {306, "306 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_text(c.code), c.text);
  }
}

}  // namespace
}  // namespace mirl::http
