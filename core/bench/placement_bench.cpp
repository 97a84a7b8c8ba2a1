// Times the placement on one volume of a large bundle and of a one-file bundle, which should
// take about the same time: the bundle is swapped in by renames, never copied.
//
// Usage: core_placement_bench SCRATCH_FOLDER [FILES] [ROUNDS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mirl/core/install/placement.hpp"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void make_bundle(const fs::path& bundle, int files) {
  fs::create_directories(bundle / "Contents/Resources");
  std::ofstream(bundle / "Contents/Info.plist") << "<plist/>";
  const std::string data(16 * 1024, 'x');
  for (int i = 1; i < files; ++i) {
    std::ofstream(bundle / "Contents/Resources" / ("f" + std::to_string(i))) << data;
  }
}

// The best of `rounds` placements of the staging folder's bundle into an empty plug-in
// folder; the bundle is moved back, untimed, after each.
double best_placement(const fs::path& staging, const fs::path& plugins, int rounds) {
  const auto location = mirl::core::Location::vst3_only(mirl::core::Scope::Custom, plugins);
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    const auto placed = mirl::core::install::place_bundles(staging, location);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!placed) {
      std::fprintf(stderr, "placement failed: %s\n", placed.error().message().c_str());
      std::exit(1);
    }
    best = std::min(best, seconds);
    for (const fs::path& bundle : *placed) fs::rename(bundle, staging / bundle.filename());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SCRATCH_FOLDER [FILES] [ROUNDS]\n", argv[0]);
    return 2;
  }
  const fs::path scratch = argv[1];
  const int files = argc > 2 ? std::atoi(argv[2]) : 3000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 20;
  make_bundle(scratch / "big/Big.vst3", files);
  make_bundle(scratch / "small/Small.vst3", 1);
  const double big = best_placement(scratch / "big", scratch / "plugins", rounds);
  const double small = best_placement(scratch / "small", scratch / "plugins", rounds);
  std::printf(
      "place_bundles, one volume: %d files %.3f ms, one file %.3f ms, ratio %.2f "
      "(target: about 1)\n",
      files, big * 1000, small * 1000, big / small);
  return 0;
}
