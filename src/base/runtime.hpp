#pragma once
// The shared asynchronous runtime: a worker pool for tasks (C++20 coroutines on Asio) and a blocking pool
// for file work, hashing and unpacking. Created on first use; the back end never configures it.
#include <asio.hpp>
#include <cstddef>
#include <exception>
#include <type_traits>
#include <utility>

#include "base/result.hpp"

namespace launcher {

class Runtime {
 public:
  // The blocking pool is wide: verification keeps up to 16 jobs busy and downloads 8 more at the same time.
  static constexpr std::size_t kBlockingThreads = 64;

  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool& workers() { return workers_; }
  asio::thread_pool& blocking() { return blocking_; }

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

Runtime& shared_runtime();

// The text of a blocking job that ended abnormally (threw) instead of returning.
inline constexpr const char* kBackgroundTaskFailed = "background task failed";

// Runs `fn` on the blocking pool and resumes the awaiting coroutine on its own executor when it is done.
// The outer Result fails with "background task failed" when `fn` throws; otherwise it holds fn's value.
template <class F, class R = std::invoke_result_t<F>>
asio::awaitable<Result<std::conditional_t<std::is_void_v<R>, void, R>>> spawn_blocking(asio::thread_pool& pool, F fn) {
  using Out = Result<std::conditional_t<std::is_void_v<R>, void, R>>;
  auto ex = co_await asio::this_coro::executor;
  auto initiate = [&pool, ex](auto handler, F f) {
    asio::post(pool, [ex, f = std::move(f), handler = std::move(handler)]() mutable {
      Out out = [&]() -> Out {
        try {
          if constexpr (std::is_void_v<R>) {
            f();
            return Out();
          } else {
            return Out(f());
          }
        } catch (...) {
          return Out(Fail(std::string(kBackgroundTaskFailed)));
        }
      }();
      asio::post(
          ex, [handler = std::move(handler), out = std::move(out)]() mutable { std::move(handler)(std::move(out)); });
    });
  };
  // Named, not temporary: GCC 12 destroys some temporaries of a co_await expression twice.
  auto operation =
      asio::async_initiate<decltype(asio::use_awaitable), void(Out)>(initiate, asio::use_awaitable, std::move(fn));
  Out out = co_await std::move(operation);
  co_return out;
}

template <class F>
auto spawn_blocking(F fn) {
  return spawn_blocking(shared_runtime().blocking(), std::move(fn));
}

// Runs `fn`, which gives a Result of its own, on `pool` and folds the two outcomes into one: fn's result,
// or "background task failed" when the job ended abnormally.
template <class F, class R = std::invoke_result_t<F>>
asio::awaitable<R> run_blocking(asio::thread_pool& pool, F fn) {
  auto job = co_await spawn_blocking(pool, std::move(fn));
  if (!job) co_return Fail(std::move(job.error()));
  co_return std::move(job.value());
}

// The same on the shared blocking pool.
template <class F, class R = std::invoke_result_t<F>>
asio::awaitable<R> run_blocking(F fn) {
  return run_blocking<F, R>(shared_runtime().blocking(), std::move(fn));
}

}  // namespace launcher
