#include "mirl/core/install/package.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "support.hpp"

namespace mirl::core::install {
namespace {
using namespace testing;

constexpr char empty_digest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char abc_digest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  ::pclose(pipe);
  return out;
}

class Digest : public Sandbox {};

TEST_F(Digest, MatchesKnownDigestsAndOpenssl) {
  write_file(root() / "empty", "");
  write_file(root() / "abc", "abc");
  // Several chunks and a partial last one.
  write_file(root() / "big", random_bytes(3 * 65536 + 17, 1));
  EXPECT_EQ(sha256_file(root() / "empty").value(), empty_digest);
  EXPECT_EQ(sha256_file(root() / "abc").value(), abc_digest);
  const std::string openssl =
      command_output("openssl dgst -sha256 -r " + quote((root() / "big").string()));
  ASSERT_GE(openssl.size(), 64u);
  EXPECT_EQ(sha256_file(root() / "big").value(), openssl.substr(0, 64));
}

TEST_F(Digest, UnreadableFileIsIo) {
  const auto missing = sha256_file(root() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  const auto folder = sha256_file(root());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().os_code(), EISDIR);
}

TEST_F(Digest, VerifyTrimsAndIgnoresCase) {
  write_file(root() / "abc", "abc");
  std::string upper = abc_digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string expected;
    bool matches;
  };
  const Case cases[] = {
      {abc_digest, true},
      {upper + "\n", true},
      {" \t" + std::string(abc_digest) + "\r\n", true},
      // U+00A0 before, U+3000 after: Unicode white space.
      {"\xC2\xA0" + std::string(abc_digest) + "\xE3\x80\x80", true},
      {"", false},
      {empty_digest, false},
      {std::string(abc_digest).substr(0, 63), false},
      {std::string(abc_digest) + "0", false},
      {std::string(abc_digest) + "\xC2", false},
  };
  for (const auto& c : cases) {
    const auto result = verify_sha256(root() / "abc", c.expected);
    EXPECT_EQ(result.has_value(), c.matches) << c.expected;
    if (!result) {
      EXPECT_EQ(result.error(), Error::checksum()) << c.expected;
    }
  }
  const auto missing = verify_sha256(root() / "missing", abc_digest);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::io(ENOENT));
}

class Extract : public Sandbox {
 protected:
  fs::path archive() const { return root() / "package.zip"; }
  fs::path out() const { return root() / "out"; }
};

// A tree packed by a real archiver comes back identical: folders, files with their modes,
// links with their text, an empty folder, large incompressible and compressible content.
TEST_F(Extract, ArchivesOfRealToolsRoundTrip) {
  const fs::path src = root() / "src";
  write_file(src / "Foo.vst3/Contents/Info.plist", "<plist/>\n");
  write_file(src / "Foo.vst3/Contents/MacOS/Foo", random_bytes(700 * 1024, 2), 0755);
  write_file(src / "Foo.vst3/Contents/Resources/data/notes.txt", std::string(300000, 'a'), 0600);
  fs::create_directories(src / "Foo.vst3/Contents/Empty");
  fs::create_symlink("Resources/data", src / "Foo.vst3/Contents/link");
  const Snapshot expected = snapshot(src);

  const std::string tools[] = {
      "cd " + quote(src.string()) + " && zip -q -r -y " + quote(archive().string()) + " Foo.vst3",
      "cd " + quote(src.string()) + " && bsdtar --format zip -cf " + quote(archive().string()) +
          " Foo.vst3",
  };
  for (const auto& tool : tools) {
    fs::remove_all(out());
    fs::remove(archive());
    run(tool);
    const auto result = extract_zip(archive(), out());
    ASSERT_TRUE(result) << tool << ": " << result.error().message();
    EXPECT_EQ(snapshot(out()), expected) << tool;
  }
}

struct CraftedCase {
  std::string what;
  std::vector<Entry> entries;
  std::string error;  // the display text, empty for success
  Snapshot expected;  // what the destination holds afterwards
};

