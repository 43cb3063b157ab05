/*
 * Jobs go into one shared queue; submit wakes an idle thread when the idle threads cover every
 * queued job, and otherwise starts a new detached thread up to the limit. Each worker holds the
 * shared State, so that state outlives the pool.
 */
#include "runtime/blocking_pool.hpp"

#include <thread>

namespace tq::rt {

// A limit of 0 becomes 1, so a submitted job always gets a thread.
BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : st_(std::make_shared<State>()), max_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::submit(UniqueFunction<void()> job) {
  std::unique_lock lk(st_->mu);
  st_->jobs.push_back(std::move(job));
  if (st_->idle >= st_->jobs.size()) {
    st_->cv.notify_one();
  } else if (st_->threads < max_) {
    ++st_->threads;
    lk.unlock();
    std::thread(&BlockingPool::worker, st_, keep_alive_).detach();
  }
  // Otherwise the job waits for the next thread that comes free.
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lk(st_->mu);
  return st_->threads;
}

void BlockingPool::shutdown() {
  std::lock_guard lk(st_->mu);
  st_->stopping = true;
  st_->cv.notify_all();
}

void BlockingPool::worker(std::shared_ptr<State> st, std::chrono::milliseconds keep_alive) {
  std::unique_lock lk(st->mu);
  for (;;) {
    // Queued jobs are taken before stopping is checked, so shutdown lets the queue drain.
    if (!st->jobs.empty()) {
      auto job = std::move(st->jobs.front());
      st->jobs.pop_front();
      lk.unlock();
      job();
      job = {};
      lk.lock();
      continue;
    }
    if (st->stopping) break;
    ++st->idle;
    bool woke = st->cv.wait_for(lk, keep_alive, [&] { return !st->jobs.empty() || st->stopping; });
    --st->idle;
    // The wait timed out with nothing to do, so the thread leaves.
    if (!woke) break;
  }
  --st->threads;
}

}  // namespace tq::rt
