#include "mirl/core/plist.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "plist_fixtures.hpp"

namespace mirl::core {
namespace {

using testing::binary_plist;
using testing::xml_plist;

TEST(Plist, FormsRecognisedFromContent) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<PlistStrings> expected;
  };
  const Case cases[] = {
      {"xml",
       xml_plist("<key>CFBundleIdentifier</key><string>com.kestrune.foo</string>\n"
                 "<key>CFBundleShortVersionString</key><string> 1.2.0</string>\n"
                 "<key>Count</key><integer>3</integer>\n"
                 "<key>Nested</key><dict><key>A</key><string>b</string></dict>"),
       PlistStrings{{"CFBundleIdentifier", "com.kestrune.foo"},
                    {"CFBundleShortVersionString", " 1.2.0"}}},
      {"xml after byte-order mark and blanks",
       "\xEF\xBB\xBF\n  " + xml_plist("<key>K</key><string>v &amp; w</string>"),
       PlistStrings{{"K", "v & w"}}},
      {"xml top-level array",
       "<?xml version=\"1.0\"?><plist><array><string>x</string></array></plist>", std::nullopt},
      {"xml broken", "<?xml version=\"1.0\"?><plist><dict><key>K</key>", std::nullopt},
      {"binary",
       binary_plist({{"CFBundleShortVersionString", "2.0.0-rc.1"}, {"É", "ü"}},
                    {{"CFBundleIdentifier", 7}}),
       PlistStrings{{"CFBundleShortVersionString", "2.0.0-rc.1"}, {"É", "ü"}}},
      {"binary damaged", binary_plist({{"K", "v"}}).substr(0, 20), std::nullopt},
      {"text",
       "// comment\n{\n  CFBundleShortVersionString = \"1.4.2\";  /* block\n comment */\n"
       "  CFBundleIdentifier = com.kestrune.foo;\n  List = (a, \"b\", <0fA1 b2>, {x = y;},);\n"
       "  Data = <00 11>;\n  'single' = 'it\\'s';\n  Empty = ();\n}\n",
       PlistStrings{{"CFBundleShortVersionString", "1.4.2"},
                    {"CFBundleIdentifier", "com.kestrune.foo"},
                    {"single", "it's"}}},
      {"text escapes", R"({ E = "a\"b\\c\n\t\101\U00e9\Ud83d\Ude00\U12\q\
"; })",
       PlistStrings{{"E", "a\"b\\c\n\tA\xC3\xA9\xF0\x9F\x98\x80\x12q\n"}}},
      {"text lone surrogate and high octal", R"({ E = "\Ud800x\377"; })",
       PlistStrings{{"E", "\xEF\xBF\xBDx\xEF\xBF\xBD"}}},
      {"text raw UTF-8 and byte-order mark", "\xEF\xBB\xBF{ \"Cl\xC3\xA9\" = \"\xE2\x82\xAC\"; }",
       PlistStrings{{"Cl\xC3\xA9", "\xE2\x82\xAC"}}},
      {"text without braces", "A = b;\nC;\n", PlistStrings{{"A", "b"}, {"C", "C"}}},
      {"text last value wins", "{ K = x; K = (y); J = (y); J = z; }", PlistStrings{{"J", "z"}}},
      {"text top-level array", "(a, b)", std::nullopt},
      {"text top-level string", "\"hello\"", std::nullopt},
      {"text missing semicolon", "{ K = v }", std::nullopt},
      {"text unterminated string", "{ K = \"v; }", std::nullopt},
      {"text unterminated comment", "{ K = v; } /* open", std::nullopt},
      {"text odd data", "{ K = <abc>; }", std::nullopt},
      {"text not UTF-8", "{ K = \"\xFF\"; }", std::nullopt},
      {"text nested too deep", std::string(100000, '(') + std::string(100000, ')'), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plist_strings(c.bytes), c.expected) << c.name;
  }
}

