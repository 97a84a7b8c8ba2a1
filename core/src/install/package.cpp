#include "mirl/core/install/package.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mirl/io/fd.hpp"
#include "mirl/text/text.hpp"

namespace mirl::core::install {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t digest_chunk = 64 * 1024;
constexpr std::size_t copy_chunk = 512 * 1024;
// The most workers one extraction starts, whatever the number of cores.
constexpr unsigned max_workers = 16;
// A deflated entry at least this large is inflated and written by two threads.
constexpr std::uint64_t large_entry = 8u << 20;
// The most links followed while resolving one link's text, as the system itself does.
constexpr int max_link_hops = 40;

using io::Fd;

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
// destination, read as text alone.
bool link_stays_inside(const std::vector<std::string_view>& parts, std::string_view text) {
  if (text.starts_with('/')) return false;
  long depth = static_cast<long>(parts.size()) - 1;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(pos, end - pos);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    pos = end + 1;
  }
  return true;
}

std::string relative(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) path += '/';
    path += parts[i];
  }
  return path;
}

Error zip_open_error(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return Error::zip(std::move(text));
}

// The process's file mode creation mask, read without changing it (changing it, even for a
// moment, would race with files created by other threads).
mode_t process_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) {
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777u);
    }
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// The archive file's bytes, mapped read-only, so that every reader of it works on memory
// instead of small reads and seeks.
class MappedArchive {
 public:
  MappedArchive() = default;
  MappedArchive(const MappedArchive&) = delete;
  MappedArchive& operator=(const MappedArchive&) = delete;
  ~MappedArchive() {
    if (mapped_) ::munmap(const_cast<unsigned char*>(data_), size_);
  }

  Result<void> open(const fs::path& path) {
    Fd fd = io::open_fd(path.c_str(), O_RDONLY);
    if (fd.get() < 0) return std::unexpected(last_os_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(Error::io(EISDIR));
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return read_whole(fd.get());
    size_ = static_cast<std::size_t>(st.st_size);
    void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) {
      size_ = 0;
      return read_whole(fd.get());
    }
    ::madvise(data, size_, MADV_WILLNEED);
    data_ = static_cast<const unsigned char*>(data);
    mapped_ = true;
    return {};
  }

  const unsigned char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

  // A reader of its own over the bytes; each thread needs one.
  Result<ZipArchive> open_reader() const {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data_, size_, 0, &error);
    if (source == nullptr) return std::unexpected(zip_open_error(&error));
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
      zip_source_free(source);
      return std::unexpected(zip_open_error(&error));
    }
    zip_error_fini(&error);
    return ZipArchive(archive);
  }

 private:
  // Something that cannot be mapped (an empty file, a pipe) is read into memory.
  Result<void> read_whole(int fd) {
    auto bytes = io::read_all(fd);
    if (!bytes) return std::unexpected(Error::io(bytes.error()));
    copy_.assign(bytes->begin(), bytes->end());
    data_ = copy_.data();
    size_ = copy_.size();
    return {};
  }

  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  std::vector<unsigned char> copy_;
};

std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(le16(p)) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// What the raw central directory says of one entry, for reading its content without the
// ZIP reader.
struct RawEntry {
  bool nul_in_name = false;
  // Stored or deflated, not encrypted, its data within the file: read here. Anything else
  // goes through the ZIP reader, which knows more methods and gives its own errors.
  bool plain = false;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t data_offset = 0;
};

// The Zip64 extra field's values replace the ones saturated in the fixed record.
bool apply_zip64(const unsigned char* extra, std::size_t length, RawEntry& entry,
                 std::uint64_t& local_offset) {
  for (std::size_t x = 0; x + 4 <= length;) {
    const std::uint16_t id = le16(extra + x);
    const std::size_t field = le16(extra + x + 2);
    if (x + 4 + field > length) return false;
    if (id == 0x0001) {
      std::size_t at = x + 4;
      const std::size_t end = at + field;
      for (std::uint64_t* value : {&entry.size, &entry.compressed_size, &local_offset}) {
        if (*value != 0xFFFFFFFFu) continue;
        if (at + 8 > end) return false;
        *value = le64(extra + at);
        at += 8;
      }
      return true;
    }
    x += 4 + field;
  }
  return entry.size != 0xFFFFFFFFu && entry.compressed_size != 0xFFFFFFFFu &&
         local_offset != 0xFFFFFFFFu;
}

