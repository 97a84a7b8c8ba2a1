#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace mirl::app {

// The asynchronous run time of the commands: a pool of worker threads on which asynchronous
// commands run as coroutines, and a separate pool for long blocking work (file work, the
// blocking HTTP client) so that it never holds a worker.
class Runtime {
 public:
  using Executor = asio::thread_pool::executor_type;

  Runtime(std::size_t workers, std::size_t blocking_threads);
  // Stops both pools and joins their threads; unfinished tasks are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The pools of the process, made on first use with sizes that follow the machine's
  // threads. Never destroyed, so ending the process never waits for a running command.
  static Runtime& process();

  Executor workers() noexcept { return workers_.get_executor(); }
  Executor blocking() noexcept { return blocking_.get_executor(); }

  // Runs `work` on the blocking pool and resumes the awaiting coroutine on its own executor
  // with the result; an exception thrown by `work` is thrown again at the co_await.
  //
  // GCC 12 destroys twice a closure with a destructor that is a temporary of a co_await
  // expression: pass a named closure (co_await run_blocking(std::move(work))) or one that
  // captures by reference. For the same reason this function is not a coroutine itself and
  // hands the work on as an xvalue.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
    return asio::co_spawn(blocking(), call<std::invoke_result_t<F&>, F>(std::move(work)),
                          asio::use_awaitable);
  }

 private:
  template <class R, class F>
  static asio::awaitable<R> call(F work) {
    co_return work();
  }

  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

}  // namespace mirl::app
