/*
 * Splits the process's command line at its NUL bytes, so an empty argument between two NULs is
 * kept and an unreadable file gives an empty list.
 */
#include "mirl/app/process.hpp"

#include <fstream>
#include <iterator>

namespace mirl::app {

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    const std::size_t stop = end == std::string::npos ? all.size() : end;
    args.emplace_back(all, start, stop - start);
    start = stop + 1;
  }
  return args;
}

}  // namespace mirl::app
