#include "mirl/core/install/package.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mirl/text/text.hpp"

namespace mirl::core::install {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t digest_chunk = 64 * 1024;
constexpr std::size_t copy_chunk = 256 * 1024;

class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd = 0;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

struct ZipDiscard {
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct ZipFileClose {
  void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;
using ZipEntry = std::unique_ptr<zip_file_t, ZipFileClose>;

constexpr std::uint32_t type_mask = 0xF000;
constexpr std::uint32_t symlink_type = 0xA000;

// What the archiver recorded about an entry's mode, by host system; absent when nothing
// usable was recorded.
std::optional<std::uint32_t> permission_bits(std::uint8_t host, std::uint32_t attributes) {
  if (attributes == 0) return std::nullopt;
  switch (host) {
    case ZIP_OPSYS_UNIX:
      return attributes >> 16;
    case ZIP_OPSYS_DOS: {
      std::uint32_t mode = (attributes & 0x10u) != 0 ? 0040775u : 0100664u;
      if ((attributes & 0x01u) != 0) mode &= 0555u;
      return mode;
    }
    default:
      return std::nullopt;
  }
}

// The components of an entry name, or nothing when the name must be refused.
std::optional<std::vector<std::string_view>> split_name(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t end = name.find('/', pos);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(pos, end - pos);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// Whether a link at `parts` (the link's own relative path) with this text stays within the
// destination. A ".." after a name is refused: the system resolves it from wherever that name
// leads, and a name can be another link of the archive (made before or after this one), so
// "s/.." with s -> "." would climb out although it looks inside. Climbing first and then
// descending keeps every link inside, links through links included.
bool link_stays_inside(const std::vector<std::string_view>& parts, std::string_view text) {
  if (text.starts_with('/')) return false;
  long depth = static_cast<long>(parts.size()) - 1;
  bool descended = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(pos, end - pos);
    if (part == "..") {
      if (descended || --depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    pos = end + 1;
  }
  return true;
}

Error zip_open_error(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return Error::zip(std::move(text));
}

// One extraction run: the open archive, the destination and the folders already known to
// be real folders (not links) below it, so that each is checked only once.
class Extractor {
 public:
  Extractor(zip_t* archive, std::string destination)
      : archive_(archive), destination_(std::move(destination)), buffer_(copy_chunk) {}

  Result<void> entry(zip_uint64_t index) {
    const char* raw_name = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
    std::uint8_t host = 0;
    std::uint32_t attributes = 0;
    if (raw_name == nullptr ||
        zip_file_get_external_attributes(archive_, index, 0, &host, &attributes) != 0) {
      return std::unexpected(Error::zip(zip_strerror(archive_)));
    }
    const std::string_view name = raw_name;
    auto parts = split_name(name);
    if (!parts) return std::unexpected(Error::refused_path(std::string(name)));
    if ((*parts)[0] == "__MACOSX") return {};
    if (auto checked = check_no_link(*parts); !checked) {
      return std::unexpected(Error::refused_path(std::string(name)));
    }
    const std::string target = join(*parts, parts->size());

    if (name.ends_with('/') || name.ends_with('\\')) {
      return make_folders(*parts, parts->size());
    }
    const auto mode = permission_bits(host, attributes);
    ZipEntry file(zip_fopen_index(archive_, index, 0));
    if (!file) return std::unexpected(Error::zip(zip_strerror(archive_)));

    if (mode && (*mode & type_mask) == symlink_type) {
      auto text = read_link_text(file.get());
      if (!text) return std::unexpected(text.error());
      if (!link_stays_inside(*parts, *text)) {
        return std::unexpected(Error::refused_path(std::string(name) + " -> " + *text));
      }
      if (auto made = make_folders(*parts, parts->size() - 1); !made) return made;
      if (::symlink(text->c_str(), target.c_str()) != 0) {
        return std::unexpected(last_os_error());
      }
      return {};
    }

    if (auto made = make_folders(*parts, parts->size() - 1); !made) return made;
    Fd out(open_retrying(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666));
    if (out.get() < 0) return std::unexpected(last_os_error());
    if (auto copied = copy_content(file.get(), out.get()); !copied) return copied;
    if (mode && ::fchmod(out.get(), static_cast<mode_t>(*mode & 0777u)) != 0) {
      return std::unexpected(last_os_error());
    }
    if (::close(out.release()) != 0) return std::unexpected(last_os_error());
    return {};
  }

 private:
  std::string join(const std::vector<std::string_view>& parts, std::size_t count) const {
    std::string path = destination_;
    for (std::size_t i = 0; i < count; ++i) {
      path += '/';
      path += parts[i];
    }
    return path;
  }

  static std::string relative(const std::vector<std::string_view>& parts, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
      if (i != 0) path += '/';
      path += parts[i];
    }
    return path;
  }

  // False when the target or a folder on the way to it is a symbolic link.
  bool check_no_link(const std::vector<std::string_view>& parts) {
    for (std::size_t count = 1; count <= parts.size(); ++count) {
      const bool is_target = count == parts.size();
      if (!is_target && real_folders_.contains(relative(parts, count))) continue;
      struct stat st {};
      if (::lstat(join(parts, count).c_str(), &st) != 0) return true;  // nothing deeper exists
      if (S_ISLNK(st.st_mode)) return false;
      if (!S_ISDIR(st.st_mode)) return true;  // writing through a file fails later
      if (!is_target) real_folders_.insert(relative(parts, count));
    }
    return true;
  }

  Result<void> make_folders(const std::vector<std::string_view>& parts, std::size_t count) {
    if (count == 0) return {};
    std::string rel = relative(parts, count);
    if (real_folders_.contains(rel)) return {};
    std::error_code ec;
    fs::create_directories(join(parts, count), ec);
    if (ec) return std::unexpected(Error::io(ec));
    for (std::size_t i = 1; i <= count; ++i) real_folders_.insert(relative(parts, i));
    return {};
  }

  Result<std::string> read_link_text(zip_file_t* file) {
    // A longer text could never be made into a link; stop reading before it fills memory.
    constexpr std::size_t max_link = PATH_MAX;
    std::string text;
    for (;;) {
      const zip_int64_t n = zip_fread(file, buffer_.data(), buffer_.size());
      if (n < 0) return std::unexpected(Error::io_message(zip_file_strerror(file)));
      if (n == 0) break;
      text.append(buffer_.data(), static_cast<std::size_t>(n));
      if (text.size() >= max_link) return std::unexpected(Error::io(ENAMETOOLONG));
    }
    if (!mirl::text::is_valid_utf8(text)) {
      return std::unexpected(Error::io_message("stream did not contain valid UTF-8"));
    }
    // The system would cut the text at a NUL byte, past the climb check.
    if (text.find('\0') != std::string::npos) {
      return std::unexpected(Error::io_message("file name contained an unexpected NUL byte"));
    }
    return text;
  }

  Result<void> copy_content(zip_file_t* file, int out) {
    for (;;) {
      const zip_int64_t n = zip_fread(file, buffer_.data(), buffer_.size());
      if (n < 0) return std::unexpected(Error::io_message(zip_file_strerror(file)));
      if (n == 0) return {};
      const char* data = buffer_.data();
      auto left = static_cast<std::size_t>(n);
      while (left > 0) {
        const ssize_t written = ::write(out, data, left);
        if (written < 0) {
          if (errno == EINTR) continue;
          return std::unexpected(last_os_error());
        }
        data += written;
        left -= static_cast<std::size_t>(written);
      }
    }
  }

  zip_t* archive_;
  std::string destination_;
  std::vector<char> buffer_;
  std::unordered_set<std::string> real_folders_;
};

}  // namespace

Result<std::string> sha256_file(const fs::path& file) {
  Fd in(open_retrying(file.c_str(), O_RDONLY));
  if (in.get() < 0) return std::unexpected(last_os_error());
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(Error::io(ENOMEM));
  }
  std::vector<unsigned char> chunk(digest_chunk);
  for (;;) {
    const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(n));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);

  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0x0F];
  }
  return text;
}

