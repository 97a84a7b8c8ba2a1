/*
 * Exercises replace_executable on a real folder holding one old executable. Besides the content,
 * the tests count the folder's entries, so a temporary file left behind by a success or a failure
 * is noticed. The failure test also provokes a write error in the middle of the new file through a
 * process-wide limit.
 */
#include "mirl/updater/install.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "fixtures.hpp"

namespace mirl::updater {
namespace {

namespace fs = std::filesystem;

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_);
    test::write_file(app_, "old executable");
    // An executable mode that ordinary file creation would not give, so finding it afterwards
    // shows that it was carried over.
    fs::permissions(app_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  // The folder holds only the application, with its old content.
  void expect_untouched() const {
    EXPECT_EQ(test::read_file(app_), "old executable");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
  }

  // Declared first because the two paths below are built from it.
  test::TempDir dir_;
  fs::path folder_ = dir_.path() / "bin";
  fs::path app_ = folder_ / "kestrune-mirl";
};

TEST_F(Install, ReplacesTheExecutableKeepingItsPermissions) {
  ASSERT_TRUE(replace_executable(app_, "new executable"));
  EXPECT_EQ(test::read_file(app_), "new executable");
  EXPECT_EQ(fs::status(app_).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(Install, ReplacesTheFileALinkLeadsTo) {
  // The link lies outside the folder, and it must still be a link afterwards: only the file behind
  // it changes.
  const auto link = dir_.path() / "link";
  fs::create_symlink(app_, link);
  ASSERT_TRUE(replace_executable(link, "new executable"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::read_file(app_), "new executable");
}

TEST_F(Install, FailuresLeaveTheOldExecutable) {
  const auto missing = replace_executable(folder_ / "absent", "new");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Error::Kind::Install);
  EXPECT_TRUE(missing.error().message.starts_with("Failed to install the update (locating "));
  EXPECT_FALSE(replace_executable(folder_, "new"));  // a folder is not an executable
  expect_untouched();

  // A write that fails part-way: the file size limit stops it with EFBIG.
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  // SIGXFSZ would end the process by default; when it is ignored, the write fails with EFBIG
  // instead.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // 4096 is far below the 100000 bytes written. Only the soft limit is lowered, so the process may
  // raise it again.
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  const auto too_big = replace_executable(app_, std::string(100000, 'n'));
  // Restored before the assertions, because a failing ASSERT leaves the test and the limit would
  // hold for those that follow.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message,
            "Failed to install the update (writing the new file): File too large (os error 27)");
  expect_untouched();
}

}  // namespace
}  // namespace mirl::updater