// The raw central directory, entry by entry in its order. The reader turns a NUL byte of a
// name into a space, so names are looked at here; the raw names are matched against the
// reader's, so that both lists speak of the same entries. Nothing when they cannot be
// matched.
std::optional<std::vector<RawEntry>> read_raw_directory(const unsigned char* data,
                                                        std::size_t size, zip_t* archive,
                                                        std::uint64_t count) {
  constexpr std::size_t end_record = 22;
  if (size < end_record) {
    return count == 0 ? std::optional(std::vector<RawEntry>()) : std::nullopt;
  }
  const std::size_t lowest = size > end_record + 0xFFFF ? size - end_record - 0xFFFF : 0;
  for (std::size_t at = size - end_record + 1; at-- > lowest;) {
    const unsigned char* e = data + at;
    if (le32(e) != 0x06054b50) continue;
    std::uint64_t entries = le16(e + 10);
    std::uint64_t offset = le32(e + 16);
    if (at >= 20 && le32(e - 20) == 0x07064b50) {  // the ZIP64 end record's locator
      const std::uint64_t z = le64(e - 20 + 8);
      if (size < 56 || z > size - 56 || le32(data + z) != 0x06064b50) continue;
      entries = le64(data + z + 32);
      offset = le64(data + z + 48);
    }
    if (entries != count || offset > size) continue;
    std::vector<RawEntry> result;
    result.reserve(entries);
    std::uint64_t pos = offset;
    bool matched = true;
    for (std::uint64_t i = 0; i < entries && matched; ++i) {
      if (pos + 46 > size || le32(data + pos) != 0x02014b50) {
        matched = false;
        break;
      }
      const unsigned char* h = data + pos;
      const std::size_t name_length = le16(h + 28);
      const std::size_t extra_length = le16(h + 30);
      const std::size_t comment_length = le16(h + 32);
      const std::uint64_t next = pos + 46 + name_length + extra_length + comment_length;
      if (next > size) {
        matched = false;
        break;
      }
      RawEntry entry;
      const std::string_view name(reinterpret_cast<const char*>(h + 46), name_length);
      entry.nul_in_name = name.find('\0') != std::string_view::npos;
      // A Unicode name in the extra fields (Info-ZIP's 0x7075) replaces the stored one.
      bool unicode_name = false;
      const unsigned char* extra = h + 46 + name_length;
      for (std::size_t x = 0; x + 4 <= extra_length;) {
        const std::uint16_t id = le16(extra + x);
        const std::size_t length = le16(extra + x + 2);
        if (x + 4 + length > extra_length) break;
        if (id == 0x7075 && length > 5) {
          unicode_name = true;
          const std::string_view text(reinterpret_cast<const char*>(extra + x + 9), length - 5);
          entry.nul_in_name = entry.nul_in_name || text.find('\0') != std::string_view::npos;
        }
        x += 4 + length;
      }
      if (!unicode_name) {
        const char* reader_name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
        std::string spaced(name);
        std::ranges::replace(spaced, '\0', ' ');
        if (reader_name == nullptr || spaced != reader_name) matched = false;
      }

      const std::uint16_t flags = le16(h + 8);
      entry.method = le16(h + 10);
      entry.crc = le32(h + 16);
      entry.compressed_size = le32(h + 20);
      entry.size = le32(h + 24);
      std::uint64_t local = le32(h + 42);
      if (apply_zip64(extra, extra_length, entry, local) && (flags & 0x41u) == 0 &&
          (entry.method == 0 || entry.method == 8) && local <= size && size - local >= 30 &&
          le32(data + local) == 0x04034b50) {
        const std::uint64_t start = local + 30 + le16(data + local + 26) + le16(data + local + 28);
        if (start <= size && size - start >= entry.compressed_size &&
            (entry.method != 0 || entry.compressed_size == entry.size)) {
          entry.data_offset = start;
          entry.plain = true;
        }
      }
      result.push_back(entry);
      pos = next;
    }
    if (matched) return result;
  }
  return std::nullopt;
}

