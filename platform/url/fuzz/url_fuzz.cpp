// Fuzz entry point: any bytes as an address, alone and against a fixed base. A URL that
// parses must serialize to an address that parses back to the same URL.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "mirl/url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto base = mirl::url::parse("https://user:pw@example.com:8080/a/b/c?q#f");
  static const auto file_base = mirl::url::parse("file:///C:/dir/file");
  for (const auto& result : {mirl::url::parse(input), mirl::url::parse(input, *base),
                             mirl::url::parse(input, *file_base)}) {
    if (!result) {
      continue;
    }
    const std::string href = result->href();
    const auto again = mirl::url::parse(href);
    if (!again || again->href() != href) {
      std::fprintf(stderr, "href %s parses back as %s\n", href.c_str(),
                   again ? again->href().c_str() : "failure");
      std::abort();
    }
    (void)result->origin();
    (void)mirl::url::serialize_form_urlencoded(
        mirl::url::parse_form_urlencoded(result->query.value_or("")));
  }
  (void)mirl::url::parse_form_urlencoded(input);
  return 0;
}