TEST_F(Extract, CraftedEntries) {
  constexpr std::uint32_t link = unix_mode(0120777);
  const CraftedCase cases[] = {
      {"a leading ./ is dropped",
       {{"./Foo.vst3/Contents/Info.plist", "p", 3, unix_mode(0100644)}},
       "",
       {{"Foo.vst3", "d"},
        {"Foo.vst3/Contents", "d"},
        {"Foo.vst3/Contents/Info.plist", "f 644 p"}}},
      {"only a first __MACOSX component is skipped",
       {{"__MACOSX/._Foo", "x"}, {"__macosx/a", "b"}, {"Foo.vst3/__MACOSX/c", "d"}},
       "",
       {{"__macosx", "d"},
        {"__macosx/a", "f 644 b"},
        {"Foo.vst3", "d"},
        {"Foo.vst3/__MACOSX", "d"},
        {"Foo.vst3/__MACOSX/c", "f 644 d"}}},
      {"doubled and trailing separators, folders, a backslash",
       {{"a//b/", ""}, {"a/b//f", "1"}, {"x\\", ""}, {"y\\z", "2"}},
       "",
       {{"a", "d"}, {"a/b", "d"}, {"a/b/f", "f 644 1"}, {"x\\", "d"}, {"y\\z", "f 644 2"}}},
      {"parent component",
       {{"ok.txt", "ok"}, {"../evil.txt", "evil"}},
       "Chemin refusé dans le paquet : ../evil.txt",
       {{"ok.txt", "f 644 ok"}}},
      {"absolute name",
       {{"/tmp/evil.txt", "evil"}},
       "Chemin refusé dans le paquet : /tmp/evil.txt",
       {}},
      {"parent component in the middle",
       {{"a/../b", "x"}},
       "Chemin refusé dans le paquet : a/../b",
       {}},
      {"empty name", {{"", "x"}}, "Chemin refusé dans le paquet : ", {}},
      {"only dots and separators", {{".//./", ""}}, "Chemin refusé dans le paquet : .//./", {}},
      {"Unix modes are masked to 777",
       {{"run", "r", 3, unix_mode(0100755)},
        {"suid", "s", 3, unix_mode(0104755)},
        {"all", "a", 3, unix_mode(0106777)},
        {"none", "n", 3, 0x20}},  // a Unix entry whose upper bits say nothing: mode 000
       "",
       {{"run", "f 755 r"}, {"suid", "f 755 s"}, {"all", "f 777 a"}, {"none", "f 0 n"}}},
      {"MS-DOS attributes",
       {{"ro", "1", 0, 0x21},
        {"rw", "2", 0, 0x20},
        {"Dir.vst3", "3", 0, 0x10},
        {"RoDir", "4", 0, 0x11}},
       "",
       {{"ro", "f 444 1"}, {"rw", "f 664 2"}, {"Dir.vst3", "f 775 3"}, {"RoDir", "f 555 4"}}},
      {"no attributes, or another host system: the default mode",
       {{"zero", "1", 3, 0}, {"ntfs", "2", 11, unix_mode(0100700)}, {"mac", "3", 19, 0x1}},
       "",
       {{"zero", "f 644 1"}, {"ntfs", "f 644 2"}, {"mac", "f 644 3"}}},
      {"folder bits without a trailing separator make a file",
       {{"Foo.vst3", "x", 3, unix_mode(040755)}},
       "",
       {{"Foo.vst3", "f 755 x"}}},
      {"links that stay inside",
       {{"Foo.vst3/Contents/link", "Resources/data", 3, link},
        {"a/b/link", "../../c", 3, link},
        {"a/here", "./.", 3, link}},
       "",
       {{"Foo.vst3", "d"},
        {"Foo.vst3/Contents", "d"},
        {"Foo.vst3/Contents/link", "l Resources/data"},
        {"a", "d"},
        {"a/b", "d"},
        {"a/b/link", "l ../../c"},
        {"a/here", "l ./."}}},
      {"a top-level link climbing out",
       {{"link", "../x", 3, link}},
       "Chemin refusé dans le paquet : link -> ../x",
       {}},
      {"an absolute link text",
       {{"Foo.vst3/l", "/etc", 3, link}},
       "Chemin refusé dans le paquet : Foo.vst3/l -> /etc",
       {}},
      {"a link climbing out on the way",
       {{"a/l", "../b/../..", 3, link}},
       "Chemin refusé dans le paquet : a/l -> ../b/../..",
       {}},
      {"a file through a link of the archive",
       {{"a/link", ".", 3, link}, {"a/link/f", "x"}},
       "Chemin refusé dans le paquet : a/link/f",
       {{"a", "d"}, {"a/link", "l ."}}},
      {"a link over a link of the archive",
       {{"l", "a", 3, link}, {"l", "b", 3, link}},
       "Chemin refusé dans le paquet : l",
       {{"l", "l a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out());
    make_zip(archive(), c.entries);
    const auto result = extract_zip(archive(), out());
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().message();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), Error::Kind::RefusedPath);
      EXPECT_EQ(result.error().message(), c.error);
    }
    EXPECT_EQ(snapshot(out()), c.expected);
  }
  // Nothing was written beside the destination.
  EXPECT_FALSE(fs::exists(root() / "evil.txt"));
  EXPECT_FALSE(fs::exists(root() / "x"));
}