// Reads a link entry's text: valid UTF-8 without NUL, shorter than a path can be.
Result<std::string> read_link_text(zip_t* archive, zip_uint64_t index) {
  ZipEntry file(zip_fopen_index(archive, index, 0));
  if (!file) return std::unexpected(Error::zip(zip_strerror(archive)));
  // A longer text could never be made into a link; stop reading before it fills memory.
  constexpr std::size_t max_link = PATH_MAX;
  std::array<char, 4096> buffer{};
  std::string text;
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(Error::io_message(zip_file_strerror(file.get())));
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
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

// What the destination holds at a relative path: what the entries checked so far will have
// made there, or else what was on disk before the extraction.
enum class NodeKind : std::uint8_t { Absent, Folder, File, Link };
struct Node {
  NodeKind kind = NodeKind::Absent;
  bool from_archive = false;
  std::string text;  // of a link
};

class VirtualTree {
 public:
  // `fresh`: the destination was made empty by this extraction.
  VirtualTree(std::string destination, bool fresh)
      : destination_(std::move(destination)), fresh_(fresh) {}

  const Node& at(const std::string& rel) {
    if (auto found = nodes_.find(rel); found != nodes_.end()) return found->second;
    Node node;
    const std::string path = destination_ + '/' + rel;
    struct stat st {};
    if (!nothing_on_disk_under(rel) && ::lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        node.kind = NodeKind::Link;
        std::error_code ec;
        node.text = fs::read_symlink(path, ec).string();
        if (ec) node.text = "/";  // unreadable: taken as leading anywhere
      } else if (S_ISDIR(st.st_mode)) {
        node.kind = NodeKind::Folder;
      } else {
        node.kind = NodeKind::File;
      }
    }
    return nodes_.emplace(rel, std::move(node)).first->second;
  }

  void set(const std::string& rel, Node node) { nodes_[rel] = std::move(node); }

  // Forgets everything, so that the disk is asked again (after entries were written).
  void forget() {
    nodes_.clear();
    fresh_ = false;
  }

 private:
  // Whether the folder holding `rel` is known not to exist on disk yet.
  bool nothing_on_disk_under(const std::string& rel) const {
    const std::size_t slash = rel.rfind('/');
    if (slash == std::string::npos) return fresh_;
    const auto parent = nodes_.find(rel.substr(0, slash));
    return parent != nodes_.end() &&
           (parent->second.kind == NodeKind::Absent ||
            (parent->second.kind == NodeKind::Folder && parent->second.from_archive));
  }

  std::string destination_;
  bool fresh_;
  std::unordered_map<std::string, Node> nodes_;
};

// One entry to be written, after its checks passed.
struct Planned {
  zip_uint64_t index = 0;
  std::string target;  // absolute
  std::optional<std::uint32_t> mode;
  std::string link_text;
};

// Writes `length` bytes to `out`.
Result<void> write_all(int out, const unsigned char* data, std::size_t length) {
  if (const std::error_code failed =
          io::write_all(out, std::string_view(reinterpret_cast<const char*>(data), length))) {
    return std::unexpected(Error::io(failed));
  }
  return {};
}

// The writing half of a large entry: a thread of its own takes the pieces the inflater
// fills, sums their CRC-32 and writes them, so that inflating and writing overlap. A few
// buffers go round between the two.
class PieceWriter {
 public:
  static constexpr std::size_t piece_size = 1u << 20;

  explicit PieceWriter(int out) : out_(out) {
    for (auto& buffer : buffers_) buffer.resize(piece_size);
    thread_ = std::jthread([this] { run(); });
  }
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;
  ~PieceWriter() { finish(); }

  // The buffer to fill next; waits while every buffer waits to be written. Empty after a
  // write failed.
  std::span<unsigned char> next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queued_ < buffers_.size() || failure_; });
    if (failure_) return {};
    return buffers_[(first_ + queued_) % buffers_.size()];
  }

  // Hands the first `length` bytes of the buffer from next() to the writer.
  void commit(std::size_t length) {
    std::lock_guard lock(mutex_);
    lengths_[(first_ + queued_) % buffers_.size()] = length;
    ++queued_;
    changed_.notify_all();
  }

  // Waits until everything handed over is written; the CRC-32 of it all, or the failure.
  Result<std::uint32_t> finish() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    thread_ = {};
    if (failure_) return std::unexpected(*failure_);
    return crc_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return queued_ > 0 || closed_; });
      if (queued_ == 0) return;
      const std::vector<unsigned char>& buffer = buffers_[first_];
      const std::size_t length = lengths_[first_];
      lock.unlock();
      crc_ = libdeflate_crc32(crc_, buffer.data(), length);
      auto written = write_all(out_, buffer.data(), length);
      lock.lock();
      if (!written) {
        failure_ = written.error();
        changed_.notify_all();
        return;
      }
      first_ = (first_ + 1) % buffers_.size();
      --queued_;
      changed_.notify_all();
    }
  }

  int out_;
  std::array<std::vector<unsigned char>, 3> buffers_;
  std::array<std::size_t, 3> lengths_{};
  std::size_t first_ = 0;   // the oldest buffer waiting to be written
  std::size_t queued_ = 0;  // how many wait, from `first_` on
  bool closed_ = false;
  std::optional<Error> failure_;
  std::uint32_t crc_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::jthread thread_;
};

// The first failure of a run, by central-directory order, whoever found it.
class FirstFailure {
 public:
  void record(zip_uint64_t index, Error error) {
    std::lock_guard lock(mutex_);
    if (index < index_.load()) {
      index_.store(index);
      error_ = std::move(error);
    }
  }
  // Whether the entry at `index` still has to be written: no earlier entry failed.
  bool before(zip_uint64_t index) const noexcept { return index < index_.load(); }
  bool failed() const noexcept { return index_.load() != UINT64_MAX; }
  zip_uint64_t index() const noexcept { return index_.load(); }
  const Error& error() const noexcept { return *error_; }

 private:
  std::mutex mutex_;
  std::atomic<zip_uint64_t> index_{UINT64_MAX};
  std::optional<Error> error_;
};

