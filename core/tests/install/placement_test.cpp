#include "mirl/core/install/placement.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support.hpp"

namespace mirl::core::install {
namespace {
using namespace testing;

// The real file system, except that the step numbered `fail_at` (from 1) fails with EIO.
class FailingOps : public FileOps {
 public:
  explicit FailingOps(int fail_at) : fail_at_(fail_at) {}
  int steps() const { return step_; }

  std::error_code create_directories(const fs::path& p) override {
    return next() ? FileOps::create_directories(p) : failure();
  }
  std::error_code remove_all(const fs::path& p) override {
    return next() ? FileOps::remove_all(p) : failure();
  }
  std::error_code rename(const fs::path& a, const fs::path& b) override {
    return next() ? FileOps::rename(a, b) : failure();
  }
  std::error_code list(const fs::path& p, std::vector<fs::directory_entry>& e) override {
    return next() ? FileOps::list(p, e) : failure();
  }
  std::error_code copy_symlink(const fs::path& a, const fs::path& b) override {
    return next() ? FileOps::copy_symlink(a, b) : failure();
  }
  std::error_code copy_file(const fs::path& a, const fs::path& b) override {
    return next() ? FileOps::copy_file(a, b) : failure();
  }

 private:
  bool next() { return ++step_ != fail_at_; }
  static std::error_code failure() { return {EIO, std::system_category()}; }
  int fail_at_;
  int step_ = 0;
};

void make_bundle(const fs::path& bundle, const std::string& version) {
  write_file(bundle / "Contents/Info.plist", "<version>" + version + "</version>");
  write_file(bundle / "Contents/MacOS/binary", "code " + version, 0755);
  fs::create_symlink("Resources/data", bundle / "Contents/link");
  fs::create_symlink("../nowhere", bundle / "Contents/dangling");
  write_file(bundle / "Contents/Resources/data/setuid", "s", 04755);
}

void make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

dev_t device_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_dev;
}

class Placement : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    staging_ = root() / "staging";
    fs::create_directories(staging_);
  }
  const fs::path& staging() const { return staging_; }
  fs::path plugins() const { return root() / "Plug-Ins"; }
  Location both() const { return Location::under(Scope::User, plugins(), false); }
  fs::path vst3(const std::string& name) const { return plugins() / "VST3" / name; }
  fs::path au(const std::string& name) const { return plugins() / "Components" / name; }

  // A staging folder on another file system (a tmpfs) than the plug-in folders.
  void use_other_volume() {
    other_ = make_temp_dir("/dev/shm");
    staging_ = other_ / "staging";
    fs::create_directories(staging_);
    ASSERT_NE(device_of(other_), device_of(root()));
  }
  void TearDown() override {
    if (!other_.empty()) fs::remove_all(other_);
    other_.clear();
    Sandbox::TearDown();
  }

 private:
  fs::path staging_;
  fs::path other_;
};

TEST_F(Placement, BundlesInKeepsTopLevelBundleFoldersSortedByName) {
  fs::create_directories(staging() / "Foo.vst3");
  fs::create_directories(staging() / "Foo.component");
  fs::create_directories(staging() / "Foo.VST3");
  fs::create_directories(staging() / ".vst3");
  fs::create_directories(staging() / "sub/Nested.vst3");
  fs::create_directories(staging() / "Foo.vst3.bak");
  write_file(staging() / "Plain.vst3", "file");
  fs::create_directory_symlink("Foo.vst3", staging() / "Linked.vst3");
  fs::create_symlink("missing", staging() / "Broken.component");
  const auto found = bundles_in(staging());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<Bundle>{{Format::Au, staging() / "Foo.component"},
                                         {Format::Vst3, staging() / "Foo.vst3"},
                                         {Format::Vst3, staging() / "Linked.vst3"}}));
}

TEST_F(Placement, BundlesInFailures) {
  EXPECT_EQ(bundles_in(staging()).error(), Error::no_plugin());
  fs::create_directories(staging() / "Foo.VST3");
  fs::create_directories(staging() / "sub/Nested.vst3");
  write_file(staging() / "Plain.vst3", "file");
  EXPECT_EQ(bundles_in(staging()).error(), Error::no_plugin());
  EXPECT_EQ(bundles_in(root() / "missing").error(), Error::io(ENOENT));
}

TEST_F(Placement, PlacesEveryBundleInItsFolder) {
  make_bundle(staging() / "Foo.vst3", "2");
  make_bundle(staging() / "Foo.component", "2");
  const Snapshot bundle = snapshot(staging() / "Foo.vst3");
  const auto placed = place_bundles(staging(), both());
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(*placed, (std::vector<fs::path>{au("Foo.component"), vst3("Foo.vst3")}));
  EXPECT_EQ(snapshot(vst3("Foo.vst3")), bundle);
  EXPECT_EQ(snapshot(au("Foo.component")), bundle);
  EXPECT_TRUE(fs::is_empty(staging()));
}

