#pragma once
// Threads for blocking jobs (file reads, blocking network calls). Grows on
// demand up to a limit; idle threads leave after a keep-alive period.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "runtime/unique_function.hpp"

namespace tq::rt {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(UniqueFunction<void()> job);
  // Threads alive right now (busy or idle).
  std::size_t thread_count() const;
  // Stops taking jobs; threads finish what they run and leave. Not joined:
  // a job may block for as long as its peer makes it.
  void shutdown();

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::deque<UniqueFunction<void()>> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
  };
  static void worker(std::shared_ptr<State> st, std::chrono::milliseconds keep_alive);

  std::shared_ptr<State> st_;
  std::size_t max_;
  std::chrono::milliseconds keep_alive_;
};

}  // namespace tq::rt