// One extraction run.
//
// The entries are taken in batches. A batch is first checked entry by entry in
// central-directory order against a virtual tree of what the entries before it will make
// (name rules, links on the way, where each link's text leads through the links before it);
// nothing is written while checking. Then the batch is written: its folders, then the
// files' content inflated by a pool of workers, then its links. A batch ends at the first
// refused entry, or before an entry whose effect depends on writing the entries before it
// (a second entry of one name, an entry where the disk holds something in the way); that
// entry is then written on its own and the next batch begins after it.
class Extraction {
 public:
  Extraction(const MappedArchive& bytes, zip_t* archive, std::string destination, bool fresh)
      : bytes_(bytes),
        archive_(archive),
        destination_(std::move(destination)),
        tree_(destination_, fresh),
        umask_(process_umask()) {}

  Result<void> run() {
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    auto raw = read_raw_directory(bytes_.data(), bytes_.size(), archive_,
                                  static_cast<std::uint64_t>(std::max<zip_int64_t>(count, 0)));
    if (!raw) return std::unexpected(Error::zip("Inconsistent central directory"));
    raw_ = std::move(*raw);

    zip_uint64_t next = 0;
    const auto total = static_cast<zip_uint64_t>(count);
    while (next < total) {
      Batch batch;
      zip_uint64_t stop = next;
      std::optional<Error> refusal;
      bool on_its_own = false;
      for (; stop < total; ++stop) {
        auto checked = check(stop, batch);
        if (!checked) {
          refusal = std::move(checked.error());
          break;
        }
        if (*checked == Checked::OnItsOwn) {
          on_its_own = true;
          break;
        }
      }
      if (auto written = write(batch); !written) return written;
      if (refusal) return std::unexpected(std::move(*refusal));
      if (!on_its_own) break;
      // Written alone, with the system's own checks; the disk is asked afresh afterwards.
      if (auto alone = write_alone(stop); !alone) return alone;
      tree_.forget();
      next = stop + 1;
    }
    return {};
  }

 private:
  enum class Checked : std::uint8_t { Planned, OnItsOwn };

  struct Batch {
    std::vector<std::pair<zip_uint64_t, std::string>> folders;  // in the order they are needed
    std::vector<Planned> files;
    std::vector<Planned> links;
  };

  struct Entry {
    std::string name;
    std::optional<std::uint32_t> mode;
  };

  Result<Entry> read_entry(zip_uint64_t index) {
    const char* raw_name = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
    std::uint8_t host = 0;
    std::uint32_t attributes = 0;
    if (raw_name == nullptr ||
        zip_file_get_external_attributes(archive_, index, 0, &host, &attributes) != 0) {
      return std::unexpected(Error::zip(zip_strerror(archive_)));
    }
    Entry entry{raw_name, permission_bits(host, attributes)};
    return entry;
  }

  // The checks of one entry, and its effect on the virtual tree.
  Result<Checked> check(zip_uint64_t index, Batch& batch) {
    auto read = read_entry(index);
    if (!read) return std::unexpected(read.error());
    Entry& entry = *read;
    const std::string& name = entry.name;
    // The system would cut the name at a NUL byte, and the reader shows it as a space.
    if (raw_[index].nul_in_name) return std::unexpected(Error::refused_path(name));
    auto parts = split_name(name);
    if (!parts) return std::unexpected(Error::refused_path(name));
    if ((*parts)[0] == "__MACOSX") return Checked::Planned;
    if (!no_link_on_the_way(*parts)) return std::unexpected(Error::refused_path(name));
    const std::string rel = relative(*parts, parts->size());

    if (name.ends_with('/') || name.ends_with('\\')) {
      if (!plan_folders(*parts, parts->size(), index, batch)) return Checked::OnItsOwn;
      return Checked::Planned;
    }

    if (entry.mode && (*entry.mode & type_mask) == symlink_type) {
      auto text = read_link_text(archive_, index);
      if (!text) return std::unexpected(text.error());
      const auto refused = [&] { return Error::refused_path(name + " -> " + *text); };
      if (!link_stays_inside(*parts, *text)) return std::unexpected(refused());
      LinkRecord record{relative(*parts, parts->size() - 1), *text};
      if (!resolves_inside(record)) return std::unexpected(refused());
      if (!plan_folders(*parts, parts->size() - 1, index, batch) ||
          tree_.at(rel).kind != NodeKind::Absent) {
        return Checked::OnItsOwn;
      }
      tree_.set(rel, {NodeKind::Link, true, *text});
      links_.push_back(std::move(record));
      register_waits(links_.size() - 1);
      if (!earlier_links_still_inside(rel)) return std::unexpected(refused());
      batch.links.push_back({index, destination_ + '/' + rel, entry.mode, std::move(*text)});
      return Checked::Planned;
    }

    if (!plan_folders(*parts, parts->size() - 1, index, batch)) return Checked::OnItsOwn;
    const Node& node = tree_.at(rel);
    if (node.kind == NodeKind::Folder || node.from_archive) return Checked::OnItsOwn;
    tree_.set(rel, {NodeKind::File, true, {}});
    batch.files.push_back({index, destination_ + '/' + rel, entry.mode, {}});
    return Checked::Planned;
  }