TEST_F(Placement, Vst3OnlyLocationTakesOnlyVst3Bundles) {
  make_bundle(staging() / "Foo.vst3", "2");
  make_bundle(staging() / "Foo.component", "2");
  const Location folder = Location::vst3_only(Scope::Custom, root() / "custom");
  const auto placed = place_bundles(staging(), folder);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, std::vector<fs::path>{root() / "custom/Foo.vst3"});
  EXPECT_TRUE(fs::exists(staging() / "Foo.component"));

  // Audio Units alone for such a location: nothing to place, nothing touched.
  const Location other = Location::vst3_only(Scope::Custom, root() / "other");
  EXPECT_EQ(place_bundles(staging(), other).error(), Error::no_plugin());
  EXPECT_FALSE(fs::exists(root() / "other"));
  EXPECT_TRUE(fs::exists(staging() / "Foo.component"));
}

TEST_F(Placement, ReplacesInstalledCopyAndRemovesBackups) {
  make_bundle(vst3("Foo.vst3"), "1");
  write_file(vst3("Foo.vst3/Contents/only-in-old"), "old");
  // A backup left over by an earlier run, and an unrelated bundle that stays.
  write_file(vst3(".Foo.vst3.kestrune-old/stale"), "stale");
  make_bundle(vst3("Other.vst3"), "9");
  make_bundle(staging() / "Foo.vst3", "2");
  const Snapshot fresh = snapshot(staging() / "Foo.vst3");
  const Snapshot other = snapshot(vst3("Other.vst3"));

  ASSERT_TRUE(place_bundles(staging(), both()));
  EXPECT_EQ(snapshot(vst3("Foo.vst3")), fresh);
  EXPECT_EQ(snapshot(vst3("Other.vst3")), other);
  EXPECT_FALSE(fs::exists(vst3(".Foo.vst3.kestrune-old")));
  EXPECT_EQ(backup_path(vst3("Foo.vst3")), vst3(".Foo.vst3.kestrune-old"));
  EXPECT_EQ(backup_path(fs::path("/p") / "B\xFFr.vst3"),
            fs::path("/p/.B\xEF\xBF\xBDr.vst3.kestrune-old"));
}

TEST_F(Placement, CopiesAcrossVolumes) {
  use_other_volume();
  make_bundle(staging() / "Foo.vst3", "2");
  make_bundle(vst3("Foo.vst3"), "1");
  const Snapshot fresh = snapshot(staging() / "Foo.vst3");
  // The rename really fails there, so the copy path runs.
  std::error_code ec;
  fs::rename(staging() / "Foo.vst3", plugins() / "probe", ec);
  ASSERT_EQ(ec.value(), EXDEV);

  const auto placed = place_bundles(staging(), both());
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(snapshot(vst3("Foo.vst3")), fresh);
  EXPECT_EQ(fresh.at("Contents/link"), "l Resources/data");
  EXPECT_EQ(fresh.at("Contents/Resources/data/setuid"), "f 4755 s");
  EXPECT_FALSE(fs::exists(staging() / "Foo.vst3"));
  EXPECT_FALSE(fs::exists(vst3(".Foo.vst3.kestrune-old")));
}

// A real failure: the second bundle holds a socket, which cannot be copied to the other
// volume. Everything placed before is taken back and the installed copies return.
TEST_F(Placement, FailedCopyRollsBackEveryBundle) {
  use_other_volume();
  make_bundle(staging() / "A.vst3", "2");
  make_bundle(staging() / "B.vst3", "2");
  make_socket(staging() / "B.vst3/Contents/socket");
  make_bundle(vst3("A.vst3"), "1");
  make_bundle(vst3("B.vst3"), "1");
  make_bundle(au("A.component"), "1");
  const Snapshot before = snapshot(plugins());

  const auto placed = place_bundles(staging(), both());
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().kind(), Error::Kind::Io);
  EXPECT_NE(placed.error().os_code(), 0);
  EXPECT_EQ(snapshot(plugins()), before);
  // The bundle that was never reached stays staged.
  EXPECT_TRUE(fs::exists(staging() / "B.vst3/Contents/socket"));
}

