/*
 * Builds runtimes, tracks the current one under a process-wide mutex, and runs detached tasks,
 * failure reports and timers on it. Shutdown releases the work guard, stops the context, joins the
 * workers, shuts the blocking pool and keeps the context pointer in the retired list.
 */
#include "runtime/runtime.hpp"

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <system_error>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "runtime/log.hpp"

namespace tq::rt {
namespace {

std::mutex g_current_mu;
Runtime* g_current = nullptr;
// Contexts of runtimes that were shut down. Kept (and reachable) for the rest
// of the process: handlers parked in process-wide channels still refer to them.
std::vector<asio::io_context*>* g_retired = new std::vector<asio::io_context*>();

}  // namespace

Runtime::Runtime(RuntimeOptions opts)
    : io_(new asio::io_context(static_cast<int>(opts.workers))),
      blocking_(opts.max_blocking) {
  // Without the work guard, run() would return as soon as no work is queued; shutdown resets it
  // first.
  guard_.emplace(asio::make_work_guard(*io_));
  workers_.reserve(opts.workers);
  for (unsigned i = 0; i < opts.workers; ++i) {
    workers_.emplace_back([io = io_] {
#ifdef __linux__
      // Pauses are short (down to 1 ms between firmware chunks); the default
      // 50 us timer slack would stretch every one of them.
      prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#endif
      io->run();
    });
  }
}

std::unique_ptr<Runtime> Runtime::build(RuntimeOptions opts) {
  // hardware_concurrency may report 0; max lifts that to one worker.
  if (opts.workers == 0) opts.workers = std::max(1u, std::thread::hardware_concurrency());
  std::unique_ptr<Runtime> rt(new Runtime(opts));
  std::lock_guard lk(g_current_mu);
  g_current = rt.get();
  return rt;
}

Runtime& Runtime::current() {
  if (auto* rt = try_current()) return *rt;
  throw std::logic_error("no runtime: called outside the asynchronous runtime");
}

Runtime* Runtime::try_current() {
  std::lock_guard lk(g_current_mu);
  return g_current;
}

Runtime& Runtime::ensure() {
  {
    std::lock_guard lk(g_current_mu);
    if (g_current) return *g_current;
  }
  // Built once by the static initialiser and released from its unique_ptr, so it is never
  // destroyed.
  static Runtime* kept = build().release();
  return *kept;
}

asio::any_io_executor Runtime::task_executor() { return asio::make_strand(io_->get_executor()); }

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  // stop() makes run() return on every worker, so the joins below finish.
  io_->stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  blocking_.shutdown();
  std::lock_guard lk(g_current_mu);
  g_retired->push_back(io_);
  if (g_current == this) g_current = nullptr;
}

Runtime::~Runtime() { shutdown(); }

namespace detail {
// Rethrows only to read the message; anything not derived from std::exception is reported as
// unknown.
void report_task_failure(const std::string& what, std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    err_line(what + " failed: " + ex.what());
  } catch (...) {
    err_line(what + " failed: unknown error");
  }
}
}  // namespace detail

void spawn(Task<void> task, std::string what) {
  auto& rt = Runtime::current();
  // Each task gets its own strand; an exception the task ends with reaches this handler as e.
  asio::co_spawn(rt.task_executor(), std::move(task), [what = std::move(what)](std::exception_ptr e) {
    if (e) detail::report_task_failure(what, e);
  });
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

Task<void> sleep_until(std::chrono::steady_clock::time_point tp) {
  asio::steady_timer t(co_await asio::this_coro::executor, tp);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace tq::rt
