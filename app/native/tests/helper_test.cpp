// The privileged helper mode as the real executable, killed in the middle of a placement and
// run twice at once. Its own test program: it drives the executable many times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mirl/app/install.hpp"
#include "mirl/core/paths.hpp"
#include "mirl/shell/testing/test_shell.hpp"
#include "sandbox.hpp"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A bundle's files by relative path: the content of each file, "-> text" for a link.
using Content = std::map<std::string, std::string>;

Content content_of(const fs::path& bundle) {
  Content out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(bundle, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(bundle, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(bundle).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = read(it->path());
    } else {
      out[rel] = "/";
    }
  }
  return out;
}

// A bundle of many files, so that a copy of it takes a while.
void make_big_bundle(const fs::path& bundle, const std::string& tag, int files = 800) {
  fs::create_directories(bundle / "Contents/Resources");
  std::ofstream(bundle / "Contents/Info.plist") << "<version>" << tag << "</version>";
  fs::create_symlink("Resources", bundle / "Contents/link");
  for (int i = 0; i < files; ++i) {
    std::ofstream(bundle / "Contents/Resources" / ("f" + std::to_string(i))) << tag << " " << i;
  }
  std::ofstream(bundle / "Contents/Resources" / ("only-" + tag)) << tag;
}

// The names that placements use beside the bundles, in a folder.
std::vector<std::string> work_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".kestrune-") != std::string::npos) names.push_back(name);
  }
  return names;
}

// Starts the executable as a helper, with no display and its output dropped.
pid_t spawn_helper(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::dup2(null, 2);
  std::vector<char*> argv;
  std::string program = MIRL_EXECUTABLE;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

int wait_status(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
}

// A sandbox whose HOME holds the per-user plug-in folders (where start-up settles) and whose
// staging folders lie on another file system (/dev/shm), so that bundles are copied.
class HelperRuns : public mirl::core::testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    std::string shm = "/dev/shm/mirl-helper-XXXXXX";
    ASSERT_NE(::mkdtemp(shm.data()), nullptr);
    shm_ = shm;
    struct stat a {}, b {};
    ::stat(shm_.c_str(), &a);
    ::stat(root_.c_str(), &b);
    ASSERT_NE(a.st_dev, b.st_dev);
    shell_.set_environment({{"HOME", home_.string()}});
  }
  void TearDown() override {
    fs::remove_all(shm_);
    Sandbox::TearDown();
  }
  fs::path vst3() const { return mirl::core::install_target().vst3; }
  std::vector<std::string> place_args(const fs::path& staging, const fs::path& result) const {
    return {"--kestrune-elevated", "place", staging.string(), vst3().string(), "2.0.0", result.string()};
  }

  fs::path shm_;
  mirl::shell::testing::TestShell shell_;
};

// A helper killed at any moment of a placement across volumes (a crash, a power cut) never
// leaves a partial bundle under the real name; the next start-up puts the folder in order
// with one whole bundle, old or new, and the next placement works.
TEST_F(HelperRuns, KilledMidPlacementLeavesAWholeBundle) {
  const fs::path templates = root_ / "templates";
  make_big_bundle(templates / "old/Foo.vst3", "old");
  make_big_bundle(templates / "new/Foo.vst3", "new");
  const Content old_bundle = content_of(templates / "old/Foo.vst3");
  const Content new_bundle = content_of(templates / "new/Foo.vst3");
  const fs::path dest = vst3() / "Foo.vst3";

  // Kill after a delay, or once the folder shows a given stage of the placement.
  struct Moment {
    int delay_ms;
    std::string stage;  // a work name to wait for first, or empty
  };
  std::vector<Moment> moments{{0, ""}, {0, ".Foo.vst3.kestrune-new"}, {0, ".Foo.vst3.kestrune-old"}};
  for (const int ms : {10, 60}) moments.push_back({ms, ""});
  int killed = 0;
  for (const Moment& moment : moments) {
    SCOPED_TRACE(std::to_string(moment.delay_ms) + " ms " + moment.stage);
    fs::remove_all(dest);
    fs::create_directories(vst3());
    fs::copy(templates / "old", vst3(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const fs::path staging = shm_ / "staging";
    fs::remove_all(staging);
    fs::copy(templates / "new", staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

    const pid_t helper = spawn_helper(place_args(staging, root_ / "result.txt"));
    ASSERT_GT(helper, 0);
    if (!moment.stage.empty()) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!fs::exists(vst3() / moment.stage) && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(helper, &status, WNOHANG) == helper) break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(moment.delay_ms));
    ::kill(helper, SIGKILL);
    if (wait_status(helper) == -SIGKILL) ++killed;

    const Content now = content_of(dest);
    EXPECT_TRUE(now.empty() || now == old_bundle || now == new_bundle)
        << "a partial bundle of " << now.size() << " entries under the real name";

    // Start-up.
    mirl::app::clear_leftovers(shell_);
    const Content settled = content_of(dest);
    EXPECT_TRUE(settled == old_bundle || settled == new_bundle)
        << "after start-up: " << settled.size() << " entries";
    EXPECT_EQ(work_names(vst3()), std::vector<std::string>{});

    // The next placement.
    fs::remove_all(staging);
    fs::copy(templates / "new", staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    EXPECT_EQ(wait_status(spawn_helper(place_args(staging, root_ / "result.txt"))), 0);
    EXPECT_EQ(read(root_ / "result.txt"), "");
    EXPECT_TRUE(content_of(dest) == new_bundle);
    EXPECT_EQ(work_names(vst3()), std::vector<std::string>{});
  }
  EXPECT_GE(killed, 3) << "the helpers ended before they could be killed";
}

// Two helpers placing into one folder at once: one after the other, never a bundle that
// mixes the files of both.
TEST_F(HelperRuns, TwoHelpersAtOnceNeverMixTheirBundles) {
  const fs::path dest = vst3() / "Foo.vst3";
  make_big_bundle(dest, "old");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<Content> packages;
    std::vector<pid_t> helpers;
    for (const std::string tag : {"a", "b"}) {
      const fs::path staging = shm_ / ("staging-" + tag);
      fs::remove_all(staging);
      make_big_bundle(staging / "Foo.vst3", tag + std::to_string(round));
      packages.push_back(content_of(staging / "Foo.vst3"));
    }
    for (const std::string tag : {"a", "b"}) {
      helpers.push_back(spawn_helper(place_args(shm_ / ("staging-" + tag), root_ / ("result-" + tag))));
    }
    for (std::size_t i = 0; i < helpers.size(); ++i) {
      const int status = wait_status(helpers[i]);
      const std::string text = read(root_ / (std::string("result-") + "ab"[i]));
      // Each either completes or fails with its reason.
      EXPECT_TRUE((status == 0 && text.empty()) || (status == 1 && !text.empty())) << status << " " << text;
    }
    const Content now = content_of(dest);
    EXPECT_TRUE(now == packages[0] || now == packages[1]) << "a mixed bundle of " << now.size() << " entries";
    EXPECT_EQ(work_names(vst3()), std::vector<std::string>{});
  }
}

}  // namespace
