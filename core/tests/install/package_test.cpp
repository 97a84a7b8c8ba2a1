/*
 * Tests the path of a downloaded package from digest check to unpacked staging folder. The Digest
 * tests compare the hashing code with known values and with openssl; the Extract tests unpack
 * archives made by real tools or crafted entry by entry, and compare the whole destination with a
 * snapshot; the Prepare tests join both steps. Refusals are checked as closely as successes: the
 * kind of error, what was already written, and that nothing landed outside the destination. The
 * tests need zip, bsdtar and openssl on the machine, and a Linux /proc.
 */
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

// Written in lower case, the form hex_digest gives; the upper-case variant is derived from these
// in a later test.
constexpr char empty_digest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char abc_digest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The standard fixes the output of mt19937 for a given seed, so each run sees the same bytes. Such
// data hardly compresses, which keeps archived entries close to their full size.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// A command that cannot be started gives an empty text and its exit status is dropped, so callers
// have to check what they got.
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
  // With -r openssl prints the digest first and the file name after it, so the first 64 characters
  // are the hex digest.
  const std::string openssl =
      command_output("openssl dgst -sha256 -r " + quote((root() / "big").string()));
  // Stops here when openssl is missing or fails, before substr compares a meaningless text.
  ASSERT_GE(openssl.size(), 64u);
  EXPECT_EQ(sha256_file(root() / "big").value(), openssl.substr(0, 64));
}

// Bytes fed in pieces of any size (a download's chunks) give the file's digest.
TEST_F(Digest, PiecesGiveTheFilesDigest) {
  const std::string bytes = random_bytes(200000, 3);
  write_file(root() / "big", bytes);
  Sha256 digest;
  // The pieces grow as 1, 4, 13, 40 and so on, so their borders fall at many different offsets
  // within the hash's 64-byte blocks. substr shortens the last one to what is left.
  for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 + 1) {
    digest.update(std::string_view(bytes).substr(at, step));
  }
  EXPECT_EQ(digest.hex_digest(), sha256_file(root() / "big").value());
  // It starts afresh afterwards.
  digest.update("abc");
  EXPECT_EQ(digest.hex_digest(), abc_digest);
  // The same on a thread of its own, across many blocks, and with nothing fed at all.
  const std::string large = random_bytes(37u << 20, 4);
  write_file(root() / "large", large);
  BackgroundSha256 background;
  // 37 MiB in steps of 1000003 makes 39 pieces. The odd step keeps their borders off any
  // power-of-two block size, so data has to be carried over from one block to the next.
  for (std::size_t at = 0; at < large.size(); at += 1000003) {
    background.update(std::string_view(large).substr(at, 1000003));
  }
  EXPECT_EQ(background.hex_digest(), sha256_file(root() / "large").value());
  EXPECT_EQ(BackgroundSha256().hex_digest(), empty_digest);
  { BackgroundSha256 abandoned; abandoned.update("abc"); }  // ends its thread unasked
  // match_sha256 compares two digests without a file and, like verify_sha256, ignores white space
  // around the expected one.
  EXPECT_EQ(match_sha256(abc_digest, " " + std::string(abc_digest) + "\n"), Result<void>());
  EXPECT_EQ(match_sha256(abc_digest, empty_digest).error(), Error::checksum());
}

TEST_F(Digest, UnreadableFileIsIo) {
  const auto missing = sha256_file(root() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  // Linux lets a folder be opened for reading and fails only the read itself, so this covers an
  // error that comes after a successful open.
  const auto folder = sha256_file(root());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().os_code(), EISDIR);
}

TEST_F(Digest, VerifyTrimsAndIgnoresCase) {
  write_file(root() / "abc", "abc");
  std::string upper = abc_digest;
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string expected;
    bool matches;
  };
  // A match needs the whole digest: 63 of its characters or one more are refused. The last case
  // ends in a lone lead byte of a UTF-8 sequence, which is not white space and must not be trimmed
  // away. Malformed and merely different texts give the same checksum error.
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
  // The expected digest is well formed here, so the missing file has to show as the system's error
  // and not as a checksum mismatch.
  const auto missing = verify_sha256(root() / "missing", abc_digest);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::io(ENOENT));
}

