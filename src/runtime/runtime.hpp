#pragma once
// The process-wide asynchronous runtime: worker threads running one
// io_context, a blocking pool, detached tasks (each on its own strand, so a
// task's steps never run on two threads at once) and timers.
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "runtime/blocking_pool.hpp"

namespace tq::rt {

template <class T = void>
using Task = asio::awaitable<T>;

struct RuntimeOptions {
  unsigned workers = 0;               // 0: one per logical processor
  std::size_t max_blocking = 512;     // blocking-pool ceiling
};

class Runtime {
 public:
  // Builds the runtime and makes it the current one. Throws on failure.
  static std::unique_ptr<Runtime> build(RuntimeOptions opts = {});
  // The current runtime; throws std::logic_error when none was built.
  static Runtime& current();
  static Runtime* try_current();
  // The current runtime, or one built on first call and kept for the process
  // (tests and tools that do not own a runtime of their own).
  static Runtime& ensure();

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return *io_; }
  BlockingPool& blocking() { return blocking_; }
  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }
  // A fresh strand: the executor of one task.
  asio::any_io_executor task_executor();
  // Stops the workers and drops every task at its await point.
  void shutdown();

 private:
  explicit Runtime(RuntimeOptions opts);

  asio::io_context* io_;  // deliberately never freed: handlers parked in
                          // process-wide channels may outlive the runtime
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::vector<std::thread> workers_;
  BlockingPool blocking_;
  bool stopped_ = false;
};

namespace detail {
void report_task_failure(const std::string& what, std::exception_ptr e);
}

// Starts a detached task. A task that fails prints one line on standard
// error naming `what` and the reason; nothing else is affected.
void spawn(Task<void> task, std::string what = "task");

// Runs a task to completion from a thread outside the runtime.
template <class T>
T block_on(Task<T> task) {
  auto& rt = Runtime::ensure();
  auto fut = asio::co_spawn(rt.task_executor(), std::move(task), asio::use_future);
  return fut.get();
}

// A pause that lets other tasks run.
Task<void> sleep_for(std::chrono::steady_clock::duration d);
Task<void> sleep_until(std::chrono::steady_clock::time_point t);

// Runs a blocking job on the blocking pool and resumes the calling task with
// its result (or its exception).
namespace detail {
template <class R>
struct BlockingResult {
  std::optional<R> value;
  std::exception_ptr error;
};
template <>
struct BlockingResult<void> {
  std::exception_ptr error;
};

template <class R, class F>
void run_blocking_job(BlockingResult<R>& out, F& f) {
  try {
    if constexpr (std::is_void_v<R>) {
      f();
    } else {
      out.value.emplace(f());
    }
  } catch (...) {
    out.error = std::current_exception();
  }
}
}  // namespace detail

template <class F>
auto spawn_blocking(F f) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto result = std::make_shared<detail::BlockingResult<R>>();
  auto& pool = Runtime::current().blocking();
  // A named initiation, not a temporary inside the co_await expression:
  // GCC 12 mishandles the lifetime of such temporaries' captures.
  auto init = [&pool, result, f = std::move(f)](auto handler) mutable {
    pool.submit([result, f = std::move(f), handler = std::move(handler)]() mutable {
      detail::run_blocking_job<R>(*result, f);
      auto ex = asio::get_associated_executor(handler);
      asio::post(ex, std::move(handler));
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(init), asio::use_awaitable);
  if (result->error) std::rethrow_exception(result->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result->value);
}

}  // namespace tq::rt