// Texts that look inside, but climb from where another link of the archive leads: s leads to
// the destination itself, so s/.. is the folder around it.
TEST_F(Extract, LinksClimbingThroughLinksOfTheArchiveAreRefused) {
  constexpr std::uint32_t link = unix_mode(0120777);
  const std::vector<Entry> cases[] = {
      {{"s", ".", 3, link}, {"t", "s/..", 3, link}},
      // The link climbed through comes after the one that climbs.
      {{"a/t", "s/../..", 3, link}, {"a/s", ".", 3, link}},
  };
  for (const auto& entries : cases) {
    SCOPED_TRACE(entries[0].name);
    fs::remove_all(out());
    make_zip(archive(), entries);
    const auto result = extract_zip(archive(), out());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Error::Kind::RefusedPath);
    const fs::path inside = fs::weakly_canonical(out());
    for (const auto& item : fs::recursive_directory_iterator(out())) {
      if (!item.is_symlink()) continue;
      const fs::path target = fs::weakly_canonical(item.path());
      EXPECT_TRUE(target.native().starts_with(inside.native() + "/") || target == inside)
          << item.path() << " leads to " << target;
    }
  }
}

TEST_F(Extract, LinkTextsThatCannotBeLinksAreIo) {
  constexpr std::uint32_t link = unix_mode(0120777);
  const std::vector<Entry> cases[] = {
      {{"l", std::string("\xFF\xFE"), 3, link}},
      // The system would cut at the NUL and make a link to "..".
      {{"l", std::string("..\0x", 4), 3, link}},
  };
  for (const auto& entries : cases) {
    fs::remove_all(out());
    make_zip(archive(), entries);
    const auto result = extract_zip(archive(), out());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Error::Kind::Io);
    EXPECT_FALSE(fs::exists(fs::symlink_status(out() / "l")));
  }
}

TEST_F(Extract, ExistingLinkInTheDestinationIsNotFollowed) {
  fs::create_directories(out());
  fs::create_directories(root() / "elsewhere");
  fs::create_directory_symlink(root() / "elsewhere", out() / "pre");
  make_zip(archive(), {{"pre/x", "evil"}});
  const auto result = extract_zip(archive(), out());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::refused_path("pre/x"));
  EXPECT_TRUE(fs::is_empty(root() / "elsewhere"));
  // A file over an existing link is refused too, the link's target left alone.
  write_file(root() / "elsewhere/target", "keep");
  fs::create_symlink(root() / "elsewhere/target", out() / "file");
  make_zip(archive(), {{"file", "evil"}});
  EXPECT_EQ(extract_zip(archive(), out()).error(), Error::refused_path("file"));
  EXPECT_EQ(read_file(root() / "elsewhere/target"), "keep");
}

TEST_F(Extract, ExistingFileIsEmptiedFirst) {
  write_file(out() / "f", std::string(1000, 'x'), 0600);
  make_zip(archive(), {{"f", "new"}});
  ASSERT_TRUE(extract_zip(archive(), out()));
  EXPECT_EQ(snapshot(out()), (Snapshot{{"f", "f 600 new"}}));
}

TEST_F(Extract, EmptyArchiveLeavesAnEmptyFolder) {
  make_zip(archive(), {});
  ASSERT_TRUE(extract_zip(archive(), out()));
  EXPECT_TRUE(fs::is_directory(out()));
  EXPECT_TRUE(fs::is_empty(out()));
}

