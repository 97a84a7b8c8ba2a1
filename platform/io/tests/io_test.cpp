/*
 * Exercises the descriptor owner and the file helpers against real files, pipes and links. Each Io
 * test gets its own temporary folder, removed afterwards. A std::error_code converts to true on
 * failure, so EXPECT_FALSE around a write or a close means that it succeeded.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mirl/io/fd.hpp"
#include "mirl/io/file.hpp"

namespace mirl::io {
namespace {

namespace fs = std::filesystem;

class Io : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "mirl-io-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// F_GETFD changes nothing and fails on a closed number. Ask before opening anything else, since
// the system reuses the lowest free number.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST_F(Io, FdClosesOnceAndHandsOver) {
  Fd a = open_fd((dir_ / "f").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_TRUE(a.valid());
  const int raw = a.get();
  EXPECT_NE(::fcntl(raw, F_GETFD) & FD_CLOEXEC, 0);
  Fd b = std::move(a);
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.get(), raw);
  EXPECT_FALSE(b.close());
  EXPECT_FALSE(is_open(raw));
  EXPECT_FALSE(b.close());  // nothing left to close

  Fd c = open_fd((dir_ / "f").c_str(), O_RDONLY);
  // After release c holds -1, so moving it into gone and destroying that must leave kept open;
  // only the later owner closes it.
  const int kept = c.release();
  { Fd gone = std::move(c); }
  EXPECT_TRUE(is_open(kept));
  { Fd owner(kept); }
  EXPECT_FALSE(is_open(kept));

  Fd missing = open_fd((dir_ / "none").c_str(), O_RDONLY);
  EXPECT_FALSE(missing.valid());
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Io, WholeFilesRoundTripWithTheirLimits) {
  const fs::path file = dir_ / "data";
  // 100,000 bytes exceed six 16,384-byte reads (98,304), so read_all has to join several pieces.
  // The zero byte shows that lengths count, not C string ends.
  std::string big(100'000, 'x');
  big[5] = '\0';
  ASSERT_FALSE(write_file(file, big));
  EXPECT_EQ(read_file(file).value(), big);
  EXPECT_EQ(read_regular_file(file, big.size()).value(), big);
  // One byte under the size is enough to be refused: 100,000 > 99,999.
  EXPECT_EQ(read_regular_file(file, big.size() - 1).error().value(), EFBIG);
  ASSERT_FALSE(write_file(file, "short"));  // truncates
  EXPECT_EQ(read_file(file).value(), "short");

  EXPECT_EQ(read_file(dir_).error().value(), EISDIR);
  EXPECT_EQ(read_file(dir_ / "none").error().value(), ENOENT);
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  // No writer has the pipe open, so a blocking open would hang the test here.
  EXPECT_EQ(read_regular_file(dir_ / "pipe", 10).error().value(), EINVAL);
  EXPECT_EQ(write_file(dir_ / "none" / "x", "a").value(), ENOENT);

  // A link at the name is followed only when allowed.
  fs::create_symlink(file, dir_ / "link");
  // The refused write must also leave the target as it was, which the next line checks.
  EXPECT_EQ(write_file(dir_ / "link", "via link", 0644, true).value(), ELOOP);
  EXPECT_EQ(read_file(file).value(), "short");
  EXPECT_FALSE(write_file(dir_ / "link", "via link"));
  EXPECT_EQ(read_file(file).value(), "via link");
}

TEST_F(Io, ReadAllStopsAtItsLimitAndWriteAllWritesEverything) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);
  // Ten bytes fit in the pipe's buffer, so this returns although nobody is reading yet.
  ASSERT_FALSE(write_all(write_end.get(), "0123456789"));
  EXPECT_FALSE(write_end.close());
  EXPECT_EQ(read_all(read_end.get(), 9).error().value(), EFBIG);

  Fd closed;
  EXPECT_EQ(write_all(closed.get(), "x").value(), EBADF);
  // With nothing to write the descriptor is not touched, so -1 goes unnoticed.
  EXPECT_FALSE(write_all(closed.get(), ""));
}

TEST(Home, IsTheEnvironmentsValueWhenSet) {
  const char* saved = std::getenv("HOME");
  // Copied because setenv may invalidate the text getenv returned; saved itself serves afterwards
  // only to tell set from unset.
  const std::string kept = saved != nullptr ? saved : "";
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(home_folder(), fs::path("/home/u"));
  ::setenv("HOME", "", 1);
  EXPECT_EQ(home_folder(), fs::path());
  ::unsetenv("HOME");
  EXPECT_EQ(home_folder(), std::nullopt);
  if (saved != nullptr) ::setenv("HOME", kept.c_str(), 1);
}

}  // namespace
}  // namespace mirl::io
