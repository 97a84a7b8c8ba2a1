#include "mirl/app/runtime.hpp"

#include <algorithm>
#include <thread>

namespace mirl::app {

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : workers_(std::max<std::size_t>(workers, 1)),
      blocking_(std::max<std::size_t>(blocking_threads, 1)) {}

Runtime::~Runtime() {
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

Runtime& Runtime::process() {
  // Deliberately never destroyed: a pool's destructor would wait for commands that are
  // still running (a download) when the application quits.
  static Runtime* const runtime = [] {
    const std::size_t threads = std::max(2U, std::thread::hardware_concurrency());
    return new Runtime(threads, std::max<std::size_t>(threads * 2, 8));
  }();
  return *runtime;
}

}  // namespace mirl::app
