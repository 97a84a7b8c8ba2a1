// Runs every entry of the web platform tests' URL data (urltestdata.json) through the parser
// and compares every component, failures included.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "mirl/url/url.hpp"

namespace {

using nlohmann::json;

// Entries where libidn2's UTS #46 processing gives another answer than browsers do, with
// the reason. Each must still differ: one that starts passing fails the test, so the list
// only ever shrinks.
const std::map<std::string, std::string>& known_idna_differences() {
  // U+2603 SNOWMAN is valid under UTS #46 (status "valid", NV8) but disallowed by IDNA2008,
  // whose code point rules libidn2 applies on top of the mapping: it answers IDN2_DISALLOWED
  // and the parser refuses the host instead of giving "xn--n3h".
  static const std::string kSymbol =
      "libidn2 refuses a symbol that UTS #46 allows (IDNA2008 disallowed)";
  static const std::map<std::string, std::string> entries = {
      {"ftp://%e2%98%83", kSymbol},
      {"https://%e2%98%83", kSymbol},
  };
  return entries;
}

// JSON escapes may hold lone UTF-16 surrogates; a browser's URL constructor receives them as
// U+FFFD (USVString conversion), so they are rewritten to that before the JSON is read.
std::string replace_lone_surrogates(const std::string& text) {
  auto hex_at = [&text](std::size_t i) -> long {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') {
      return -1;
    }
    return std::strtol(text.substr(i + 2, 4).c_str(), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    const long unit = hex_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long next = hex_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out += text.substr(i, 12);
        i += 11;
      } else {
        out += "\\uFFFD";
        i += 5;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
    } else {
      // Any other escape, "\\" included, is copied whole so its second character is not
      // mistaken for the start of a new escape.
      out += text.substr(i, 2);
      ++i;
    }
  }
  return out;
}

// Compares one entry; the empty string when everything matches, else what differs.
std::string check_entry(const json& entry) {
  const std::string input = entry.at("input").get<std::string>();
  std::optional<mirl::url::Url> url;
  if (entry.contains("base") && !entry.at("base").is_null()) {
    const auto base = mirl::url::parse(entry.at("base").get<std::string>());
    if (!base) {
      return "base does not parse";
    }
    url = mirl::url::parse(input, *base);
  } else {
    url = mirl::url::parse(input);
  }
  if (entry.value("failure", false)) {
    return url ? "parsed as " + url->href() + " where failure is expected" : "";
  }
  if (!url) {
    return "failed where " + entry.at("href").get<std::string>() + " is expected";
  }
  std::ostringstream diff;
  auto compare = [&entry, &diff](const char* key, const std::string& actual) {
    if (entry.contains(key) && entry.at(key).get<std::string>() != actual) {
      diff << key << ": got \"" << actual << "\", expected \"" << entry.at(key).get<std::string>()
           << "\"; ";
    }
  };
  compare("href", url->href());
  compare("origin", url->origin());
  compare("protocol", url->protocol());
  compare("username", url->username);
  compare("password", url->password);
  compare("host", url->host_and_port());
  compare("hostname", url->hostname());
  compare("port", url->port_text());
  compare("pathname", url->pathname());
  compare("search", url->search());
  compare("hash", url->hash());
  compare("searchParams", mirl::url::serialize_form_urlencoded(mirl::url::parse_form_urlencoded(
                              url->query.value_or(std::string()))));
  // Serializing and parsing again must give the same URL.
  const auto again = mirl::url::parse(url->href());
  if (!again || again->href() != url->href()) {
    diff << "href does not parse back to itself; ";
  }
  return diff.str();
}

TEST(UrlConformance, EveryEntryOfTheWebPlatformTestData) {
  std::ifstream file(MIRL_URL_TESTDATA);
  ASSERT_TRUE(file) << "no URL test data at " << MIRL_URL_TESTDATA;
  std::stringstream text;
  text << file.rdbuf();
  const json data = json::parse(replace_lone_surrogates(text.str()));
  ASSERT_TRUE(data.is_array());

  int total = 0;
  int passed = 0;
  int known = 0;
  for (const json& entry : data) {
    if (!entry.is_object()) {
      continue;  // a comment line
    }
    ++total;
    const std::string input = entry.at("input").get<std::string>();
    const std::string base = entry.contains("base") && !entry.at("base").is_null()
                                 ? entry.at("base").get<std::string>()
                                 : "(none)";
    const std::string problem = check_entry(entry);
    const auto listed = known_idna_differences().find(input);
    if (listed != known_idna_differences().end()) {
      ++known;
      EXPECT_FALSE(problem.empty())
          << "listed as differing but now passes: \"" << input << "\"; remove it from the list";
      continue;
    }
    if (problem.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << "input \"" << input << "\" base \"" << base << "\": " << problem;
    }
  }
  std::printf("URL conformance: %d of %d entries pass, %d listed as IDNA differences\n", passed,
              total, known);
  EXPECT_GT(total, 500);
}

}  // namespace
