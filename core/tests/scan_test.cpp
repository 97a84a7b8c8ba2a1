/*
 * Builds plug-in bundles on disk and checks what the scanner reports about them. The fixture's
 * helpers turn a format and a name into the path where a scan looks, and make_bundle fills that
 * folder; the tests then scan and compare versions, identifiers, paths and order. Together the
 * cases pin down two choices: which file inside a bundle supplies its version, and which bundle
 * supplies the product's version when several are installed.
 */
#include "mirl/core/scan.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "plist_fixtures.hpp"
#include "sandbox.hpp"

namespace mirl::core {
namespace {

namespace fs = std::filesystem;
using testing::binary_plist;
using testing::Sandbox;
using testing::xml_plist;

std::string xml_version(std::string_view version) {
  return xml_plist("<key>CFBundleShortVersionString</key><string>" + std::string(version) +
                   "</string>");
}

class Scan : public Sandbox {
 protected:
  // The dereference needs a name and a location that bundle_path accepts; the BundlePath test
  // shows which ones give nullopt.
  fs::path user(Format format, std::string_view name = "Foo") const {
    return *bundle_path(install_target(), format, name);
  }
  fs::path system(Format format, std::string_view name = "Foo") const {
    // The last argument marks the location as legacy, which is what makes has_legacy_system_copy
    // true for bundles found here.
    return *bundle_path(Location::under(Scope::System, system_root_, true), format, name);
  }
  // A bundle folder with an optional Info.plist and an optional version marker.
  static void make_bundle(const fs::path& bundle, std::optional<std::string> plist,
                          std::optional<std::string> marker = std::nullopt) {
    fs::create_directories(bundle / "Contents");
    if (plist) write_file(bundle / "Contents/Info.plist", *plist);
    if (marker) write_file(bundle / "Contents/kestrune-mirl-version.txt", *marker);
  }
};

TEST_F(Scan, BundleVersionAndIdentifier) {
  struct Case {
    std::string name;
    std::optional<std::string> plist;
    std::optional<std::string> marker;
    std::optional<std::string> version;
    std::optional<std::string> identifier;
  };
  // A version string in Info.plist wins even when it is empty, so that case gives "" and not the
  // marker's 1.3.0. The marker steps in when the plist is absent, damaged, has an array at the top
  // or holds a version that is not a string, such as the number 5. Plist text is kept untrimmed
  // while marker text is trimmed, and a marker that is blank or not UTF-8 gives no version. The
  // identifier comes from the plist alone.
  const Case cases[] = {
      {"xml",
       xml_plist("<key>CFBundleShortVersionString</key><string>1.2.0</string>"
                 "<key>CFBundleIdentifier</key><string>com.kestrune.foo</string>"),
       "9.9.9", "1.2.0", "com.kestrune.foo"},
      {"binary",
       binary_plist({{"CFBundleShortVersionString", "2.0.0-rc.1"}, {"CFBundleIdentifier", "id.b"}}),
       std::nullopt, "2.0.0-rc.1", "id.b"},
      {"text", "{ CFBundleShortVersionString = \"3.1.4\"; CFBundleIdentifier = id.t; }",
       std::nullopt, "3.1.4", "id.t"},
      {"plist text kept as it is", xml_version(" 1.2.0"), std::nullopt, " 1.2.0", std::nullopt},
      {"empty plist version is used", xml_version(""), "1.3.0", "", std::nullopt},
      {"marker, trimmed", std::nullopt, "1.3.0\n", "1.3.0", std::nullopt},
      {"marker with Unicode blanks", std::nullopt, "\u00a0 1.3.0\u3000", "1.3.0", std::nullopt},
      {"marker of blanks only", std::nullopt, " \n\t", std::nullopt, std::nullopt},
      {"marker not UTF-8", std::nullopt, "1.3.0\xFF", std::nullopt, std::nullopt},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"top-level array falls back",
       "<?xml version=\"1.0\"?><plist><array><string>1.0.0</string></array></plist>", "1.3.0",
       "1.3.0", std::nullopt},
      {"number falls back",
       binary_plist({{"CFBundleIdentifier", "id.n"}}, {{"CFBundleShortVersionString", 5}}), "1.3.0",
       "1.3.0", "id.n"},
      {"identifier has no fallback", xml_version("1.0.0"), "id.from.marker", "1.0.0", std::nullopt},
      {"damaged plist falls back", "{ CFBundleShortVersionString = ", "1.3.0", "1.3.0",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case name keeps one case's plist or marker from leaking into the next.
    const fs::path bundle = root_ / "bundles" / (c.name + ".vst3");
    make_bundle(bundle, c.plist, c.marker);
    EXPECT_EQ(bundle_version(bundle), c.version);
    EXPECT_EQ(bundle_identifier(bundle), c.identifier);
  }
  // A bundle that does not exist gives no version instead of an error.
  EXPECT_EQ(bundle_version(root_ / "missing.vst3"), std::nullopt);

  // Folders where the files should be are unreadable files, not failures.
  const fs::path odd = root_ / "bundles/odd.vst3";
  fs::create_directories(odd / "Contents/Info.plist");
  fs::create_directories(odd / "Contents/kestrune-mirl-version.txt");
  EXPECT_EQ(bundle_version(odd), std::nullopt);
  EXPECT_EQ(bundle_identifier(odd), std::nullopt);
}

TEST_F(Scan, BundlePath) {
  const auto loc = Location::under(Scope::User, "/r", false);
  EXPECT_EQ(bundle_path(loc, Format::Vst3, "Foo Bar"), fs::path("/r/VST3/Foo Bar.vst3"));
  EXPECT_EQ(bundle_path(loc, Format::Au, "Foo"), fs::path("/r/Components/Foo.component"));
  // A vst3_only location puts bundles straight into its folder, without the VST3 subfolder that
  // Location::under adds, and has no place for an AU bundle.
  const auto only = Location::vst3_only(Scope::Custom, "/c");
  EXPECT_EQ(bundle_path(only, Format::Vst3, "Foo"), fs::path("/c/Foo.vst3"));
  EXPECT_EQ(bundle_path(only, Format::Au, "Foo"), std::nullopt);
  // The explicit length 5 keeps the NUL and the x in the view. Without it the view would end at
  // the NUL and hold the acceptable name "Foo".
  for (const std::string_view name : {std::string_view("a/b"), std::string_view("/abs"),
                                      std::string_view("../x"), std::string_view("Foo\0x", 5)}) {
    EXPECT_EQ(bundle_path(loc, Format::Vst3, name), std::nullopt);
    EXPECT_EQ(bundle_path(loc, Format::Au, name), std::nullopt);
  }
}

TEST_F(Scan, ProductVersionAndBundles) {
  struct Bundle {
    bool system;
    Format format;
    std::optional<std::string> plist_version;
    std::optional<std::string> marker = std::nullopt;
  };
  struct Expected {
    bool system;
    Format format;
  };
  struct Case {
    std::string name;
    std::vector<Bundle> bundles;
    std::optional<std::string> version;
    std::vector<Expected> found;
    bool legacy;
  };
  const auto vst3 = Format::Vst3;
  const auto au = Format::Au;
  // Versions of per-user bundles are considered first and the lowest of them wins: 1.1.0 beats
  // 1.2.0, and a system copy at 1.0.0 changes nothing. Only when no per-user bundle has a version
  // does the system copy decide, as in "per-user without version". Lowest follows
  // compare_version_texts: " 1.10.0" is above "1.9.0" as a version although its leading blank
  // sorts first as a byte, while "1.2" is no version and so compares bytewise below "1.2.0". On a
  // tie, as with rc.01 and rc.1, the earlier bundle's text is kept.
  const Case cases[] = {
      {"nothing", {}, std::nullopt, {}, false},
      {"lowest per-user",
       {{false, au, "1.1.0"}, {false, vst3, "1.2.0"}},
       "1.1.0",
       {{false, vst3}, {false, au}},
       false},
      {"per-user wins over system",
       {{false, vst3, "1.2.0"}, {true, vst3, "1.0.0"}},
       "1.2.0",
       {{false, vst3}, {true, vst3}},
       true},
      {"system only", {{true, vst3, "1.0.0"}}, "1.0.0", {{true, vst3}}, true},
      {"per-user without version",
       {{false, vst3, std::nullopt}, {true, au, "1.0.0"}},
       "1.0.0",
       {{false, vst3}, {true, au}},
       true},
      {"not a version compares as bytes",
       {{false, vst3, "1.2.0"}, {false, au, "1.2"}},
       "1.2",
       {{false, vst3}, {false, au}},
       false},
      {"equal candidates keep the first",
       {{false, vst3, "2.0.0-rc.01"}, {false, au, "2.0.0-rc.1"}},
       "2.0.0-rc.01",
       {{false, vst3}, {false, au}},
       false},
      {"version order, not bytes",
       {{false, vst3, " 1.10.0"}, {false, au, "1.9.0"}},
       "1.9.0",
       {{false, vst3}, {false, au}},
       false},
      {"marker version",
       {{false, vst3, std::nullopt, "1.3.0\n"}, {true, vst3, "1.0.0"}},
       "1.3.0",
       {{false, vst3}, {true, vst3}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases install the same name "Foo" in the same two roots, so both are emptied or bundles
    // of the previous case would be found again.
    fs::remove_all(home_ / "Library");
    fs::remove_all(system_root_);
    for (const auto& b : c.bundles) {
      const fs::path path = b.system ? system(b.format) : user(b.format);
      // No plist_version means no Info.plist at all, which lets the marker count; an empty string
      // would write a plist whose empty version wins.
      make_bundle(path,
                  b.plist_version ? std::optional(xml_version(*b.plist_version)) : std::nullopt,
                  b.marker);
    }
    const InstalledProduct product = scan_product("Foo");
    EXPECT_EQ(product.version, c.version);
    EXPECT_EQ(product.has_legacy_system_copy, c.legacy);
    // Fatal on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(product.bundles.size(), c.found.size());
    // Comparing by position also checks the order: VST3 before AU and per-user before system, even
    // where the case creates the AU bundle first.
    for (std::size_t i = 0; i < c.found.size(); ++i) {
      const auto& got = product.bundles[i];
      const auto& want = c.found[i];
      EXPECT_EQ(got.format, want.format) << i;
      EXPECT_EQ(got.scope, want.system ? Scope::System : Scope::User) << i;
      EXPECT_EQ(got.path, want.system ? system(want.format) : user(want.format)) << i;
      EXPECT_EQ(got.version, bundle_version(got.path)) << i;
    }
  }
}

// A plain file and a dangling link at the right paths must both be passed over.
TEST_F(Scan, OnlyFoldersAreBundles) {
  write_file(user(Format::Vst3), "not a folder");
  // create_symlink does not create missing parent folders, unlike write_file and make_bundle.
  fs::create_directories(user(Format::Au).parent_path());
  fs::create_symlink(root_ / "nowhere", user(Format::Au));
  EXPECT_TRUE(scan_product("Foo").bundles.empty());

  // A link to a folder counts; the bundle keeps the link's path.
  make_bundle(root_ / "real.component", xml_version("4.0.0"));
  // Removes the dangling link itself; create_symlink fails if the path is still taken.
  fs::remove(user(Format::Au));
  fs::create_symlink(root_ / "real.component", user(Format::Au));
  const auto product = scan_product("Foo");
  ASSERT_EQ(product.bundles.size(), 1u);
  EXPECT_EQ(product.bundles[0].path, user(Format::Au));
  EXPECT_EQ(product.version, "4.0.0");
}

TEST_F(Scan, NameWithSlashOrNulFindsNothing) {
  // Folders lie exactly where the names would lead.
  make_bundle(install_target().vst3 / "sub/Foo.vst3", xml_version("1.0.0"));
  // This is where "../Foo" would lead from the VST3 folder, one level up.
  make_bundle(plugins_root(Scope::User) / "Foo.vst3", xml_version("1.0.0"));
  // This is where "Foo" followed by a NUL would lead if the name were cut at the NUL, as a C path
  // is.
  make_bundle(install_target().vst3 / "Foo.vst3", xml_version("1.0.0"));
  for (const std::string_view name :
       {std::string_view("sub/Foo"), std::string_view("../Foo"), std::string_view("Foo\0", 4)}) {
    const auto product = scan_product(name);
    EXPECT_TRUE(product.bundles.empty()) << name;
    EXPECT_EQ(product.version, std::nullopt);
  }
  // The plain name does find its bundle, so the empty results above come from the names and not
  // from a misplaced folder.
  EXPECT_EQ(scan_product("Foo").bundles.size(), 1u);
}

// Files that a package brings into a bundle are read only when they are regular files of a
// few MiB at most: a pipe (nobody ever writes to it) answers at once, a huge file is never
// loaded. The marker then gives the version, as for an unreadable property list.
TEST_F(Scan, UnreadableBundleFilesNeitherBlockNorFillMemory) {
  const fs::path bundle = user(Format::Vst3);
  make_bundle(bundle, std::nullopt, "1.3.0");
  const fs::path plist = bundle / "Contents/Info.plist";
  ASSERT_EQ(::mkfifo(plist.c_str(), 0644), 0);
  // Holding the pipe's write end open keeps a blocking read waiting until it is closed.
  const int writer = ::open(plist.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  // The async policy forces a separate thread. A deferred task would not start until get, and
  // wait_for would never report it ready.
  auto scan = std::async(std::launch::async, [] { return scan_product("Foo"); });
  // The result is stored so that the pipe can be closed before any check. Both get and the
  // future's destructor wait for the thread, so a scan stuck on the open pipe would otherwise hang
  // the test instead of failing it.
  const bool answered = scan.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  ::close(writer);  // frees a scan that blocked, so that the test ends
  EXPECT_TRUE(answered) << "the scan waited for the pipe";
  EXPECT_EQ(scan.get().version, "1.3.0");
  EXPECT_EQ(bundle_identifier(bundle), std::nullopt);

  // A marker that is a pipe gives no version either.
  fs::remove(plist);
  // mkfifo fails on an existing path, so the text marker has to go first. With the plist removed
  // as well, only the marker pipe is left to read.
  fs::remove(bundle / "Contents/kestrune-mirl-version.txt");
  ASSERT_EQ(::mkfifo((bundle / "Contents/kestrune-mirl-version.txt").c_str(), 0644), 0);
  const int marker_writer = ::open((bundle / "Contents/kestrune-mirl-version.txt").c_str(), O_RDWR);
  auto marker_scan = std::async(std::launch::async, [&] { return bundle_version(bundle); });
  const bool marker_answered =
      marker_scan.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  ::close(marker_writer);
  EXPECT_TRUE(marker_answered) << "the scan waited for the pipe";
  EXPECT_EQ(marker_scan.get(), std::nullopt);

  // A property list of 4 MiB is read; one byte more and it is not.
  fs::remove(bundle / "Contents/kestrune-mirl-version.txt");
  std::string padded = xml_version("2.0.0");
  // Blanks after the closing tag leave the XML well-formed, so size is the only thing that
  // changes: 4194304 bytes are accepted and 4194305 are not.
  padded.resize(4 * 1024 * 1024, ' ');
  write_file(plist, padded);
  EXPECT_EQ(bundle_version(bundle), "2.0.0");
  write_file(plist, padded + " ");
  EXPECT_EQ(bundle_version(bundle), std::nullopt);

  // Devices are not files: /dev/null counts as unreadable rather than empty.
  fs::remove(plist);
  fs::create_symlink("/dev/null", plist);
  write_file(bundle / "Contents/kestrune-mirl-version.txt", "1.4.0");
  EXPECT_EQ(bundle_version(bundle), "1.4.0");
}

// The order of the list decides, not the lowest version: with the custom folder first the answer
// is 2.0.0, although the per-user copy has 1.0.0.
TEST_F(Scan, PrimaryVersionsComeFromTheFirstLocationOnly) {
  const auto custom = Location::vst3_only(Scope::Custom, root_ / "custom");
  const auto user_loc = install_target();
  make_bundle(root_ / "custom/Foo.vst3", xml_version("2.0.0"));
  make_bundle(user(Format::Vst3), xml_version("1.0.0"));
  const std::vector<Location> custom_first{custom, user_loc};
  EXPECT_EQ(scan_product_in(custom_first, "Foo").version, "2.0.0");
  const std::vector<Location> user_first{user_loc, custom};
  EXPECT_EQ(scan_product_in(user_first, "Foo").version, "1.0.0");
  // A legacy first location gives no primary versions: all candidates count.
  const std::vector<Location> legacy_first{
      Location::under(Scope::User, plugins_root(Scope::User), true), custom};
  // The candidates are now 1.0.0 and 2.0.0, and the lowest wins. The legacy flag is reported
  // although the scope is User, so it follows the location's mark and not its scope.
  const auto product = scan_product_in(legacy_first, "Foo");
  EXPECT_EQ(product.version, "1.0.0");
  EXPECT_TRUE(product.has_legacy_system_copy);
  ASSERT_EQ(product.bundles.size(), 2u);
  // Bundles come in the order of the locations passed in, so the custom copy is second.
  EXPECT_EQ(product.bundles[1].scope, Scope::Custom);
}

}  // namespace
}  // namespace mirl::core
