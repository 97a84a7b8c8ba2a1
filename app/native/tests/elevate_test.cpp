// The privileged helper mode, run as the real executable without any display.
#include "mirl/app/elevate.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A private folder for one test, named by process and test so that parallel runs do not meet. It
// must be created inside a running test, because current_test_info() is null elsewhere.
struct Sandbox {
  fs::path root = fs::temp_directory_path() / ("mirl-elevate-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  Sandbox() {
    // Clears what an aborted run with the same process number may have left; old files could
    // otherwise satisfy a check.
    fs::remove_all(root);
    fs::create_directories(root / "vst3");
  }
  // Also runs when an ASSERT leaves the test early.
  ~Sandbox() { fs::remove_all(root); }
};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the executable in `cwd` without DISPLAY, WAYLAND_DISPLAY or a session bus.
int run_helper(const std::vector<std::string>& args, const fs::path& cwd) {
  // Arguments are put between single quotes for the shell, so spaces are fine but no argument or
  // path may contain a single quote.
  std::string command = "cd '" + cwd.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS '" +
                        std::string(MIRL_EXECUTABLE) + "'";
  for (const auto& a : args) command += " '" + a + "'";
  // Both streams land in the working folder, where a test can check that the helper printed
  // nothing.
  command += " >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  // A helper ended by a signal gives -1, which no test expects, so a crash cannot pass as status 0
  // or 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Elevate, RemoveOfAMissingProductSucceedsWithAnEmptyResult) {
  Sandbox box;
  const fs::path result = box.root / "result.txt";
  EXPECT_EQ(run_helper({"--kestrune-elevated", "remove", (box.root / "vst3").string(), "Foo", result.string()}, box.root), 0);
  // Checked separately because read() also returns an empty string for a file that does not exist.
  EXPECT_TRUE(fs::exists(result));
  EXPECT_EQ(read(result), "");
  EXPECT_EQ(read(box.root / "stdout.txt") + read(box.root / "stderr.txt"), "");
}

TEST(Elevate, RemoveTakesTheVst3BundleAway) {
  Sandbox box;
  fs::create_directories(box.root / "vst3" / "Foo.vst3" / "Contents");
  const fs::path result = box.root / "result.txt";
  EXPECT_EQ(run_helper({"--kestrune-elevated", "remove", (box.root / "vst3").string(), "Foo", result.string()}, box.root), 0);
  EXPECT_FALSE(fs::exists(box.root / "vst3" / "Foo.vst3"));
  EXPECT_EQ(read(result), "");
}

TEST(Elevate, PlaceMovesVst3BundlesAndRefusesAPackageWithoutOne) {
  Sandbox box;
  fs::create_directories(box.root / "staging" / "Foo.vst3" / "Contents");
  // A .component beside the .vst3 bundle must not make the placement fail.
  fs::create_directories(box.root / "staging" / "Foo.component");
  const fs::path result = box.root / "result.txt";
  EXPECT_EQ(run_helper({"--kestrune-elevated", "place", (box.root / "staging").string(), (box.root / "vst3").string(),
                        "1.2.0", result.string()},
                       box.root),
            0);
  EXPECT_TRUE(fs::is_directory(box.root / "vst3" / "Foo.vst3"));
  EXPECT_EQ(read(result), "");

  fs::create_directories(box.root / "only-au" / "Bar.component");
  // The result path is the one from the first run, so the error text has to replace whatever that
  // run left there.
  EXPECT_EQ(run_helper({"--kestrune-elevated", "place", (box.root / "only-au").string(), (box.root / "vst3").string(),
                        "1.0.0", result.string()},
                       box.root),
            1);
  EXPECT_EQ(read(result), "Le paquet ne contient aucun plugin (.vst3 ou .component).");
  EXPECT_FALSE(fs::exists(box.root / "vst3" / "Bar.component"));
}