// The destination is not created in advance: extract_zip has to make it, and some tests check
// whether it did.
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
  // Taken from the source tree before packing, so each tool's archive is measured against the same
  // content, modes and link texts.
  const Snapshot expected = snapshot(src);

  // Each command changes into the source folder first so that entry names start with Foo.vst3. The
  // -y option makes zip store a link as a link rather than the file it points to.
  const std::string tools[] = {
      "cd " + quote(src.string()) + " && zip -q -r -y " + quote(archive().string()) + " Foo.vst3",
      "cd " + quote(src.string()) + " && bsdtar --format zip -cf " + quote(archive().string()) +
          " Foo.vst3",
      // A method read through the ZIP reader rather than straight from the archive's bytes.
      "cd " + quote(src.string()) + " && zip -q -r -y -Z bzip2 " + quote(archive().string()) +
          " Foo.vst3",
  };
  for (const auto& tool : tools) {
    // Both have to go before the next tool runs: zip adds to an existing archive, and files left
    // from the last round could hide a missing one.
    fs::remove_all(out());
    fs::remove(archive());
    run(tool);
    const auto result = extract_zip(archive(), out());
    ASSERT_TRUE(result) << tool << ": " << result.error().message();
    EXPECT_EQ(snapshot(out()), expected) << tool;
  }
}

// Many entries of every size, written by the workers, come back identical.
TEST_F(Extract, ManyEntriesRoundTrip) {
  const fs::path src = root() / "src";
  for (int i = 0; i < 400; ++i) {
    // Every fiftieth entry holds 2 MiB or slightly more, eight in all; the others range below 5000
    // bytes, such as 37 for i = 1 and 32 for i = 136.
    const std::size_t size = i % 50 == 0 ? (2u << 20) + i : static_cast<std::size_t>(i * 37 % 5000);
    const std::string content =
        i % 3 == 0 ? random_bytes(size, static_cast<unsigned>(i)) : std::string(size, static_cast<char>('a' + i % 26));
    // The files share 17 folders, so entries far apart in the archive need the same folder,
    // whichever worker comes first.
    write_file(src / ("Foo.vst3/g" + std::to_string(i % 17) + "/f" + std::to_string(i)), content,
               i % 2 == 0 ? 0644 : 0755);
  }
  // Large enough to be inflated and written by two threads.
  std::string large;
  // Alternates 100000 random bytes with 100000 equal ones until 9 MiB are reached, so that both
  // poorly and highly compressible stretches occur within one stream.
  for (int i = 0; large.size() < (9u << 20); ++i) {
    large += i % 2 == 0 ? random_bytes(100000, static_cast<unsigned>(i)) : std::string(100000, 'z');
  }
  write_file(src / "Foo.vst3/Contents/MacOS/Foo", large, 0755);
  const Snapshot expected = snapshot(src);
  run("cd " + quote(src.string()) + " && zip -q -r " + quote(archive().string()) + " Foo.vst3");
  const auto result = extract_zip(archive(), out());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(snapshot(out()), expected);
}

// Linux lists one entry per live thread of the process in this folder.
std::size_t running_threads() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"),
                                                 fs::directory_iterator()));
}