// A binary property list by hand: a dictionary {"K": <chain>}, where <chain> is `levels`
// arrays each holding the next; with `cycle` the innermost array holds the first again.
std::string nested_binary(std::uint32_t levels, bool cycle) {
  std::string objects;
  std::vector<std::uint32_t> offsets;
  const auto ref = [](std::string& out, std::uint32_t v) {
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
  };
  const std::uint32_t first = 2;  // objects: 0 dict, 1 key "K", 2.. arrays, then a string
  const std::uint32_t count = first + levels + 1;
  offsets.push_back(8);
  objects += '\xD1';
  ref(objects, 1);
  ref(objects, first);
  offsets.push_back(static_cast<std::uint32_t>(8 + objects.size()));
  objects += "\x51K";
  for (std::uint32_t i = 0; i < levels; ++i) {
    offsets.push_back(static_cast<std::uint32_t>(8 + objects.size()));
    objects += '\xA1';
    ref(objects, cycle && i + 1 == levels ? first : first + i + 1);
  }
  offsets.push_back(static_cast<std::uint32_t>(8 + objects.size()));
  objects += "\x51v";
  std::string out = "bplist00" + objects;
  const auto table = static_cast<std::uint64_t>(out.size());
  for (const std::uint32_t o : offsets) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(o >> shift);
  }
  out += std::string(6, '\0');
  out += '\x04';  // offset size
  out += '\x03';  // reference size
  for (const std::uint64_t v : {std::uint64_t{count}, std::uint64_t{0}, table}) {
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
  }
  return out;
}

TEST(Plist, DeepNestingIsRefusedNotFollowed) {
  // Hand-made binary lists are read when shallow, so the refusals below are about depth.
  EXPECT_EQ(plist_strings(nested_binary(3, false)), PlistStrings{});
  EXPECT_EQ(plist_strings(nested_binary(500, false)), PlistStrings{});
  EXPECT_EQ(plist_strings(nested_binary(1000000, false)), std::nullopt);
  EXPECT_EQ(plist_strings(nested_binary(3, true)), std::nullopt);

  const std::string shallow = "<array><array/><array></array></array>";
  EXPECT_EQ(plist_strings(xml_plist("<key>A</key>" + shallow + "<key>B</key><string>b</string>")),
            (PlistStrings{{"B", "b"}}));
  std::string deep;
  for (int i = 0; i < 1000000; ++i) deep += "<array>";
  for (int i = 0; i < 1000000; ++i) deep += "</array>";
  EXPECT_EQ(plist_strings(xml_plist("<key>A</key>" + deep)), std::nullopt);
}

TEST(Plist, StringsThatAreNotUtf8AreLeftOut) {
  // Binary ASCII strings are stored byte for byte: put a byte that is not UTF-8 in one.
  std::string bytes = binary_plist({{"Good", "ok"}, {"Bad", "aZ~Z"}});
  const auto at = bytes.find("aZ~Z");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 3] = '\xFF';
  EXPECT_EQ(plist_strings(bytes), (PlistStrings{{"Good", "ok"}}));
}

TEST(Plist, BinaryKeyHoldingNulIsRefused) {
  // libplist aborts the process on such a key; the list must be refused before it reads it.
  // Keys stored as ASCII and as UTF-16 (a key that is not ASCII).
  for (const std::string key : {"KeyZ", "K\xC3\xA9yZ"}) {
    std::string bytes = binary_plist({{"Good", "ok"}, {key.c_str(), "v"}});
    const bool utf16 = key.size() != 4;
    const std::string stored = utf16 ? std::string("\0Z", 2) : "Z";
    const auto at = bytes.find(stored, bytes.find(utf16 ? std::string("\0K", 2) : "Key"));
    ASSERT_NE(at, std::string::npos) << key;
    bytes[at + (utf16 ? 1 : 0)] = '\0';
    EXPECT_EQ(plist_strings(bytes), std::nullopt) << key;
  }
}

}  // namespace
}  // namespace mirl::core