// Every file-system step of a placement is made to fail in turn. Each time the placement
// either recovers (a failed move falls back to a copy; a failed backup removal is ignored)
// and every bundle is in place, or it fails and the plug-in folders are exactly as before.
TEST_F(Placement, AnyFailingStepRestoresThePluginFolders) {
  for (const bool other_volume : {false, true}) {
    SCOPED_TRACE(other_volume ? "across volumes" : "same volume");
    int total = 0;
    int failures = 0;
    for (int step = 0; step == 0 || step <= total; ++step) {
      SCOPED_TRACE(step);
      TearDown();
      SetUp();
      if (other_volume) use_other_volume();
      make_bundle(staging() / "Foo.component", "2");
      make_bundle(staging() / "Foo.vst3", "2");
      make_bundle(staging() / "Zed.vst3", "2");
      make_bundle(au("Foo.component"), "1");
      make_bundle(vst3("Zed.vst3"), "1");
      write_file(plugins() / "VST3/unrelated.txt", "keep");
      const Snapshot before = snapshot(plugins());
      const Snapshot fresh = snapshot(staging() / "Foo.vst3");

      FailingOps ops(step);  // step 0: nothing fails, and the steps are counted
      const auto placed = place_bundles(staging(), both(), ops);
      if (step == 0) total = ops.steps();
      if (placed) {
        EXPECT_EQ(placed->size(), 3u);
        for (const auto& bundle : {au("Foo.component"), vst3("Foo.vst3"), vst3("Zed.vst3")}) {
          EXPECT_EQ(snapshot(bundle), fresh);
        }
        EXPECT_EQ(read_file(plugins() / "VST3/unrelated.txt"), "keep");
      } else {
        ++failures;
        EXPECT_EQ(placed.error(), Error::io(EIO));
        EXPECT_EQ(snapshot(plugins()), before);
      }
    }
    // Across volumes the copy adds a step per file, folder and link.
    EXPECT_GE(total, other_volume ? 30 : 9);
    EXPECT_GE(failures, other_volume ? 25 : 5);
  }
}

TEST_F(Placement, CopyDirKeepsLinksAndModes) {
  const fs::path src = root() / "src";
  make_bundle(src, "1");
  write_file(src / "private", "p", 0600);
  fs::create_directories(src / "empty");
  ASSERT_TRUE(copy_dir(src, root() / "a/b/dst"));
  EXPECT_EQ(snapshot(root() / "a/b/dst"), snapshot(src));

  make_socket(src / "socket");
  const auto failed = copy_dir(src, root() / "dst2");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::Io);
  EXPECT_EQ(copy_dir(root() / "missing", root() / "dst3").error(), Error::io(ENOENT));
}

TEST_F(Placement, UninstallRemovesVst3ThenAudioUnit) {
  EXPECT_EQ(uninstall(both(), "Foo").value(), std::vector<fs::path>{});

  make_bundle(vst3("Foo.vst3"), "1");
  make_bundle(au("Foo.component"), "1");
  make_bundle(vst3("Foobar.vst3"), "1");
  EXPECT_EQ(uninstall(both(), "Foo").value(),
            (std::vector<fs::path>{vst3("Foo.vst3"), au("Foo.component")}));
  EXPECT_FALSE(fs::exists(vst3("Foo.vst3")));
  EXPECT_FALSE(fs::exists(au("Foo.component")));
  EXPECT_TRUE(fs::exists(vst3("Foobar.vst3")));

  // A linked bundle: the link goes, its target stays.
  make_bundle(root() / "real.vst3", "1");
  fs::create_directory_symlink(root() / "real.vst3", vst3("Foo.vst3"));
  EXPECT_EQ(uninstall(both(), "Foo").value(), std::vector<fs::path>{vst3("Foo.vst3")});
  EXPECT_FALSE(fs::exists(fs::symlink_status(vst3("Foo.vst3"))));
  EXPECT_TRUE(fs::exists(root() / "real.vst3/Contents/Info.plist"));
}

TEST_F(Placement, UninstallStopsAtTheFirstFailure) {
  make_bundle(vst3("Foo.vst3"), "1");
  make_bundle(au("Foo.component"), "1");
  FailingOps ops(1);
  EXPECT_EQ(uninstall(both(), "Foo", ops).error(), Error::io(EIO));
  EXPECT_TRUE(fs::exists(au("Foo.component")));
  EXPECT_TRUE(fs::exists(vst3("Foo.vst3")));
}

TEST_F(Placement, UninstallNamesThatReachElsewhereRemoveNothing) {
  make_bundle(plugins() / "x.vst3", "1");
  const Snapshot before = snapshot(plugins());
  for (const std::string& name :
       {std::string("../x"), std::string("..\0", 3), std::string("a/b")}) {
    EXPECT_EQ(uninstall(both(), name).value(), std::vector<fs::path>{});
  }
  EXPECT_EQ(snapshot(plugins()), before);
}

}  // namespace
}  // namespace mirl::core::install