// Two damaged entries far apart: a large one whose damage shows only at its end, and a
// later small one that fails at once on another worker. The first in the archive's order
// is the one reported, everything before it is written, and no worker is left running.
TEST_F(Extract, FirstDamagedEntryInArchiveOrderIsReported) {
  const std::string payload = random_bytes(8u << 20, 9);
  // Builds 240 small entries, puts the two special ones at the given places, then damages the
  // finished archive's bytes directly, as a ZIP writer would not produce such an archive itself.
  const auto archive_with = [&](int large_at, int small_at) {
    std::vector<Entry> entries;
    for (int i = 0; i < 240; ++i) {
      std::string data = "entry " + std::to_string(i);
      if (i == large_at) data = payload;
      if (i == small_at) data = "SMALL-DAMAGED";
      entries.push_back({"f" + std::to_string(i), data, 3, 0, i % 2 == 0});
    }
    // Both are stored uncompressed because the damage is aimed by searching for their plain bytes
    // in the archive.
    entries[large_at].deflated = false;
    entries[small_at].deflated = false;
    make_zip(archive(), entries);
    std::string bytes = read_file(archive());
    // The large one: a changed byte near its end, caught by the CRC check.
    bytes[bytes.find(payload.substr(0, 64)) + payload.size() - 10] ^= 0x55;
    // The small one: a compression method no reader knows, in both of its headers.
    const std::string name = "f" + std::to_string(small_at);
    for (std::size_t at = bytes.find("PK\x03\x04"); at != std::string::npos;
         at = bytes.find("PK\x03\x04", at + 4)) {
      // A local header has 30 fixed bytes before the name, with the method at offset 8. Stored
      // data follows the name, so the S that begins SMALL-DAMAGED confirms the right entry and
      // keeps f20 from matching f200.
      if (bytes.compare(at + 30, name.size() + 1, name + "S") == 0) bytes[at + 8] = 97;
    }
    for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
         at = bytes.find("PK\x01\x02", at + 4)) {
      // The central directory has 46 fixed bytes before the name, the name's length at offset 28
      // and the method at offset 10. Comparing the length keeps a name from matching a longer one
      // that begins with it.
      if (bytes.compare(at + 46, name.size(), name) == 0 &&
          static_cast<unsigned char>(bytes[at + 28]) == name.size()) {
        bytes[at + 10] = 97;
      }
    }
    write_file(archive(), bytes);
  };
  // Counted before any extraction, so the same count afterwards shows that the workers were joined
  // before extract_zip returned.
  const std::size_t threads_before = running_threads();
  struct Case {
    int large_at;
    int small_at;
    Error::Kind kind;
  };
  // With the large entry at 40, the small one at 200 can fail long before the large one's CRC is
  // known, yet the CRC error must win. With the places swapped, the unknown method comes first and
  // gives a Zip error.
  for (const Case c : {Case{40, 200, Error::Kind::Io}, Case{200, 40, Error::Kind::Zip}}) {
    fs::remove_all(out());
    archive_with(c.large_at, c.small_at);
    const auto result = extract_zip(archive(), out());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind) << result.error().message();
    if (c.kind == Error::Kind::Io) {
      EXPECT_NE(result.error().message().find("CRC"), std::string::npos);
    }
    // Only entries before the first damaged one are promised. Later ones may or may not have been
    // written by other workers, so nothing is asserted about them.
    const int first = std::min(c.large_at, c.small_at);
    for (int i = 0; i < first; ++i) {
      EXPECT_EQ(read_file(out() / ("f" + std::to_string(i))), "entry " + std::to_string(i));
    }
    EXPECT_EQ(running_threads(), threads_before);
  }
}

struct CraftedCase {
  std::string what;
  std::vector<Entry> entries;
  std::string error;  // the display text, empty for success
  Snapshot expected;  // what the destination holds afterwards
};