  // False when the target or a folder on the way to it is a symbolic link.
  bool no_link_on_the_way(const std::vector<std::string_view>& parts) {
    for (std::size_t count = 1; count <= parts.size(); ++count) {
      const Node& node = tree_.at(relative(parts, count));
      if (node.kind == NodeKind::Link) return false;
      if (node.kind != NodeKind::Folder) return true;  // nothing deeper, or a file in the way
    }
    return true;
  }

  // Marks the folders up to `count` components as made; false when something other than a
  // folder is in the way (making them then fails, with the system's error).
  bool plan_folders(const std::vector<std::string_view>& parts, std::size_t count,
                    zip_uint64_t index, Batch& batch) {
    std::string rel;
    for (std::size_t i = 0; i < count; ++i) {
      if (i != 0) rel += '/';
      rel += parts[i];
      const Node& node = tree_.at(rel);
      if (node.kind == NodeKind::Folder) continue;
      if (node.kind != NodeKind::Absent) return false;
      tree_.set(rel, {NodeKind::Folder, true, {}});
      batch.folders.emplace_back(index, destination_ + '/' + rel);
    }
    return true;
  }

  // A link of the archive: its folder and its text.
  struct LinkRecord {
    std::string folder;
    std::string text;
  };

  // Whether the link's text, followed through the links the tree holds, stays within the
  // destination. Paths found missing on the way are noted in `missing`, since a later link
  // made there could change where the text leads.
  bool resolves_inside(const LinkRecord& link, std::vector<std::string>* missing = nullptr) {
    std::vector<std::string> path;
    for (auto part : split_components(link.folder)) path.emplace_back(part);
    std::vector<std::string> pending;  // components still to walk, the next one last
    push_components(pending, link.text);
    int hops = 0;
    bool in_missing = false;
    while (!pending.empty()) {
      const std::string part = std::move(pending.back());
      pending.pop_back();
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (path.empty()) return false;
        path.pop_back();
        in_missing = false;
        continue;
      }
      path.push_back(part);
      std::string rel;
      for (std::size_t i = 0; i < path.size(); ++i) {
        if (i != 0) rel += '/';
        rel += path[i];
      }
      const Node& node = tree_.at(rel);
      const bool absent = node.kind == NodeKind::Absent;
      if (absent && !in_missing && missing != nullptr) missing->push_back(rel);
      in_missing = absent;
      if (node.kind == NodeKind::Link) {
        // The system gives up on a longer chain: such a text leads nowhere.
        if (++hops > max_link_hops) return true;
        if (node.text.starts_with('/')) return false;
        path.pop_back();
        push_components(pending, node.text);
      }
    }
    return true;
  }

  static std::vector<std::string_view> split_components(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos <= text.size()) {
      std::size_t end = text.find('/', pos);
      if (end == std::string_view::npos) end = text.size();
      if (end > pos) parts.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return parts;
  }

  static void push_components(std::vector<std::string>& pending, std::string_view text) {
    const auto parts = split_components(text);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_back(*it);
  }

  void register_waits(std::size_t link) {
    std::vector<std::string> missing;
    resolves_inside(links_[link], &missing);
    for (auto& rel : missing) waiting_[rel].push_back(link);
  }

  // After a link was added at `rel`: whether the earlier links whose text passes through
  // that place (missing when they were checked) still stay within the destination.
  bool earlier_links_still_inside(const std::string& rel) {
    std::vector<std::size_t> affected;
    for (std::size_t end = 0; end != std::string::npos;) {
      end = rel.find('/', end + 1);
      const std::string prefix = rel.substr(0, end);
      if (auto found = waiting_.find(prefix); found != waiting_.end()) {
        affected.insert(affected.end(), found->second.begin(), found->second.end());
        waiting_.erase(found);
      }
    }
    std::ranges::sort(affected);
    const auto [first, last] = std::ranges::unique(affected);
    affected.erase(first, last);
    for (std::size_t link : affected) {
      if (link + 1 == links_.size()) continue;  // the new link itself
      std::vector<std::string> missing;
      if (!resolves_inside(links_[link], &missing)) return false;
      for (auto& path : missing) waiting_[path].push_back(link);
    }
    return true;
  }

  Result<void> write(Batch& batch) {
    FirstFailure failure;
    for (const auto& [index, folder] : batch.folders) {
      if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        failure.record(index, last_os_error());
        break;
      }
    }
    write_files(batch.files, failure);
    for (const auto& link : batch.links) {
      if (!failure.before(link.index)) break;
      if (::symlink(link.link_text.c_str(), link.target.c_str()) != 0) {
        failure.record(link.index, last_os_error());
        break;
      }
    }
    if (failure.failed()) return std::unexpected(failure.error());
    return {};
  }

  // The files' content, by a pool of workers taking runs of entries in the archive's order
  // (a run keeps to one folder, so that workers seldom wait for the same folder); entries the
  // raw reader does not read are written afterwards through the ZIP reader.
  void write_files(const std::vector<Planned>& files, FirstFailure& failure) {
    if (files.empty()) return;
    constexpr std::size_t run_entries = 64;
    constexpr std::uint64_t run_bytes = 8u << 20;
    std::vector<std::size_t> runs;  // where each run starts
    std::vector<const Planned*> by_reader;
    std::string_view run_folder;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const RawEntry& raw = raw_[files[i].index];
      if (!raw.plain) {
        by_reader.push_back(&files[i]);
        continue;
      }
      const std::string_view target = files[i].target;
      const std::string_view folder = target.substr(0, target.rfind('/'));
      if (runs.empty() || folder != run_folder || i - runs.back() >= run_entries ||
          bytes >= run_bytes) {
        runs.push_back(i);
        run_folder = folder;
        bytes = 0;
      }
      bytes += raw.size;
    }

    std::atomic<std::size_t> next_run{0};
    const auto work = [&] {
      std::size_t at = 0;
      try {
        std::vector<unsigned char> buffer(copy_chunk);
        for (;;) {
          const std::size_t run = next_run.fetch_add(1);
          if (run >= runs.size()) return;
          const std::size_t end = run + 1 < runs.size() ? runs[run + 1] : files.size();
          for (at = runs[run]; at < end; ++at) {
            if (!raw_[files[at].index].plain) continue;
            if (!failure.before(files[at].index)) return;
            if (auto written = write_plain(files[at], buffer); !written) {
              failure.record(files[at].index, written.error());
              return;
            }
          }
        }
      } catch (const std::bad_alloc&) {
        failure.record(files[std::min(at, files.size() - 1)].index, Error::io(ENOMEM));
      } catch (const std::exception& e) {
        failure.record(files[std::min(at, files.size() - 1)].index, Error::io_message(e.what()));
      }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto helpers = std::min<std::size_t>(std::min(cores, max_workers), runs.size());
    std::vector<std::jthread> pool;
    pool.reserve(helpers);
    for (std::size_t i = 1; i < helpers; ++i) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer workers, same work
      }
    }
    if (!runs.empty()) work();
    pool.clear();  // joins every worker

    if (by_reader.empty()) return;
    std::vector<char> buffer(copy_chunk);
    for (const Planned* file : by_reader) {
      if (!failure.before(file->index)) return;
      if (auto written = write_with_reader(archive_, *file, buffer); !written) {
        failure.record(file->index, written.error());
        return;
      }
    }
  }

  static Error reader_error(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    return Error::io_message(zip_open_error(&error).detail());
  }

  Result<Fd> create(const Planned& file) const {
    Fd out = io::open_fd(file.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    if (out.get() < 0) return std::unexpected(last_os_error());
    return out;
  }

  Result<void> finish(const Planned& file, Fd& out) const {
    if (file.mode && ::fchmod(out.get(), static_cast<mode_t>(*file.mode & 0777u & ~umask_)) != 0) {
      return std::unexpected(last_os_error());
    }
    if (const std::error_code closed = out.close()) return std::unexpected(Error::io(closed));
    return {};
  }

  // A stored or deflated entry, read straight from the mapped archive.
  Result<void> write_plain(const Planned& file, std::vector<unsigned char>& buffer) const {
    const RawEntry& raw = raw_[file.index];
    auto out = create(file);
    if (!out) return std::unexpected(out.error());
    const unsigned char* in = bytes_.data() + raw.data_offset;
    // libdeflate's CRC-32 (carry-less multiplication) is several times zlib's.
    std::uint32_t crc = 0;
    if (raw.method == 0) {
      for (std::uint64_t done = 0; done < raw.size;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(raw.size - done, 1u << 30));
        crc = libdeflate_crc32(crc, in + done, piece);
        if (auto written = write_all(out->get(), in + done, piece); !written) return written;
        done += piece;
      }
    } else if (raw.size >= large_entry) {
      auto inflated = inflate_large(raw, out->get());
      if (!inflated) return std::unexpected(inflated.error());
      crc = *inflated;
    } else {
      const auto produced = inflate_entry(
          raw, [&buffer] { return std::span<unsigned char>(buffer); },
          [&](std::span<const unsigned char> made) -> Result<void> {
            crc = libdeflate_crc32(crc, made.data(), made.size());
            return write_all(out->get(), made.data(), made.size());
          });
      if (!produced) return std::unexpected(produced.error());
      if (crc == raw.crc && *produced != raw.size) {
        return std::unexpected(reader_error(ZIP_ER_INCONS));
      }
    }
    if (crc != raw.crc) return std::unexpected(reader_error(ZIP_ER_CRC));
    return finish(file, *out);
  }

  // Inflates a deflated entry of the mapped archive: `next()` gives the buffer for the next
  // output (empty when the sink has failed; it says so itself), `take` hands on what came out.
  // Answers how many bytes came out; more than the entry declares is refused at once.
  template <typename Next, typename Take>
  Result<std::uint64_t> inflate_entry(const RawEntry& raw, Next next, Take take) const {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::unexpected(Error::io(ENOMEM));
    const std::unique_ptr<z_stream, decltype(&inflateEnd)> end(&stream, inflateEnd);
    const unsigned char* in = bytes_.data() + raw.data_offset;
    std::uint64_t left_in = raw.compressed_size;
    std::uint64_t produced = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      if (stream.avail_in == 0 && left_in > 0) {
        const auto piece = static_cast<uInt>(std::min<std::uint64_t>(left_in, 1u << 30));
        stream.next_in = const_cast<unsigned char*>(in);
        stream.avail_in = piece;
        in += piece;
        left_in -= piece;
      }
      const std::span<unsigned char> buffer = next();
      if (buffer.empty()) break;
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      status = inflate(&stream, Z_NO_FLUSH);
      const std::size_t made = buffer.size() - stream.avail_out;
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        return std::unexpected(reader_error(ZIP_ER_COMPRESSED_DATA));
      }
      // All input given and no progress: the stream ends here, as the ZIP reader takes it;
      // the CRC and the size judge what came out.
      if (status == Z_BUF_ERROR && made == 0 && left_in == 0 && stream.avail_in == 0) break;
      produced += made;
      if (produced > raw.size) return std::unexpected(reader_error(ZIP_ER_INCONS));
      if (auto taken = take(std::span<const unsigned char>(buffer.data(), made)); !taken) {
        return std::unexpected(taken.error());
      }
    }
    return produced;
  }

  // A large deflated entry, inflated here and written by a PieceWriter; its CRC-32.
  Result<std::uint32_t> inflate_large(const RawEntry& raw, int out) const {
    PieceWriter writer(out);
    const auto produced = inflate_entry(
        raw, [&writer] { return writer.next(); },
        [&writer](std::span<const unsigned char> made) -> Result<void> {
          writer.commit(made.size());
          return {};
        });
    if (!produced) return std::unexpected(produced.error());
    auto crc = writer.finish();
    if (!crc) return crc;
    if (*crc == raw.crc && *produced != raw.size) {
      return std::unexpected(reader_error(ZIP_ER_INCONS));
    }
    return crc;
  }

  // Any entry, through the ZIP reader.
  Result<void> write_with_reader(zip_t* reader, const Planned& file,
                                 std::vector<char>& buffer) const {
    ZipEntry entry(zip_fopen_index(reader, file.index, 0));
    if (!entry) return std::unexpected(Error::zip(zip_strerror(reader)));
    auto out = create(file);
    if (!out) return std::unexpected(out.error());
    for (;;) {
      const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0) return std::unexpected(Error::io_message(zip_file_strerror(entry.get())));
      if (n == 0) break;
      const auto* data = reinterpret_cast<const unsigned char*>(buffer.data());
      if (auto written = write_all(out->get(), data, static_cast<std::size_t>(n)); !written) {
        return written;
      }
    }
    return finish(file, *out);
  }

  // An entry written on its own, as the entries of a batch are but one step after another,
  // with whatever the disk holds by now; the checks already passed.
  Result<void> write_alone(zip_uint64_t index) {
    auto read = read_entry(index);
    if (!read) return std::unexpected(read.error());
    const auto parts = *split_name(read->name);
    const std::string target = destination_ + '/' + relative(parts, parts.size());
    const auto make_folders = [&](std::size_t count) -> Result<void> {
      if (count == 0) return {};
      std::error_code ec;
      fs::create_directories(destination_ + '/' + relative(parts, count), ec);
      if (ec) return std::unexpected(Error::io(ec));
      return {};
    };
    if (read->name.ends_with('/') || read->name.ends_with('\\')) return make_folders(parts.size());
    if (auto made = make_folders(parts.size() - 1); !made) return made;
    if (read->mode && (*read->mode & type_mask) == symlink_type) {
      auto text = read_link_text(archive_, index);
      if (!text) return std::unexpected(text.error());
      if (::symlink(text->c_str(), target.c_str()) != 0) return std::unexpected(last_os_error());
      return {};
    }
    std::vector<char> buffer(copy_chunk);
    return write_with_reader(archive_, {index, target, read->mode, {}}, buffer);
  }

  const MappedArchive& bytes_;
  zip_t* archive_;
  std::string destination_;
  VirtualTree tree_;
  mode_t umask_;
  std::vector<RawEntry> raw_;
  std::vector<LinkRecord> links_;
  std::unordered_map<std::string, std::vector<std::size_t>> waiting_;
};

