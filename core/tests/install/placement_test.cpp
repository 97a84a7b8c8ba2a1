#include "mirl/core/install/placement.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "mirl/core/install/leftovers.hpp"
#include "support.hpp"

namespace mirl::core::install {
namespace {
using namespace testing;

// The real file system, except that the step numbered `fail_at` (from 1) fails with EIO, or
// with `kill` ends the process there at once (SIGKILL, as a crash or kill -9 would).
class FailingOps : public FileOps {
 public:
  explicit FailingOps(int fail_at, bool kill = false) : fail_at_(fail_at), kill_(kill) {}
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
  std::error_code flush(const fs::path& p) override {
    return next() ? FileOps::flush(p) : failure();
  }
  std::error_code write_file(const fs::path& p, std::string_view c) override {
    return next() ? FileOps::write_file(p, c) : failure();
  }

 private:
  bool next() {
    if (++step_ != fail_at_) return true;
    if (kill_) ::raise(SIGKILL);
    return false;
  }
  static std::error_code failure() { return {EIO, std::system_category()}; }
  int fail_at_;
  bool kill_;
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

// The names that placements use for their work beside the bundles, found below a folder.
std::vector<std::string> work_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& [path, kind] : snapshot(folder)) {
    if (path.find(".kestrune-") != std::string::npos) names.push_back(path);
  }
  return names;
}

// The process is killed at each file-system step of a placement in turn (a crash, a power
// cut, the application quitting). Right after the kill no bundle under its real name is
// partial; after the start-up's settling each is whole, the installed copy or the new one,
// with nothing left beside it; and the next placement works.
TEST_F(Placement, KilledAtAnyStepLeavesWholeBundlesAndTheNextStartSettles) {
  for (const bool other_volume : {false, true}) {
    SCOPED_TRACE(other_volume ? "across volumes" : "same volume");
    int total = 0;
    for (int step = 0; step == 0 || step <= total; ++step) {
      SCOPED_TRACE(step);
      TearDown();
      SetUp();
      if (other_volume) use_other_volume();
      make_bundle(staging() / "Foo.component", "2");
      make_bundle(staging() / "Foo.vst3", "2");
      make_bundle(staging() / "Zed.vst3", "2");
      make_bundle(au("Foo.component"), "1");
      make_bundle(vst3("Foo.vst3"), "1");
      const Snapshot installed = snapshot(vst3("Foo.vst3"));
      const Snapshot fresh = snapshot(staging() / "Foo.vst3");
      const std::vector<fs::path> bundles{au("Foo.component"), vst3("Foo.vst3"), vst3("Zed.vst3")};

      if (step == 0) {
        FailingOps counting(0);
        ASSERT_TRUE(place_bundles(staging(), both(), counting));
        total = counting.steps();
        continue;
      }
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        FailingOps ops(step, true);
        (void)place_bundles(staging(), both(), ops);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

      for (const fs::path& bundle : bundles) {
        const Snapshot now = snapshot(bundle);
        const bool was_there = bundle.filename() != "Zed.vst3";
        EXPECT_TRUE(now.empty() || now == fresh || (was_there && now == installed))
            << bundle << " is partial";
      }
      ASSERT_TRUE(settle_leftovers(both(), true));
      for (const fs::path& bundle : bundles) {
        const Snapshot now = snapshot(bundle);
        if (bundle.filename() == "Zed.vst3") {
          EXPECT_TRUE(now.empty() || now == fresh) << bundle;
        } else {
          EXPECT_TRUE(now == installed || now == fresh) << bundle;
        }
      }
      // The bundles it replaced went back together or stayed new together.
      EXPECT_EQ(snapshot(au("Foo.component")) == fresh, snapshot(vst3("Foo.vst3")) == fresh);
      EXPECT_EQ(work_names(plugins()), std::vector<std::string>{});

      const fs::path again = root() / "again";
      make_bundle(again / "Foo.component", "3");
      make_bundle(again / "Foo.vst3", "3");
      make_bundle(again / "Zed.vst3", "3");
      const Snapshot third = snapshot(again / "Foo.vst3");
      ASSERT_TRUE(place_bundles(again, both()));
      for (const fs::path& bundle : bundles) EXPECT_EQ(snapshot(bundle), third) << bundle;
      EXPECT_EQ(work_names(plugins()), std::vector<std::string>{});
    }
    EXPECT_GE(total, other_volume ? 30 : 9);
  }
}

// What a placement that never finished leaves is put in order before the next one and at
// start-up; names that only look alike are left alone.
TEST_F(Placement, SettlingRestoresMovedAsideBundlesAndDropsWorkCopies) {
  make_bundle(vst3(".Gone.vst3.kestrune-old"), "1");  // its bundle is missing
  make_bundle(vst3(".Half.vst3.kestrune-old"), "1");  // its bundle is partial
  write_file(vst3("Half.vst3/Contents/Info.plist"), "<version>2</version>");
  fs::create_directory_symlink("elsewhere", vst3(".Link.vst3.kestrune-old"));
  make_bundle(vst3(".New.vst3.kestrune-new"), "2");     // assembled, never swapped in
  make_bundle(vst3(".Done.vst3.kestrune-trash"), "1");  // thrown away, not yet removed
  make_bundle(vst3("Done.vst3"), "2");
  write_file(vst3(".hidden"), "keep");
  write_file(vst3(".kestrune-old"), "keep");
  write_file(vst3(".X.vst3.kestrune-older"), "keep");
  make_bundle(au(".Foo.component.kestrune-old"), "1");
  const Snapshot old_bundle = snapshot(vst3(".Gone.vst3.kestrune-old"));
  const Snapshot new_bundle = snapshot(vst3("Done.vst3"));

  ASSERT_TRUE(settle_leftovers(both(), true));
  EXPECT_EQ(snapshot(vst3("Gone.vst3")), old_bundle);
  EXPECT_EQ(snapshot(vst3("Half.vst3")), old_bundle);
  EXPECT_EQ(fs::read_symlink(vst3("Link.vst3")), "elsewhere");
  EXPECT_EQ(snapshot(vst3("Done.vst3")), new_bundle);
  EXPECT_EQ(snapshot(au("Foo.component")), old_bundle);
  EXPECT_FALSE(fs::exists(vst3("New.vst3")));
  const std::vector<std::string> look_alike{".X.vst3.kestrune-older", ".kestrune-old"};
  EXPECT_EQ(work_names(plugins() / "VST3"), look_alike);
  EXPECT_EQ(read_file(vst3(".hidden")), "keep");
  EXPECT_EQ(read_file(vst3(".kestrune-old")), "keep");

  // An earlier build killed mid-copy left a partial bundle and the whole one aside; the next
  // placement, failing too, must not lose the whole one.
  use_other_volume();
  write_file(vst3("Foo.vst3/Contents/Info.plist"), "partial");
  make_bundle(vst3(".Foo.vst3.kestrune-old"), "1");
  make_bundle(staging() / "Foo.vst3", "2");
  make_socket(staging() / "Foo.vst3/Contents/socket");
  EXPECT_FALSE(place_bundles(staging(), both()));
  EXPECT_EQ(snapshot(vst3("Foo.vst3")), old_bundle);
  EXPECT_EQ(work_names(plugins() / "VST3"), look_alike);

  // Removal settles first as well: the bundle moved aside is the one removed.
  make_bundle(vst3(".Foo.vst3.kestrune-old"), "1");
  EXPECT_EQ(uninstall(both(), "Foo").value(),
            (std::vector<fs::path>{vst3("Foo.vst3"), au("Foo.component")}));
  EXPECT_EQ(work_names(plugins() / "VST3"), look_alike);
  EXPECT_FALSE(fs::exists(vst3("Foo.vst3")));
}

// The real file system, except that a bundle under its backup name can be neither renamed
// nor removed (a clean-up that the system refuses).
class StuckBackups : public FileOps {
 public:
  std::error_code remove_all(const fs::path& p) override {
    return backup(p) ? refused() : FileOps::remove_all(p);
  }
  std::error_code rename(const fs::path& a, const fs::path& b) override {
    return backup(a) ? refused() : FileOps::rename(a, b);
  }

