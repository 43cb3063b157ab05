#pragma once
// Broadcast channel of fixed capacity. Every receiver subscribed at the time
// of a send gets the value. A receiver that falls more than `capacity`
// values behind loses the oldest ones and is told so (Lagged) at its next
// receive. A send with no live receiver fails.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/wait_list.hpp"

namespace tq::rt {

template <class T>
class BroadcastReceiver;

enum class RecvStatus { Value, Lagged, Closed };

template <class T>
struct RecvResult {
  RecvStatus status = RecvStatus::Closed;
  std::optional<T> value;      // set for Value
  std::uint64_t skipped = 0;   // set for Lagged: how many values were lost
};

namespace detail {
template <class T>
struct BroadcastCore {
  explicit BroadcastCore(std::size_t cap) : slots(cap), capacity(cap) {}
  std::mutex mu;
  struct Slot {
    std::optional<T> value;
    std::size_t unread = 0;  // receivers that have yet to take it
  };
  // A value is dropped as soon as every receiver has taken it, so the
  // channel never keeps shared objects alive on its own.
  std::vector<Slot> slots;
  std::size_t capacity;
  std::uint64_t head = 0;  // sequence number of the next value sent
  std::size_t senders = 0;
  std::size_t receivers = 0;
  WaitList waiters;
};
}  // namespace detail

template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity)
      : core_(std::make_shared<detail::BroadcastCore<T>>(capacity == 0 ? 1 : capacity)) {
    add();
  }
  BroadcastSender(const BroadcastSender& o) : core_(o.core_) { add(); }
  BroadcastSender(BroadcastSender&& o) noexcept = default;
  BroadcastSender& operator=(BroadcastSender o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~BroadcastSender() {
    if (!core_) return;
    std::lock_guard lk(core_->mu);
    if (--core_->senders == 0) core_->waiters.notify_all();
  }

  // False when no receiver is subscribed; the value is then dropped.
  bool send(T v) {
    std::lock_guard lk(core_->mu);
    if (core_->receivers == 0) return false;
    auto& slot = core_->slots[core_->head % core_->capacity];
    slot.value = std::move(v);
    slot.unread = core_->receivers;
    ++core_->head;
    core_->waiters.notify_all();
    return true;
  }
  std::size_t receiver_count() const {
    std::lock_guard lk(core_->mu);
    return core_->receivers;
  }
  // A receiver of every value sent from now on.
  BroadcastReceiver<T> subscribe() const;

 private:
  void add() {
    std::lock_guard lk(core_->mu);
    ++core_->senders;
  }
  std::shared_ptr<detail::BroadcastCore<T>> core_;
};

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& o) noexcept = default;
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    std::swap(core_, o.core_);
    std::swap(next_, o.next_);
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() {
    if (!core_) return;
    std::lock_guard lk(core_->mu);
    --core_->receivers;
    auto& c = *core_;
    std::uint64_t oldest = c.head > c.capacity ? c.head - c.capacity : 0;
    for (std::uint64_t s = std::max(next_, oldest); s < c.head; ++s) release(c.slots[s % c.capacity]);
  }

  Task<RecvResult<T>> recv() {
    auto core = core_;
    for (;;) {
      co_await detail::park(core, core->mu, core->waiters,
                            [&] { return next_ < core->head || core->senders == 0; });
      if (co_await detail::cancel_requested()) detail::throw_aborted();
      std::lock_guard lk(core->mu);
      if (auto r = take_locked()) co_return std::move(*r);
    }
  }
  // Non-waiting receive: nullopt when nothing is there yet.
  std::optional<RecvResult<T>> try_recv() {
    std::lock_guard lk(core_->mu);
    return take_locked();
  }

 private:
  friend class BroadcastSender<T>;
  BroadcastReceiver(std::shared_ptr<detail::BroadcastCore<T>> c, std::uint64_t next)
      : core_(std::move(c)), next_(next) {}

  std::optional<RecvResult<T>> take_locked() {
    auto& c = *core_;
    std::uint64_t oldest = c.head > c.capacity ? c.head - c.capacity : 0;
    if (next_ < oldest) {
      RecvResult<T> r{RecvStatus::Lagged, std::nullopt, oldest - next_};
      next_ = oldest;
      return r;
    }
    if (next_ < c.head) {
      auto& slot = c.slots[next_ % c.capacity];
      RecvResult<T> r{RecvStatus::Value, slot.value, 0};
      release(slot);
      ++next_;
      return r;
    }
    if (c.senders == 0) return RecvResult<T>{RecvStatus::Closed, std::nullopt, 0};
    return std::nullopt;
  }

  static void release(typename detail::BroadcastCore<T>::Slot& slot) {
    if (slot.unread > 0 && --slot.unread == 0) slot.value.reset();
  }

  std::shared_ptr<detail::BroadcastCore<T>> core_;
  std::uint64_t next_ = 0;
};

template <class T>
BroadcastReceiver<T> BroadcastSender<T>::subscribe() const {
  std::lock_guard lk(core_->mu);
  ++core_->receivers;
  return BroadcastReceiver<T>(core_, core_->head);
}

}  // namespace tq::rt
