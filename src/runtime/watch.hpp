#pragma once
// Watch channel: one current value. Receivers see the latest value; values
// replaced before a receiver looked are skipped. A receiver's wait ends with
// "closed" only once every sender is gone.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/wait_list.hpp"

namespace tq::rt {

template <class T>
class WatchSender;
template <class T>
class WatchReceiver;

namespace detail {
template <class T>
struct WatchCore {
  explicit WatchCore(T v) : value(std::move(v)) {}
  std::mutex mu;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  WaitList waiters;
};
}  // namespace detail

template <class T>
class WatchSender {
 public:
  WatchSender(const WatchSender& o) : core_(o.core_) { add(); }
  WatchSender(WatchSender&& o) noexcept = default;
  WatchSender& operator=(WatchSender o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~WatchSender() {
    if (!core_) return;
    std::lock_guard lk(core_->mu);
    if (--core_->senders == 0) core_->waiters.notify_all();
  }

  // Replaces the value and wakes every waiting receiver. Fails (returns
  // false, value unchanged) when no receiver is left.
  bool send(T v) {
    std::lock_guard lk(core_->mu);
    if (core_->receivers == 0) return false;
    core_->value = std::move(v);
    ++core_->version;
    core_->waiters.notify_all();
    return true;
  }
  WatchReceiver<T> subscribe() const;

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> watch_channel(U init);
  explicit WatchSender(std::shared_ptr<detail::WatchCore<T>> c) : core_(std::move(c)) { add(); }
  void add() {
    std::lock_guard lk(core_->mu);
    ++core_->senders;
  }
  std::shared_ptr<detail::WatchCore<T>> core_;
};

template <class T>
class WatchReceiver {
 public:
  // A clone has seen what the original has seen.
  WatchReceiver(const WatchReceiver& o) : core_(o.core_), seen_(o.seen_) { add(); }
  WatchReceiver(WatchReceiver&& o) noexcept = default;
  WatchReceiver& operator=(WatchReceiver o) noexcept {
    std::swap(core_, o.core_);
    std::swap(seen_, o.seen_);
    return *this;
  }
  ~WatchReceiver() {
    if (!core_) return;
    std::lock_guard lk(core_->mu);
    --core_->receivers;
  }

  // The current value, without marking it seen.
  T borrow() const {
    std::lock_guard lk(core_->mu);
    return core_->value;
  }
  // The current value, marked seen.
  T borrow_and_update() {
    std::lock_guard lk(core_->mu);
    seen_ = core_->version;
    return core_->value;
  }
  // Waits until the value was replaced since this receiver last looked
  // (true) or every sender is gone (false).
  Task<bool> changed() {
    auto v = co_await next_value();
    co_return v.has_value();
  }

  // Like changed(), but yields the new value itself, taken together with
  // marking it seen; nullopt once every sender is gone.
  Task<std::optional<T>> next_value() {
    auto core = core_;
    for (;;) {
      co_await detail::park(core, core->mu, core->waiters, [&] {
        return core->version != seen_ || core->senders == 0;
      });
      if (co_await detail::cancel_requested()) detail::throw_aborted();
      std::lock_guard lk(core->mu);
      if (core->version != seen_) {
        seen_ = core->version;
        co_return core->value;
      }
      if (core->senders == 0) co_return std::nullopt;
    }
  }

 private:
  friend class WatchSender<T>;
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> watch_channel(U init);
  WatchReceiver(std::shared_ptr<detail::WatchCore<T>> c, std::uint64_t seen)
      : core_(std::move(c)), seen_(seen) {
    add();
  }
  void add() {
    std::lock_guard lk(core_->mu);
    ++core_->receivers;
  }
  std::shared_ptr<detail::WatchCore<T>> core_;
  std::uint64_t seen_ = 0;
};

template <class T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
  std::uint64_t v;
  {
    std::lock_guard lk(core_->mu);
    v = core_->version;
  }
  return WatchReceiver<T>(core_, v);
}

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T init) {
  auto core = std::make_shared<detail::WatchCore<T>>(std::move(init));
  return {WatchSender<T>(core), WatchReceiver<T>(core, 0)};
}

// A stream over a receiver: first the current value, then one item per
// observed replacement (carrying the value current at that moment); ends
// when every sender is gone.
template <class T>
class WatchStream {
 public:
  explicit WatchStream(WatchReceiver<T> rx) : rx_(std::move(rx)) {}
  Task<std::optional<T>> next() {
    if (first_) {
      first_ = false;
      co_return rx_.borrow_and_update();
    }
    co_return co_await rx_.next_value();
  }

 private:
  WatchReceiver<T> rx_;
  bool first_ = true;
};

}  // namespace tq::rt
