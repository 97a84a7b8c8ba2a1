#include "mirl/app/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <future>
#include <string>

namespace mirl::app {
namespace {

// Work that owns memory reaches the blocking pool once and is destroyed once (a closure
// destroyed twice frees its string twice, which glibc and the sanitizers abort on).
TEST(Runtime, BlockingWorkOwningMemoryRunsOnceAndAnswers) {
  Runtime runtime(1, 1);
  std::promise<std::string> answer;
  asio::co_spawn(
      runtime.workers(),
      [&]() -> asio::awaitable<void> {
        std::string owned(64, 'x');
        auto work = [owned] { return owned + "!"; };
        answer.set_value(co_await runtime.run_blocking(std::move(work)));
      },
      asio::detached);
  EXPECT_EQ(answer.get_future().get(), std::string(64, 'x') + "!");
}

}  // namespace
}  // namespace mirl::app