std::string hex_text(const unsigned char* digest, unsigned int length) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(context_, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_, digest.data(), &length);
  EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
  return hex_text(digest.data(), length);
}

struct BackgroundSha256::State {
  static constexpr std::size_t block_size = 4u << 20;
  static constexpr std::size_t block_count = 4;

  std::mutex mutex;
  std::condition_variable changed;
  std::array<std::vector<char>, block_count> blocks;
  std::size_t filling = 0;  // the block update() fills, without the lock: it is its own
  std::size_t oldest = 0;   // the next block the thread digests
  std::size_t full = 0;     // how many blocks wait for the thread, from `oldest` on
  bool closed = false;
  Sha256 digest;
  std::jthread thread;

  // The thread: digests the oldest full block, outside the lock.
  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return full > 0 || closed; });
      if (full == 0) return;
      std::vector<char>& block = blocks[oldest];
      lock.unlock();
      digest.update({block.data(), block.size()});
      block.clear();
      lock.lock();
      oldest = (oldest + 1) % block_count;
      --full;
      changed.notify_all();
    }
  }

  // Hands the block being filled to the thread, waiting while every other block is full.
  void hand_over(std::unique_lock<std::mutex>& lock) {
    ++full;
    changed.notify_all();
    changed.wait(lock, [&] { return full < block_count; });
    filling = (filling + 1) % block_count;
  }
};