// Each case runs against an empty destination and compares all of it, so a file too many fails as
// surely as one missing. On a refusal the entries before the refused one stay in place, as in the
// case where ok.txt survives ../evil.txt.
TEST_F(Extract, CraftedEntries) {
  // 0120000 is the file type of a symbolic link in Unix mode bits; the entry's data is then the
  // link's text.
  constexpr std::uint32_t link = unix_mode(0120777);
  // Links are judged by where they lead, not by their text alone. In the chain case x leads from
  // d0/d1/d2/d3 four levels up, to the destination itself. The text x/../../../.. looks as if it
  // ended in d0/d1, but followed through x it climbs three levels above the destination. In the
  // next case Evil.vst3 is harmless until d0/m exists: d0/m leads to the destination, so
  // d0/m/../.. would end two levels above it, and the later link is the one refused.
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
      {"Unix modes are masked to 777 and by the umask (022)",
       {{"run", "r", 3, unix_mode(0100755)},
        {"suid", "s", 3, unix_mode(0104755)},
        {"all", "a", 3, unix_mode(0106777)},
        {"none", "n", 3, 0x20}},  // a Unix entry whose upper bits say nothing: mode 000
       "",
       {{"run", "f 755 r"}, {"suid", "f 755 s"}, {"all", "f 755 a"}, {"none", "f 0 n"}}},
      {"MS-DOS attributes, masked by the umask (022)",
       {{"ro", "1", 0, 0x21},
        {"rw", "2", 0, 0x20},
        {"Dir.vst3", "3", 0, 0x10},
        {"RoDir", "4", 0, 0x11}},
       "",
       {{"ro", "f 444 1"}, {"rw", "f 644 2"}, {"Dir.vst3", "f 755 3"}, {"RoDir", "f 555 4"}}},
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
      {"links followed through links that stay inside",
       {{"a/b/up", "..", 3, link}, {"a/b/c", "up/x", 3, link}, {"top", "a/b/up/b/up/..", 3, link}},
       "",
       {{"a", "d"},
        {"a/b", "d"},
        {"a/b/up", "l .."},
        {"a/b/c", "l up/x"},
        {"top", "l a/b/up/b/up/.."}}},
      {"a chain of links leading out, each text staying inside on its own",
       {{"d0/d1/d2/d3/x", "../../../..", 3, link},
        {"d0/d1/d2/d3/y", "x/../../../..", 3, link},
        {"Evil.vst3", "d0/d1/d2/d3/y/secret-folder", 3, link}},
       "Chemin refusé dans le paquet : d0/d1/d2/d3/y -> x/../../../..",
       {{"d0", "d"},
        {"d0/d1", "d"},
        {"d0/d1/d2", "d"},
        {"d0/d1/d2/d3", "d"},
        {"d0/d1/d2/d3/x", "l ../../../.."}}},
      {"a later link leading an earlier one out",
       {{"Evil.vst3", "d0/m/../..", 3, link}, {"d0/", ""}, {"d0/m", "..", 3, link}},
       "Chemin refusé dans le paquet : d0/m -> ..",
       {{"Evil.vst3", "l d0/m/../.."}, {"d0", "d"}}},
      {"a NUL byte in a name",
       {{"ok", "1"}, {std::string("Foo.vst3/\0evil", 14), "x"}},
       "Chemin refusé dans le paquet : Foo.vst3/ evil",
       {{"ok", "f 644 1"}}},
      {"empty and small deflated entries",
       {{"empty", "", 3, 0, true}, {"one", "1", 3, 0, true}},
       "",
       {{"empty", "f 644 "}, {"one", "f 644 1"}}},
      {"a second entry of one name replaces the first, keeping its mode",
       {{"f", "one", 3, unix_mode(0100750)}, {"f", "two"}, {"g", "three"}},
       "",
       {{"f", "f 750 two"}, {"g", "f 644 three"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Entries of the previous case would otherwise show up in this snapshot or stand in the way.
    fs::remove_all(out());
    make_zip(archive(), c.entries);
    const auto result = extract_zip(archive(), out());
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(result) << result.error().message();
    } else {
      ASSERT_FALSE(result);
      // Every failure in this table is a refusal; failures reported by the system or by the reader
      // have tests of their own.
      EXPECT_EQ(result.error().kind(), Error::Kind::RefusedPath);
      EXPECT_EQ(result.error().message(), c.error);
    }
    EXPECT_EQ(snapshot(out()), c.expected);
  }
  // Nothing was written beside the destination.
  EXPECT_FALSE(fs::exists(root() / "evil.txt"));
  // The climbing link texts above aim at this name beside the destination.
  EXPECT_FALSE(fs::exists(root() / "x"));
}

// A world-writable binary is not installed as such: the process's umask applies to the
// recorded bits as it does to every file the process creates.
TEST_F(Extract, RecordedModesAreMaskedByTheUmask) {
  make_zip(archive(), {{"open", "x", 3, unix_mode(0100777)}, {"dos", "y", 0, 0x20}});
  struct Case {
    mode_t umask;
    Snapshot expected;
  };
  // The Unix entry starts from 777, so umask 002 leaves 775. The MS-DOS one starts from 664 and
  // not 666, as umask 0 shows; 077 then leaves 600.
  const Case cases[] = {
      {022, {{"open", "f 755 x"}, {"dos", "f 644 y"}}},
      {077, {{"open", "f 700 x"}, {"dos", "f 600 y"}}},
      {002, {{"open", "f 775 x"}, {"dos", "f 664 y"}}},
      {0, {{"open", "f 777 x"}, {"dos", "f 664 y"}}},
  };
  for (const auto& c : cases) {
    fs::remove_all(out());
    ::umask(c.umask);
    // The umask belongs to the whole process, so it is put back right after this call, before a
    // failing ASSERT can leave the test and before the next case creates files.
    const auto result = extract_zip(archive(), out());
    ::umask(022);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(snapshot(out()), c.expected) << std::oct << c.umask;
  }
}

// Something in the way of an entry fails as the system says, after the entries before it.
TEST_F(Extract, EntriesInTheWayOfEachOtherFailWithTheSystemsError) {
  struct Case {
    std::vector<Entry> entries;
    int os_code;
    Snapshot expected;
  };
  // In turn: a folder where a file is, a file below a file, a file where a folder is, and a link
  // where a file is. The last gives EEXIST because symlink never replaces what exists. These are
  // plain collisions and not attempts to leave the destination, so the system's code is expected
  // instead of a refused path.
  const Case cases[] = {
      {{{"a", "1"}, {"f", "x"}, {"f/", ""}}, ENOTDIR, {{"a", "f 644 1"}, {"f", "f 644 x"}}},
      {{{"f", "x"}, {"f/g", "y"}}, ENOTDIR, {{"f", "f 644 x"}}},
      {{{"d/", ""}, {"d", "x"}}, EISDIR, {{"d", "d"}}},
      {{{"f", "x"}, {"f", "y", 3, unix_mode(0120777)}}, EEXIST, {{"f", "f 644 x"}}},
  };
  for (const auto& c : cases) {
    fs::remove_all(out());
    make_zip(archive(), c.entries);
    const auto result = extract_zip(archive(), out());
    ASSERT_FALSE(result) << c.entries.back().name;
    EXPECT_EQ(result.error().os_code(), c.os_code) << result.error().message();
    EXPECT_EQ(snapshot(out()), c.expected);
  }
}

// Texts that look inside, but climb from where another link of the archive leads: s leads to
// the destination itself, so s/.. is the folder around it.
TEST_F(Extract, LinksClimbingThroughLinksOfTheArchiveAreRefused) {
  constexpr std::uint32_t link = unix_mode(0120777);
  // In the second case a/t reads s/../.. and by its text ends at the destination. Once a/s leads
  // to a itself, the first .. already reaches the destination and the second leaves it.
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
    // Whichever link was refused, those that remain are resolved in full and must end inside. The
    // slash added to the prefix keeps a sibling such as out2 from passing as inside.
    const fs::path inside = fs::weakly_canonical(out());
    for (const auto& item : fs::recursive_directory_iterator(out())) {
      // The iterator does not descend through links, so links are met as items and their targets
      // are not walked.
      if (!item.is_symlink()) continue;
      const fs::path target = fs::weakly_canonical(item.path());
      EXPECT_TRUE(target.native().starts_with(inside.native() + "/") || target == inside)
          << item.path() << " leads to " << target;
    }
  }
}

