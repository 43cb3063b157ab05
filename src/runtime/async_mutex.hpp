#pragma once
// Asynchronous mutex around a value. Waiters are served in arrival order;
// the lock is handed straight to the next waiter. The guard is RAII, so a
// holder that ends by failure (an exception, or its task being dropped)
// releases the lock.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/wait_list.hpp"

namespace tq::rt {

template <class T>
class AsyncMutex {
  struct Core {
    template <class... A>
    explicit Core(A&&... a) : data(std::forward<A>(a)...) {}
    std::mutex mu;
    bool locked = false;
    detail::WaitList waiters;
    T data;
  };

 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept : core_(std::exchange(o.core_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() { unlock(); }
    T& operator*() const { return core_->data; }
    T* operator->() const { return &core_->data; }
    void unlock() {
      if (!core_) return;
      // Declared before the lock: when this is the last share, the core (and
      // its mutex) goes only after the mutex was unlocked.
      const auto core = std::move(core_);
      std::lock_guard lk(core->mu);
      // Hand-over: the lock stays taken when a waiter gets it.
      if (!core->waiters.notify_one()) core->locked = false;
    }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<Core> c) : core_(std::move(c)) {}
    std::shared_ptr<Core> core_;
  };

  template <class... A>
  explicit AsyncMutex(A&&... a) : core_(std::make_shared<Core>(std::forward<A>(a)...)) {}

  Task<Guard> lock() {
    auto core = core_;
    co_await detail::park(core, core->mu, core->waiters, [&] {
      if (core->locked || !core->waiters.empty()) return false;
      core->locked = true;
      return true;
    });
    Guard g(core);  // owned from here; released again if the wait was abandoned
    if (co_await detail::cancel_requested()) detail::throw_aborted();
    co_return g;
  }
  std::optional<Guard> try_lock() {
    std::lock_guard lk(core_->mu);
    if (core_->locked) return std::nullopt;
    core_->locked = true;
    return Guard(core_);
  }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace tq::rt