BackgroundSha256::BackgroundSha256() : state_(std::make_unique<State>()) {
  for (auto& block : state_->blocks) block.reserve(State::block_size);
  state_->thread = std::jthread([state = state_.get()] { state->run(); });
}

BackgroundSha256::~BackgroundSha256() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->changed.notify_all();
  state_->thread = {};  // joins
}

void BackgroundSha256::update(std::string_view bytes) {
  State& s = *state_;
  while (!bytes.empty()) {
    std::vector<char>& block = s.blocks[s.filling];
    const std::size_t take = std::min(bytes.size(), State::block_size - block.size());
    block.insert(block.end(), bytes.data(), bytes.data() + take);
    bytes.remove_prefix(take);
    if (block.size() == State::block_size) {
      std::unique_lock lock(s.mutex);
      s.hand_over(lock);
    }
  }
}

std::string BackgroundSha256::hex_digest() {
  State& s = *state_;
  {
    std::unique_lock lock(s.mutex);
    if (!s.blocks[s.filling].empty()) s.hand_over(lock);
    s.closed = true;
  }
  s.changed.notify_all();
  s.thread = {};  // joins once every full block is digested
  return s.digest.hex_digest();
}

Result<std::string> sha256_file(const fs::path& file) {
  Fd in = io::open_fd(file.c_str(), O_RDONLY);
  if (in.get() < 0) return std::unexpected(last_os_error());
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  Sha256 digest;
  std::vector<char> chunk(digest_chunk);
  for (;;) {
    const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    digest.update({chunk.data(), static_cast<std::size_t>(n)});
  }
  return digest.hex_digest();
}

