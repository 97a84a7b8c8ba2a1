/*
 * Checks where plug-in and settings folders are placed, how locations compare, how the settings
 * file is rewritten and how a folder is tested for writing. The path tests set HOME and compare
 * the results with literal paths. The settings tests put a file or an obstacle on disk, call
 * set_custom_vst3_dir, then look at the bytes or the error. All but the location comparison use
 * the sandbox fixture's folders, and environment changes act on the whole process, so each test
 * sets the variables whose literal values it depends on.
 */
#include "mirl/core/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "sandbox.hpp"

namespace mirl::core {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

class Paths : public Sandbox {};

TEST_F(Paths, FoldersUnderHome) {
  ::setenv("HOME", "/Users/example", 1);
  EXPECT_EQ(plugins_root(Scope::User), "/Users/example/Library/Audio/Plug-Ins");
  EXPECT_EQ(plugins_root(Scope::Custom), "/Users/example/Library/Audio/Plug-Ins");
  EXPECT_EQ(kestrune_support_dir(), "/Users/example/Library/Application Support/Kestrune Audio");
  EXPECT_EQ(app_support_dir(), "/Users/example/Library/Application Support/Kestrune Audio/Mirl");
  EXPECT_EQ(settings_file(),
            "/Users/example/Library/Application Support/Kestrune Audio/Mirl/settings.json");
  EXPECT_EQ(probe_file("/x/y"), "/x/y/.kestrune-mirl-probe-" + std::to_string(::getpid()));

  const Location target = install_target();
  EXPECT_EQ(target.vst3.native(), "/Users/example/Library/Audio/Plug-Ins/VST3");
  ASSERT_TRUE(target.au);
  EXPECT_EQ(target.au->native(), "/Users/example/Library/Audio/Plug-Ins/Components");
  EXPECT_EQ(target.scope, Scope::User);
  EXPECT_FALSE(target.legacy);

  // The order is part of the contract: the per-user install target comes first, the machine-wide
  // location second and marked legacy. The second one sits under system_root_ here, not under
  // /Library.
  const auto scan = scan_locations();
  EXPECT_EQ(scan[0], target);
  EXPECT_EQ(scan[1], Location::under(Scope::System, system_root_, true));
  EXPECT_EQ(scan[1].vst3, system_root_ / "VST3");
  EXPECT_TRUE(scan[1].legacy);
  EXPECT_EQ(scan[1].scope, Scope::System);
}

// HOME wins over USERPROFILE, which counts when HOME is unset. An empty HOME is not the same as an
// unset one: it gives the relative "Library/...", while having neither variable gives
// "./Library/...". Bytes that are not UTF-8 pass through unchanged, and comparing native() catches
// any respelling.
TEST_F(Paths, HomeVariables) {
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> profile;
    std::string root;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "./Library/Audio/Plug-Ins"},
      {"", std::nullopt, "Library/Audio/Plug-Ins"},
      {std::nullopt, "/profile", "/profile/Library/Audio/Plug-Ins"},
      {"/home/a", "/profile", "/home/a/Library/Audio/Plug-Ins"},
      {"/home/\xFF\xFE", std::nullopt, "/home/\xFF\xFE/Library/Audio/Plug-Ins"},
  };
  for (const auto& c : cases) {
    // Both variables are set or cleared for every case, because a value left from the case before
    // would change the result.
    c.home ? ::setenv("HOME", c.home->c_str(), 1) : ::unsetenv("HOME");
    c.profile ? ::setenv("USERPROFILE", c.profile->c_str(), 1) : ::unsetenv("USERPROFILE");
    EXPECT_EQ(plugins_root(Scope::User).native(), c.root);
    EXPECT_EQ(install_target().vst3.native(), c.root + "/VST3");
  }
}

TEST_F(Paths, MachineWideRootIgnoresHome) {
  // Clears the override of the machine-wide root, so the real default path is what gets compared.
  set_system_plugins_root_for_testing(std::nullopt);
  for (const char* home : {"/Users/example", "", "/"}) {
    ::setenv("HOME", home, 1);
    EXPECT_EQ(plugins_root(Scope::System).native(), "/Library/Audio/Plug-Ins");
    EXPECT_EQ(scan_locations()[1].au->native(), "/Library/Audio/Plug-Ins/Components");
  }
}