TEST(Elevate, InvalidArgumentsFailWithTheText) {
  Sandbox box;
  const std::string vst3 = (box.root / "vst3").string();
  const std::string result = (box.root / "result.txt").string();
  // The rows have an argument too many for each command, a command in the wrong letter case and an
  // unknown command. The last argument is where the text is expected, even when the rest is
  // invalid.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--kestrune-elevated", "place", "s", vst3, "1.0", "extra", result},
           {"--kestrune-elevated", "remove", vst3, "Foo", "extra", result},
           {"--kestrune-elevated", "PLACE", "s", vst3, "1.0", result},
           {"--kestrune-elevated", "other", result}}) {
    // Without this the text from the previous row would satisfy the check.
    fs::remove(result);
    EXPECT_EQ(run_helper(args, box.root), 1) << args[2];
    EXPECT_EQ(read(result), "Arguments invalides.") << args[2];
  }
}

TEST(Elevate, SwitchAloneWritesNothingAndAMissingResultFolderKeepsTheStatus) {
  Sandbox box;
  EXPECT_EQ(run_helper({"--kestrune-elevated"}, box.root), 1);
  // With the switch alone, the last argument is the switch itself; taking it for the result path
  // would create a file of that name in the working folder.
  EXPECT_FALSE(fs::exists(box.root / "--kestrune-elevated"));
  // The result cannot be written, but the removal itself succeeded, so the status stays 0 and the
  // folder is not created to make room for the file.
  EXPECT_EQ(run_helper({"--kestrune-elevated", "remove", (box.root / "vst3").string(), "Foo",
                        (box.root / "missing" / "result.txt").string()},
                       box.root),
            0);
  EXPECT_FALSE(fs::exists(box.root / "missing"));
}

TEST(Elevate, TheResultFileIsNotWrittenThroughALink) {
  Sandbox box;
  const fs::path precious = box.root / "precious.txt";
  {
    // The temporary stream is flushed and closed at the end of this statement, before the helper
    // starts.
    std::ofstream(precious) << "keep";
  }
  const fs::path result = box.root / "result.txt";
  fs::create_symlink(precious, result);
  // Success would write an empty result, which through the link would wipe the target. The later
  // failing run covers the case where there is text to write.
  EXPECT_EQ(run_helper({"--kestrune-elevated", "remove", (box.root / "vst3").string(), "Foo", result.string()}, box.root), 0);
  EXPECT_EQ(read(precious), "keep");
  EXPECT_TRUE(fs::is_symlink(result));
  EXPECT_EQ(run_helper({"--kestrune-elevated", "bad", result.string()}, box.root), 1);
  EXPECT_EQ(read(precious), "keep");
}

TEST(Elevate, NotTheHelperModeAnswersNothing) {
  // The first element is the program name. The switch counts only directly after it and in exact
  // letter case; otherwise the call returns empty and a normal start can go on.
  EXPECT_FALSE(mirl::app::elevated_main({"kestrune-mirl"}));
  EXPECT_FALSE(mirl::app::elevated_main({"kestrune-mirl", "--KESTRUNE-ELEVATED", "remove", "a", "b", "c"}));
  EXPECT_FALSE(mirl::app::elevated_main({"kestrune-mirl", "x", "--kestrune-elevated"}));
}

TEST(Elevate, RequestsFailWithTheAdministratorText) {
  Sandbox box;
  const auto placed = mirl::app::request_elevated_placement(box.root, box.root / "vst3", "1.0", box.root);
  const auto removed = mirl::app::request_elevated_removal(box.root / "vst3", "Foo", box.root);
  // error() may be read only from a failed result, so the test stops here if either request
  // succeeded.
  ASSERT_FALSE(placed);
  ASSERT_FALSE(removed);
  EXPECT_EQ(placed.error(), "Autorisation administrateur : uniquement sous Windows.");
  EXPECT_EQ(removed.error(), "Autorisation administrateur : uniquement sous Windows.");
}

}  // namespace