Result<void> verify_sha256(const fs::path& file, std::string_view expected) {
  auto actual = sha256_file(file);
  if (!actual) return std::unexpected(actual.error());
  const std::string_view wanted = mirl::text::trim_white_space(expected);
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  if (wanted.size() != actual->size()) return std::unexpected(Error::checksum());
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (lower(wanted[i]) != lower((*actual)[i])) return std::unexpected(Error::checksum());
  }
  return {};
}

Result<void> extract_zip(const fs::path& archive, const fs::path& destination) {
  Fd fd(open_retrying(archive.c_str(), O_RDONLY));
  if (fd.get() < 0) return std::unexpected(last_os_error());
  int code = 0;
  ZipArchive zip(zip_fdopen(fd.get(), ZIP_RDONLY, &code));
  if (!zip) return std::unexpected(zip_open_error(code));
  fd.release();  // the archive owns the descriptor now

  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(Error::io(ec));

  Extractor extractor(zip.get(), destination.string());
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    if (auto done = extractor.entry(static_cast<zip_uint64_t>(i)); !done) return done;
  }
  return {};
}

fs::path staging_folder(const fs::path& work_dir) {
  return work_dir / ("staging-" + std::to_string(::getpid()));
}

Result<fs::path> prepare_package(const fs::path& archive, std::string_view expected_digest,
                                 const fs::path& work_dir) {
  if (auto verified = verify_sha256(archive, expected_digest); !verified) {
    return std::unexpected(verified.error());
  }
  const fs::path staging = staging_folder(work_dir);
  std::error_code ec;
  if (fs::exists(staging, ec)) {
    fs::remove_all(staging, ec);
    if (ec) return std::unexpected(Error::io(ec));
  }
  if (auto extracted = extract_zip(archive, staging); !extracted) {
    fs::remove_all(staging, ec);
    return std::unexpected(extracted.error());
  }
  return staging;
}

}  // namespace mirl::core::install