// Repeated slashes, a trailing slash and a "." after the start do not count, but a leading "./"
// does. ".." is not resolved and letter case matters. The == of fs::path is stricter: it holds
// "/a/b" and "/a//b/" to be different.
TEST(Location, EqualityByComponents) {
  struct Case {
    fs::path a;
    fs::path b;
    bool equal;
  };
  const Case cases[] = {
      {"/a/b", "/a//b/", true}, {"/a/./b", "/a/b", true},     {"/a/b/.", "/a/b", true},
      {"a/b", "a//b//", true},  {"/a/b/../c", "/a/c", false}, {"/a/b/..", "/a", false},
      {"./a", "a", false},      {".//a", "./a", true},        {"/a", "a", false},
      {"/a/B", "/a/b", false},
  };
  for (const auto& c : cases) {
    const auto la = Location::vst3_only(Scope::Custom, c.a);
    const auto lb = Location::vst3_only(Scope::Custom, c.b);
    EXPECT_EQ(la == lb, c.equal) << c.a << " vs " << c.b;
    // under() appends subfolders to the root, so the odd spelling now lies in the middle of the
    // path instead of at its end.
    EXPECT_EQ(Location::under(Scope::User, c.a, false) == Location::under(Scope::User, c.b, false),
              c.equal)
        << c.a << " vs " << c.b;
  }
  // Each comparison below differs from base in one respect: scope, legacy flag, or the missing au
  // folder.
  const auto base = Location::under(Scope::User, "/r", false);
  EXPECT_NE(base, Location::under(Scope::System, "/r", false));
  EXPECT_NE(base, Location::under(Scope::User, "/r", true));
  EXPECT_NE(base, Location::vst3_only(Scope::User, "/r/VST3"));
  const auto only = Location::vst3_only(Scope::Custom, "/x/");
  // Equality ignores the trailing slash, yet the stored path keeps the spelling it was given.
  EXPECT_EQ(only.vst3.native(), "/x/");
  EXPECT_FALSE(only.au);
  EXPECT_FALSE(only.legacy);
}

TEST_F(Paths, SettingsFileRewrites) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // absent: no file
    std::optional<fs::path> folder;
    std::string after;
  };
  // Output is indented by two spaces, has no final newline, and sorts keys by byte: "Z" (5A), "a",
  // "z", then "é" (C3 A9). Unreadable content counts as an empty object. A readable array survives
  // when no folder is set, but gives way to a new object when one is.
  const Case cases[] = {
      {"new file", std::nullopt, fs::path("/Volumes/Audio/VST3"),
       "{\n  \"vst3_dir\": \"/Volumes/Audio/VST3\"\n}"},
      {"keys sorted, others kept", R"({"b":1,"a":true})", fs::path("/p"),
       "{\n  \"a\": true,\n  \"b\": 1,\n  \"vst3_dir\": \"/p\"\n}"},
      {"replace", R"({"vst3_dir":"/old","x":"y"})", fs::path("/new"),
       "{\n  \"vst3_dir\": \"/new\",\n  \"x\": \"y\"\n}"},
      {"remove without file", std::nullopt, std::nullopt, "{}"},
      {"remove", R"({"vst3_dir":"/old","k":[]})", std::nullopt, "{\n  \"k\": []\n}"},
      {"invalid json", "{not json", fs::path("/p"), "{\n  \"vst3_dir\": \"/p\"\n}"},
      {"not UTF-8", "{\"a\":\"\xFF\"}", fs::path("/p"), "{\n  \"vst3_dir\": \"/p\"\n}"},
      {"array with folder", "[1,2]", fs::path("/p"), "{\n  \"vst3_dir\": \"/p\"\n}"},
      {"array kept", "[1,2]", std::nullopt, "[\n  1,\n  2\n]"},
      {"nested layout and byte order",
       R"({"z":{"y":[1,{}],"x":null},"\u00e9":"\u00e9\n\"\u0001","Z":{},"a":[[]]})", fs::path("/p"),
       "{\n  \"Z\": {},\n  \"a\": [\n    []\n  ],\n  \"vst3_dir\": \"/p\",\n"
       "  \"z\": {\n    \"x\": null,\n    \"y\": [\n      1,\n      {}\n    ]\n  },\n"
       "  \"\xC3\xA9\": \"\xC3\xA9\\n\\\"\\u0001\"\n}"},
      {"folder not UTF-8", std::nullopt, fs::path("/a\xFF/b\"c"),
       "{\n  \"vst3_dir\": \"/a\xEF\xBF\xBD/b\\\"c\"\n}"},
      // Nested too deep to be written back: malformed, whatever else it holds.
      {"deep array", std::string(100000, '[') + std::string(100000, ']'), std::nullopt, "{}"},
      {"deep member", "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       fs::path("/p"), "{\n  \"vst3_dir\": \"/p\"\n}"},
      // The JSON reader would stop at the NUL and keep "a"; JSON holds no raw NUL.
      {"text after a NUL byte", std::string("{\"a\":1}\0{", 9), fs::path("/p"),
       "{\n  \"vst3_dir\": \"/p\"\n}"},
      {"brackets in strings do not count", "{\"a\":\"\\\"" + std::string(1000, '[') + "\"}",
       std::nullopt, "{\n  \"a\": \"\\\"" + std::string(1000, '[') + "\"\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings live below this folder, so removing it gives each case a clean start and makes "no
    // file" true.
    fs::remove_all(home_ / "Library");
    if (c.before) write_file(settings_file(), *c.before);
    ASSERT_TRUE(set_custom_vst3_dir(c.folder));
    EXPECT_EQ(read_file(settings_file()), c.after);
  }
  EXPECT_EQ(settings_file(),
            home_ / "Library/Application Support/Kestrune Audio/Mirl/settings.json");
}