 private:
  static bool backup(const fs::path& p) { return p.filename().string().ends_with(".kestrune-old"); }
  static std::error_code refused() { return {EACCES, std::system_category()}; }
};

// A placement that put every bundle in but could not throw the installed copies away is done
// all the same: neither a later placement, nor a removal, nor the start-up's settling brings
// the older copies back, and once they can go, they go.
TEST_F(Placement, APlacementDoneStaysDoneWhenItsInstalledCopiesCannotGo) {
  make_bundle(staging() / "Foo.vst3", "2");
  make_bundle(staging() / "Foo.component", "2");
  ASSERT_TRUE(place_bundles(staging(), both()));
  make_bundle(staging() / "Foo.vst3", "3");
  make_bundle(staging() / "Foo.component", "3");
  const Snapshot third = snapshot(staging() / "Foo.vst3");

  StuckBackups stuck;
  const auto placed = place_bundles(staging(), both(), stuck);
  ASSERT_TRUE(placed) << placed.error().message();
  ASSERT_TRUE(fs::exists(vst3(".Foo.vst3.kestrune-old")));
  ASSERT_TRUE(fs::exists(au(".Foo.component.kestrune-old")));
  const auto still_third = [&] {
    EXPECT_EQ(snapshot(vst3("Foo.vst3")), third);
    EXPECT_EQ(snapshot(au("Foo.component")), third);
  };

  // The settling of a location that covers only one of the two folders leaves both alone.
  ASSERT_TRUE(settle_leftovers(Location::vst3_only(Scope::Custom, plugins() / "VST3"), true));
  EXPECT_TRUE(fs::exists(vst3(".Foo.vst3.kestrune-old")));
  still_third();

  // Another product comes and goes while the copies still cannot go.
  make_bundle(staging() / "Bar.vst3", "1");
  ASSERT_TRUE(place_bundles(staging(), both(), stuck));
  EXPECT_EQ(uninstall(both(), "Bar", stuck).value(), std::vector<fs::path>{vst3("Bar.vst3")});
  still_third();

  // Once they can: a removal of another product, then the start-up's settling.
  EXPECT_EQ(uninstall(both(), "Bar").value(), std::vector<fs::path>{});
  still_third();
  ASSERT_TRUE(settle_leftovers(both(), true));
  still_third();
  EXPECT_EQ(work_names(plugins()), std::vector<std::string>{});
}

// At start-up the settling does not wait for a placement that another process is making:
// that one settles the folder itself.
TEST_F(Placement, StartUpSettlingLeavesAFolderThatIsBusy) {
  make_bundle(vst3(".Foo.vst3.kestrune-old"), "1");
  {
    auto held = FolderLocks::take({plugins() / "VST3"}, true);
    ASSERT_TRUE(held);
    // Another lock on the folder, as another process would take it, is refused.
    EXPECT_EQ(FolderLocks::take({plugins() / "VST3"}, false).error(), Error::io(EWOULDBLOCK));
    ASSERT_TRUE(settle_leftovers(both(), false));
    EXPECT_TRUE(fs::exists(vst3(".Foo.vst3.kestrune-old")));
  }
  ASSERT_TRUE(settle_leftovers(both(), false));
  EXPECT_TRUE(fs::exists(vst3("Foo.vst3/Contents/Info.plist")));
  EXPECT_FALSE(fs::exists(vst3(".Foo.vst3.kestrune-old")));
  // Folders that do not exist are no failure.
  EXPECT_TRUE(settle_leftovers(Location::vst3_only(Scope::Custom, root() / "none"), true));
}

// A bundle of the package that is itself a link is refused before anything is touched: it
// would be placed as a link into the staging folder (dangling once that goes), or copied
// from wherever it leads, however far outside the package.
TEST_F(Placement, BundlesThatAreLinksAreRefused) {
  for (const bool other_volume : {false, true}) {
    for (const std::string label : {"sibling", "outside", "through links"}) {
      SCOPED_TRACE(label + (other_volume ? ", across volumes" : ""));
      TearDown();
      SetUp();
      if (other_volume) use_other_volume();
      const fs::path secret = root() / "home/secret-folder";
      // The link's text: relative to the staging folder, or absolute.
      const std::string text = label == "sibling"   ? "real"
                               : label == "outside" ? secret.string()
                                                    : "d0/d1/d2/d3/y/secret-folder";
      make_bundle(secret, "private");
      make_bundle(staging() / "real", "2");
      make_bundle(vst3("Foo.vst3"), "1");
      if (label == "through links") {
        // Each text alone climbs no higher than the package; together they lead out of it.
        fs::create_directories(staging() / "d0/d1/d2/d3");
        fs::create_directory_symlink(fs::relative(root() / "home", staging() / "d0/d1/d2/d3"),
                                     staging() / "d0/d1/d2/d3/x");
        fs::create_directory_symlink("x", staging() / "d0/d1/d2/d3/y");
      }
      fs::create_directory_symlink(text, staging() / "Foo.vst3");
      ASSERT_TRUE(fs::is_directory(staging() / "Foo.vst3"));
      const Snapshot before = snapshot(plugins());

      const auto placed = place_bundles(staging(), both());
      ASSERT_FALSE(placed);
      EXPECT_EQ(placed.error(), Error::refused_path("Foo.vst3 -> " + text));
      EXPECT_EQ(snapshot(plugins()), before);
      EXPECT_TRUE(fs::exists(secret / "Contents/Info.plist"));
    }
  }
}

// A full plug-in disk reports the system's own error, and the placement is rolled back.
TEST_F(Placement, AFullDiskReportsNoSpaceLeft) {
  const std::string expected = Error::io(ENOSPC).message();
  EXPECT_EQ(expected, "No space left on device (os error 28)");
  make_bundle(staging() / "Foo.vst3", "2");
  write_file(staging() / "Foo.vst3/Contents/Resources/big", std::string(1 << 20, 'x'));

  // The copy itself, into a device that is always full.
  EXPECT_EQ(FileOps::system().copy_file(staging() / "Foo.vst3/Contents/Resources/big", "/dev/full"),
            std::error_code(ENOSPC, std::system_category()));

  // A small file system of its own for the plug-ins, where the system lets us mount one.
  const fs::path small = root() / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  }
  const Location location = Location::vst3_only(Scope::Custom, small / "VST3");
  make_bundle(small / "VST3/Foo.vst3", "1");
  const Snapshot before = snapshot(small);
  const auto placed = place_bundles(staging(), location);
  const Snapshot after = snapshot(small);
  ::umount(small.c_str());
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().message(), expected);
  EXPECT_EQ(after, before);
}

// Staging folders whose process is gone are removed; those of running processes stay.
TEST_F(Placement, StagingFoldersOfEndedProcessesAreRemoved) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const fs::path work = root() / "downloads";
  const fs::path dead = work / ("staging-" + std::to_string(child));
  const fs::path own = work / ("staging-" + std::to_string(::getpid()));
  make_bundle(dead / "Foo.vst3", "1");
  make_bundle(own / "Foo.vst3", "1");
  for (const char* other : {"staging-", "staging-x1", "staging-0", "staging--5", "other"}) {
    fs::create_directories(work / other);
  }
  EXPECT_EQ(remove_stale_staging(work), std::vector<fs::path>{dead});
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(own / "Foo.vst3"));
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 6);
  EXPECT_EQ(remove_stale_staging(root() / "missing"), std::vector<fs::path>{});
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