TEST_F(Extract, LinkTextsThatCannotBeLinksAreIo) {
  constexpr std::uint32_t link = unix_mode(0120777);
  // Neither text can be turned into a link faithfully, so the expected error is Io and not a
  // refused path. The first is not valid UTF-8.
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
    // symlink_status looks at the link itself. A plain exists would follow it and miss a link
    // whose target is not there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out() / "l")));
  }
}

TEST_F(Extract, ExistingLinkInTheDestinationIsNotFollowed) {
  fs::create_directories(out());
  fs::create_directories(root() / "elsewhere");
  // This link was there before the archive, so the refusal has to come from looking at the
  // destination and not from what the entries declare.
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
  // The path alone is reported, without an arrow and target: the entry is an ordinary file and
  // only the link in its place is the obstacle.
  EXPECT_EQ(extract_zip(archive(), out()).error(), Error::refused_path("file"));
  EXPECT_EQ(read_file(root() / "elsewhere/target"), "keep");
}

TEST_F(Extract, ExistingFileIsEmptiedFirst) {
  // Without emptying, the three new bytes would be followed by 997 old ones. The mode 600 also
  // stays, since the file is reused and not created anew.
  write_file(out() / "f", std::string(1000, 'x'), 0600);
  make_zip(archive(), {{"f", "new"}});
  ASSERT_TRUE(extract_zip(archive(), out()));
  EXPECT_EQ(snapshot(out()), (Snapshot{{"f", "f 600 new"}}));
}