TEST_F(Extract, DamagedArchives) {
  // Missing file: the system's error.
  EXPECT_EQ(extract_zip(root() / "missing.zip", out()).error(), Error::io(ENOENT));
  EXPECT_FALSE(fs::exists(out()));

  // Not an archive: the reader's own text.
  write_file(archive(), "this is not a zip file at all, just text");
  const auto not_zip = extract_zip(archive(), out());
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error().kind(), Error::Kind::Zip);
  EXPECT_EQ(not_zip.error().message(), "Archive illisible : Not a zip archive");

  // A stored entry whose bytes were changed: the reader's CRC check fails while copying.
  const std::string payload(4000, 'P');
  make_zip(archive(), {{"good", "fine"}, {"bad", payload}});
  std::string bytes = read_file(archive());
  const auto at = bytes.find(payload);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 100] = 'Q';
  write_file(archive(), bytes);
  const auto crc = extract_zip(archive(), out());
  ASSERT_FALSE(crc);
  EXPECT_EQ(crc.error().kind(), Error::Kind::Io);
  EXPECT_NE(crc.error().message().find("CRC"), std::string::npos) << crc.error().message();
  EXPECT_EQ(read_file(out() / "good"), "fine");

  // Cut short: the central directory is gone.
  write_file(archive(), bytes.substr(0, bytes.size() / 2));
  const auto cut = extract_zip(archive(), out());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind(), Error::Kind::Zip);
}

class Prepare : public Sandbox {
 protected:
  fs::path archive() const { return root() / "download.zip"; }
  fs::path work() const { return root() / "work"; }
  fs::path staging() const { return work() / ("staging-" + std::to_string(::getpid())); }
  std::string digest() const { return sha256_file(archive()).value(); }
};

TEST_F(Prepare, UnpacksIntoAFreshStagingFolder) {
  make_zip(archive(), {{"Foo.vst3/Contents/Info.plist", "p"}});
  write_file(staging() / "stale/old", "old");
  const auto result = prepare_package(archive(), digest(), work());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, staging());
  EXPECT_EQ(snapshot(staging()), (Snapshot{{"Foo.vst3", "d"},
                                           {"Foo.vst3/Contents", "d"},
                                           {"Foo.vst3/Contents/Info.plist", "f 644 p"}}));
  EXPECT_TRUE(fs::exists(archive()));
}

TEST_F(Prepare, EmptyArchiveGivesAnEmptyStagingFolder) {
  make_zip(archive(), {});
  const auto result = prepare_package(archive(), digest(), work());
  ASSERT_TRUE(result);
  EXPECT_TRUE(fs::is_empty(*result));
}

TEST_F(Prepare, WrongDigestCreatesNothing) {
  make_zip(archive(), {{"Foo.vst3/x", "p"}});
  for (const std::string& expected : {std::string(), std::string(empty_digest)}) {
    EXPECT_EQ(prepare_package(archive(), expected, work()).error(), Error::checksum());
    EXPECT_FALSE(fs::exists(work()));
  }
  EXPECT_EQ(prepare_package(root() / "missing.zip", empty_digest, work()).error(),
            Error::io(ENOENT));
}

TEST_F(Prepare, FailedExtractionRemovesTheStagingFolder) {
  struct Case {
    std::vector<Entry> entries;
    Error::Kind kind;
  };
  const Case cases[] = {
      {{{"Foo.vst3/ok", "ok"}, {"../evil.txt", "evil"}}, Error::Kind::RefusedPath},
      {{{"Foo.vst3/ok", "ok"}, {"Foo.vst3/l", "../../x", 3, unix_mode(0120777)}},
       Error::Kind::RefusedPath},
  };
  for (const auto& c : cases) {
    make_zip(archive(), c.entries);
    const auto result = prepare_package(archive(), digest(), work());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_TRUE(fs::exists(archive()));
  }
  EXPECT_FALSE(fs::exists(work() / "evil.txt"));

  write_file(archive(), "not an archive");
  const auto not_zip = prepare_package(archive(), digest(), work());
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error().kind(), Error::Kind::Zip);
  EXPECT_FALSE(fs::exists(staging()));
}

}  // namespace
}  // namespace mirl::core::install