Result<void> match_sha256(std::string_view actual, std::string_view expected) {
  const std::string_view wanted = mirl::text::trim_white_space(expected);
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  if (wanted.size() != actual.size()) return std::unexpected(Error::checksum());
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (lower(wanted[i]) != lower(actual[i])) return std::unexpected(Error::checksum());
  }
  return {};
}

Result<void> verify_sha256(const fs::path& file, std::string_view expected) {
  auto actual = sha256_file(file);
  if (!actual) return std::unexpected(actual.error());
  return match_sha256(*actual, expected);
}

Result<void> extract_zip(const fs::path& archive, const fs::path& destination) {
  MappedArchive bytes;
  if (auto opened = bytes.open(archive); !opened) return opened;
  auto reader = bytes.open_reader();
  if (!reader) return std::unexpected(reader.error());

  std::error_code ec;
  const bool fresh = fs::create_directories(destination, ec);
  if (ec) return std::unexpected(Error::io(ec));

  Extraction extraction(bytes, reader->get(), destination.string(), fresh);
  return extraction.run();
}

fs::path staging_folder(const fs::path& work_dir) {
  return work_dir / ("staging-" + std::to_string(::getpid()));
}

Result<fs::path> prepare_package(const fs::path& archive, std::string_view expected_digest,
                                 const fs::path& work_dir, std::string_view known_digest) {
  auto verified = known_digest.empty() ? verify_sha256(archive, expected_digest)
                                       : match_sha256(known_digest, expected_digest);
  if (!verified) return std::unexpected(verified.error());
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