TEST_F(Extract, EmptyArchiveLeavesAnEmptyFolder) {
  make_zip(archive(), {});
  ASSERT_TRUE(extract_zip(archive(), out()));
  // The folder is made even when no entry asks for it, so callers can rely on it after any
  // success.
  EXPECT_TRUE(fs::is_directory(out()));
  EXPECT_TRUE(fs::is_empty(out()));
}

TEST_F(Extract, DamagedArchives) {
  // Missing file: the system's error.
  EXPECT_EQ(extract_zip(root() / "missing.zip", out()).error(), Error::io(ENOENT));
  // The archive is opened before the destination is created, so a missing one leaves no trace.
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
  // Guards the change below: at npos the index would lie far outside the text.
  ASSERT_NE(at, std::string::npos);
  bytes[at + 100] = 'Q';
  write_file(archive(), bytes);
  const auto crc = extract_zip(archive(), out());
  ASSERT_FALSE(crc);
  EXPECT_EQ(crc.error().kind(), Error::Kind::Io);
  EXPECT_NE(crc.error().message().find("CRC"), std::string::npos) << crc.error().message();
  // The intact entry before the damaged one is written in full even though the call fails.
  EXPECT_EQ(read_file(out() / "good"), "fine");

  // Cut short: the central directory is gone.
  write_file(archive(), bytes.substr(0, bytes.size() / 2));
  // A ZIP reader finds the entries through the central directory at the end of the file. Without
  // it nothing can be listed, so this is a Zip error and not a failed read of one entry.
  const auto cut = extract_zip(archive(), out());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind(), Error::Kind::Zip);
}

TEST_F(Extract, DamagedDeflatedAndEncryptedEntries) {
  // A deflated stream with changed bytes, small or large (inflated and written by two
  // threads): the inflater or the CRC check refuses it.
  std::string text;
  // The multiplication scatters the numbers, so lines next to each other differ and the deflated
  // stream stays long enough to hold the damaged stretch.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
  for (const std::size_t size : {text.size(), std::size_t{12} << 20}) {
    std::string content;
    while (content.size() < size) content += text;
    fs::remove_all(out());
    make_zip(archive(), {{"good", "fine"}, {"bad", content, 3, 0, true}});
    std::string bytes = read_file(archive());
    const std::size_t data = bytes.find("bad") + 3;  // the local header's name, then the stream
    // Starting 200 bytes in leaves the headers and the beginning of the stream intact, so the
    // entry opens normally and fails only while it is being inflated or checked.
    for (std::size_t i = 0; i < 16; ++i) bytes[data + 200 + i] = static_cast<char>(0xA5 ^ i);
    write_file(archive(), bytes);
    const auto damaged = extract_zip(archive(), out());
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind(), Error::Kind::Io) << damaged.error().message();
    EXPECT_EQ(read_file(out() / "good"), "fine");
  }

  // An encrypted entry goes to the ZIP reader, which cannot read it without a password.
  fs::remove_all(out());
  // zip would otherwise add the encrypted file to the damaged archive of the last round.
  fs::remove(archive());
  write_file(root() / "src/secret", "hidden");
  run("cd " + quote((root() / "src").string()) + " && zip -q -P pw " + quote(archive().string()) +
      " secret");
  const auto encrypted = extract_zip(archive(), out());
  ASSERT_FALSE(encrypted);
  // Kind Zip, unlike damaged data: the reader refuses to open the entry, so no reading of its
  // content ever fails.
  EXPECT_EQ(encrypted.error().kind(), Error::Kind::Zip) << encrypted.error().message();
}