TEST_F(Paths, SettingsFileFailuresAreIo) {
  // The settings folder cannot be made: a plain file stands where a folder should be.
  write_file(home_ / "Library", "");
  auto result = set_custom_vst3_dir(fs::path("/p"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::io(ENOTDIR));
  EXPECT_EQ(result.error().message(), "Not a directory (os error 20)");

  // The file cannot be written: a folder has its name.
  fs::remove(home_ / "Library");
  // The parent folders now exist, so the failure comes from the settings path itself. Passing no
  // folder still reaches it, since a removal writes the file too.
  fs::create_directories(settings_file());
  result = set_custom_vst3_dir(std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::io(EISDIR));
}

TEST_F(Paths, WritableMakesTheFolderAndLeavesNoProbe) {
  const fs::path folder = root_ / "new/deeper/VST3";
  EXPECT_TRUE(writable(folder));
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));

  // A probe file left behind by an earlier run of this process id is emptied and removed.
  write_file(probe_file(folder), "old");
  // The probe's name holds only the process id, so this call meets the leftover file under the
  // very name it uses.
  EXPECT_TRUE(writable(folder));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(Paths, WritableAnswersFalse) {
  // These fail for every user, root included.
  write_file(root_ / "file", "x");
  // A plain file in the path blocks the call whatever the permissions, which is why root gets the
  // same answer.
  EXPECT_FALSE(writable(root_ / "file"));
  EXPECT_FALSE(writable(root_ / "file/sub"));
}

TEST_F(Paths, WritableOnFolderWithoutWritePermission) {
  const fs::path folder = root_ / "readonly";
  fs::create_directories(folder);
  // The child below runs as another user and must be able to pass through root_. Otherwise a false
  // answer could come from the parent folder instead of the read-only one.
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  if (::geteuid() != 0) {
    EXPECT_FALSE(writable(folder));
  } else {
    // Root ignores permission bits, so the check runs in a child process that has
    // dropped to the unprivileged user "nobody".
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first, because after setuid the process no longer has the right to change
      // it. _exit ends the child without running the test runner's exit handlers or flushing
      // buffers copied from the parent.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(writable(folder) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the child ended normally, not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered true, 2: could not drop privileges";
  }
  EXPECT_TRUE(fs::is_empty(folder));
  ::chmod(folder.c_str(), 0755);
}

}  // namespace
}  // namespace mirl::core
