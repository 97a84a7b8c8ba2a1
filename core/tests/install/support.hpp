#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace mirl::core::install::testing {
namespace fs = std::filesystem;

inline fs::path make_temp_dir(const fs::path& base) {
  std::string pattern = (base / "mirl-install-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

inline void write_file(const fs::path& path, const std::string& content, unsigned mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(path, static_cast<fs::perms>(mode));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs a shell command line; fails the test when it does not end with status 0.
inline void run(const std::string& command) {
  const int status = std::system(command.c_str());
  ASSERT_EQ(status, 0) << command;
}

// Every entry below root: "d" for a folder, "l <text>" for a link, "f <mode> <content>"
// for a file (mode in octal, set-id bits included), "?" for anything else.
using Snapshot = std::map<std::string, std::string>;

inline Snapshot snapshot(const fs::path& root) {
  Snapshot result;
  if (!fs::exists(fs::symlink_status(root))) return result;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      result[rel] = "d";
    } else if (S_ISLNK(st.st_mode)) {
      result[rel] = "l " + fs::read_symlink(it->path()).string();
    } else if (S_ISREG(st.st_mode)) {
      std::ostringstream mode;
      mode << std::oct << (st.st_mode & 07777);
      // A file without read permission (an entry of mode 000) gets it for the moment of
      // reading: root reads it anyway, an ordinary user could not.
      const bool unreadable = ::access(it->path().c_str(), R_OK) != 0;
      if (unreadable) ::chmod(it->path().c_str(), (st.st_mode & 07777) | S_IRUSR);
      result[rel] = "f " + mode.str() + " " + read_file(it->path());
      if (unreadable) ::chmod(it->path().c_str(), st.st_mode & 07777);
    } else {
      result[rel] = "?";
    }
  }
  return result;
}

// A fresh folder per test (under the system's temporary folder), removed afterwards.
class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    root_ = make_temp_dir(fs::temp_directory_path());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

}  // namespace mirl::core::install::testing

namespace mirl::core::install::testing {

// One entry of a crafted archive: its name, content, the host system and external
// attributes as an archiver would record them.
struct Entry {
  std::string name;
  std::string data;
  unsigned host = 3;
  std::uint32_t attr = 0;
  bool deflated = false;
};

constexpr std::uint32_t unix_mode(std::uint32_t mode) { return mode << 16; }

// Writes the archive with the fixture generator (Python's zipfile).
inline void make_zip(const fs::path& out, const std::vector<Entry>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : entries) {
    std::string hex;
    for (unsigned char c : e.data) {
      hex += "0123456789abcdef"[c >> 4];
      hex += "0123456789abcdef"[c & 0x0F];
    }
    list.push_back({{"name", e.name},
                    {"hex", hex},
                    {"host", e.host},
                    {"attr", e.attr},
                    {"method", e.deflated ? "deflated" : "stored"}});
  }
  const fs::path spec = out.string() + ".json";
  write_file(spec, list.dump());
  run("python3 " + quote(MIRL_FIXTURES_DIR "/make_zip.py") + " " + quote(out.string()) + " < " +
      quote(spec.string()));
  fs::remove(spec);
}

}  // namespace mirl::core::install::testing
