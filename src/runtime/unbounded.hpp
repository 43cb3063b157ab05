/*
 * Sender and receiver share one core guarded by its mutex: a count of live senders, a flag for the
 * receiver, the buffer and the waiting tasks. Each send appends a value and wakes waiters; the
 * last sender leaving also wakes them, so a parked receive can return nullopt. Destroying the
 * receiver clears the buffer, and later sends fail.
 */
#pragma once
// Unbounded in-process channel. Buffered values are kept until received even
// after every sender is gone; the receiver then learns that the senders are
// gone (nullopt) once the buffer is empty.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/wait_list.hpp"

namespace tq::rt {

template <class T>
class UnboundedReceiver;

namespace detail {
template <class T>
struct UnboundedCore {
  std::mutex mu;
  std::deque<T> buf;
  std::size_t senders = 0;
  bool receiver_alive = true;
  WaitList waiters;
};
}  // namespace detail

template <class T>
class UnboundedSender {
 public:
  UnboundedSender(const UnboundedSender& o) : core_(o.core_) { add(); }
  UnboundedSender(UnboundedSender&& o) noexcept = default;
  // Copy-and-swap: the old core ends up in the parameter, whose destructor takes one off its
  // sender count.
  UnboundedSender& operator=(UnboundedSender o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~UnboundedSender() {
    if (!core_) return;
    std::lock_guard lk(core_->mu);
    // Only the last sender wakes waiters; recv then sees senders at 0.
    if (--core_->senders == 0) core_->waiters.notify_all();
  }
  // False when the receiver is gone.
  bool send(T v) {
    std::lock_guard lk(core_->mu);
    if (!core_->receiver_alive) return false;
    core_->buf.push_back(std::move(v));
    core_->waiters.notify_all();
    return true;
  }
  bool is_closed() const {
    std::lock_guard lk(core_->mu);
    return !core_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<UnboundedSender<U>, UnboundedReceiver<U>> unbounded_channel();
  // Each sender, including the first one made by unbounded_channel, adds itself to the count.
  explicit UnboundedSender(std::shared_ptr<detail::UnboundedCore<T>> c) : core_(std::move(c)) { add(); }
  void add() {
    std::lock_guard lk(core_->mu);
    ++core_->senders;
  }
  std::shared_ptr<detail::UnboundedCore<T>> core_;
};

template <class T>
class UnboundedReceiver {
 public:
  UnboundedReceiver(UnboundedReceiver&& o) noexcept = default;
  UnboundedReceiver& operator=(UnboundedReceiver&& o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  UnboundedReceiver(const UnboundedReceiver&) = delete;
  ~UnboundedReceiver() {
    if (!core_) return;
    std::lock_guard lk(core_->mu);
    core_->receiver_alive = false;
    // Buffered values are destroyed with the receiver; send checks the flag first, so nothing is
    // queued afterwards.
    core_->buf.clear();
  }

  // The next value; nullopt when every sender is gone and nothing is left.
  Task<std::optional<T>> recv() {
    auto core = core_;
    // The predicate is checked under core->mu; a buffered value or the loss of every sender ends
    // the wait.
    co_await detail::park(core, core->mu, core->waiters,
                          [&] { return !core->buf.empty() || core->senders == 0; });
    // Cancellation is checked before the buffer is touched, so a cancelled receive leaves its
    // value for the next one.
    if (co_await detail::cancel_requested()) detail::throw_aborted();
    std::lock_guard lk(core->mu);
    // An empty buffer after the wait means the senders are gone, since this single receiver is the
    // only taker.
    if (core->buf.empty()) co_return std::nullopt;
    T v = std::move(core->buf.front());
    core->buf.pop_front();
    co_return v;
  }
  // Non-waiting receive.
  std::optional<T> try_recv() {
    std::lock_guard lk(core_->mu);
    if (core_->buf.empty()) return std::nullopt;
    T v = std::move(core_->buf.front());
    core_->buf.pop_front();
    return v;
  }

 private:
  template <class U>
  friend std::pair<UnboundedSender<U>, UnboundedReceiver<U>> unbounded_channel();
  explicit UnboundedReceiver(std::shared_ptr<detail::UnboundedCore<T>> c) : core_(std::move(c)) {}
  std::shared_ptr<detail::UnboundedCore<T>> core_;
};

template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded_channel() {
  auto core = std::make_shared<detail::UnboundedCore<T>>();
  return {UnboundedSender<T>(core), UnboundedReceiver<T>(core)};
}

}  // namespace tq::rt
