// Fuzz entry point: a well-formed ZIP package whose entries the bytes describe, so that
// names, link texts, modes and their order are fuzzed rather than the archive's structure
// (which zip_fuzz covers). One entry a line: the first byte chooses the kind, the rest is
// the name, then optionally a tab and the content (a link's text). Unpacked into a staging
// folder, after which nothing may exist outside it (see zip_check.hpp).
//
// Kinds (first byte modulo 6): 0 file, 1 folder (the name gets a final "/"), 2 link,
// 3 executable file, 4 file with the MS-DOS attributes of the second byte, 5 file with the
// Unix mode of the next two bytes.

#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "zip_check.hpp"

namespace fs = std::filesystem;

namespace {

struct Described {
  std::string name;
  std::string content;
  std::uint8_t host = ZIP_OPSYS_UNIX;
  std::uint32_t attributes = 0;
};

std::vector<Described> describe(std::string_view input) {
  std::vector<Described> entries;
  while (!input.empty() && entries.size() < 64) {
    const auto end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (line.empty()) continue;
    const auto kind = static_cast<std::uint8_t>(line[0]) % 6;
    line.remove_prefix(1);
    Described entry;
    std::uint32_t mode = 0100644;
    if (kind == 1) mode = 040755;
    if (kind == 2) mode = 0120777;
    if (kind == 3) mode = 0100755;
    if (kind == 4 && !line.empty()) {
      entry.host = ZIP_OPSYS_DOS;
      entry.attributes = static_cast<std::uint8_t>(line[0]);
      line.remove_prefix(1);
    } else if (kind == 5 && line.size() >= 2) {
      mode = static_cast<std::uint32_t>(static_cast<std::uint8_t>(line[0]) << 8 |
                                        static_cast<std::uint8_t>(line[1]));
      line.remove_prefix(2);
    }
    if (entry.host == ZIP_OPSYS_UNIX) entry.attributes = mode << 16;
    const auto tab = line.find('\t');
    entry.name = std::string(line.substr(0, tab));
    if (tab != std::string_view::npos) entry.content = std::string(line.substr(tab + 1));
    if (kind == 1) entry.name += '/';
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The archive libzip writes for the entries; entries it refuses (an empty or repeated name)
// are left out.
std::string archive_of(const std::vector<Described>& entries) {
  static const fs::path file = fs::temp_directory_path() /
                               ("mirl-zip-entries-fuzz-" + std::to_string(::getpid()) + ".zip");
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) mirl::fuzz::fail("libzip cannot create the archive");
  for (const auto& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    if (source == nullptr) continue;
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      continue;
    }
    const auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive, at, ZIP_CM_STORE, 0);
    zip_file_set_external_attributes(archive, at, 0, entry.host, entry.attributes);
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return {};
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code ec;
  fs::remove(file, ec);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto entries = describe(mirl::fuzz::bytes(data, size));
  mirl::fuzz::extract_and_check(archive_of(entries));
  return 0;
}