class Prepare : public Sandbox {
 protected:
  fs::path archive() const { return root() / "download.zip"; }
  fs::path work() const { return root() / "work"; }
  // The name holds the process id, and the tests run prepare_package in their own process, so both
  // sides arrive at the same folder.
  fs::path staging() const { return work() / ("staging-" + std::to_string(::getpid())); }
  // Hashes the archive as it is at the time of the call, so the archive has to be written first.
  std::string digest() const { return sha256_file(archive()).value(); }
};

TEST_F(Prepare, UnpacksIntoAFreshStagingFolder) {
  make_zip(archive(), {{"Foo.vst3/Contents/Info.plist", "p"}});
  // A leftover from an earlier run under the same process id. The exact snapshot below fails if it
  // survives.
  write_file(staging() / "stale/old", "old");
  const auto result = prepare_package(archive(), digest(), work());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, staging());
  EXPECT_EQ(snapshot(staging()), (Snapshot{{"Foo.vst3", "d"},
                                           {"Foo.vst3/Contents", "d"},
                                           {"Foo.vst3/Contents/Info.plist", "f 644 p"}}));
  // The package itself stays; removing it is left to the caller.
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
  // An empty expected digest is a mismatch and not a request to skip the check. The work folder
  // must not even appear, which shows that the check comes before anything is created.
  for (const std::string& expected : {std::string(), std::string(empty_digest)}) {
    EXPECT_EQ(prepare_package(archive(), expected, work()).error(), Error::checksum());
    EXPECT_FALSE(fs::exists(work()));
  }
  EXPECT_EQ(prepare_package(root() / "missing.zip", empty_digest, work()).error(),
            Error::io(ENOENT));
}

// A digest computed while the package was written is the one checked: the file is not
// read for it again.
TEST_F(Prepare, KnownDigestIsCheckedInsteadOfReadingTheFile) {
  make_zip(archive(), {{"Foo.vst3/x", "p"}});
  // The expected digest is the file's real one, but the known digest passed last differs from it.
  // The mismatch shows that the known one is what gets compared.
  EXPECT_EQ(prepare_package(archive(), digest(), work(), empty_digest).error(),
            Error::checksum());
  EXPECT_FALSE(fs::exists(work()));
  // Neither digest is the file's own, yet the call succeeds because the two agree. A caller must
  // therefore pass only a digest computed from the very bytes it wrote.
  const auto result = prepare_package(archive(), empty_digest, work(), empty_digest);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(fs::exists(*result / "Foo.vst3/x"));
}

TEST_F(Prepare, FailedExtractionRemovesTheStagingFolder) {
  struct Case {
    std::vector<Entry> entries;
    Error::Kind kind;
  };
  // In both cases Foo.vst3/ok is written before the refusal, so there is something to clean up.
  // The link in the second climbs from Foo.vst3 to the staging folder and then out of it.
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
    // Only the staging folder is removed on failure; the downloaded archive stays.
    EXPECT_TRUE(fs::exists(archive()));
  }
  // From the staging folder, ../evil.txt would have landed here.
  EXPECT_FALSE(fs::exists(work() / "evil.txt"));

  write_file(archive(), "not an archive");
  // The digest is taken from this very text, so the check passes and the failure comes from the
  // ZIP reader.
  const auto not_zip = prepare_package(archive(), digest(), work());
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error().kind(), Error::Kind::Zip);
  EXPECT_FALSE(fs::exists(staging()));
}

}  // namespace
}  // namespace mirl::core::install
