#pragma once
// Parking of tasks inside the channel and lock primitives. A task checks its
// condition and parks under the primitive's own mutex, in one step, so no
// wake-up is lost; waking posts the task back to its own executor. Parked
// waits honour asio's per-operation cancellation, which is what lets
// `first_of` abandon the losing wait without it consuming anything.
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"

namespace tq::rt::detail {

struct WaitNode {
  struct Handler {
    virtual ~Handler() = default;
    virtual void post(std::error_code ec) = 0;
  };
  template <class H>
  struct HandlerImpl final : Handler {
    explicit HandlerImpl(H&& h) : h(std::move(h)) {}
    void post(std::error_code ec) override {
      auto ex = asio::get_associated_executor(h);
      asio::post(ex, [h = std::move(h), ec]() mutable { h(ec); });
    }
    H h;
  };
  std::unique_ptr<Handler> handler;
  bool done = false;
};

// Waiters of one primitive, in arrival order. Every member is called with the
// owner's mutex held.
class WaitList {
 public:
  void push(std::shared_ptr<WaitNode> n) { q_.push_back(std::move(n)); }
  bool empty() const { return q_.empty(); }
  // Wakes the oldest waiter; false when there is none.
  bool notify_one() {
    while (!q_.empty()) {
      auto n = std::move(q_.front());
      q_.pop_front();
      if (n->done) continue;
      n->done = true;
      n->handler->post({});
      return true;
    }
    return false;
  }
  void notify_all() {
    while (notify_one()) {
    }
  }
  void erase(const std::shared_ptr<WaitNode>& n) {
    for (auto it = q_.begin(); it != q_.end(); ++it) {
      if (*it == n) {
        q_.erase(it);
        return;
      }
    }
  }

 private:
  std::deque<std::shared_ptr<WaitNode>> q_;
};

// Suspends the calling task until `ready()` (evaluated under `mu` when the
// task parks) is true or the task is woken through `list`. `keep` keeps the
// primitive's state alive for a cancellation that comes later. Throws
// asio's operation_aborted when the wait is cancelled.
template <class Ready>
Task<void> park(std::shared_ptr<void> keep, std::mutex& mu, WaitList& list, Ready ready) {
  // Named, not a temporary in the co_await expression (GCC 12 lifetime bug).
  auto init = [&](auto handler) {
        using H = decltype(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::unique_lock lk(mu);
        auto node = std::make_shared<WaitNode>();
        node->handler = std::make_unique<WaitNode::HandlerImpl<H>>(std::move(handler));
        if (ready()) {
          node->done = true;
          node->handler->post({});
          return;
        }
        list.push(node);
        if (slot.is_connected()) {
          slot.assign([keep, &mu, &list, node](asio::cancellation_type t) {
            if ((t & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                      asio::cancellation_type::total)) == asio::cancellation_type::none)
              return;
            std::lock_guard lk2(mu);
            if (node->done) return;
            node->done = true;
            list.erase(node);
            node->handler->post(asio::error::operation_aborted);
          });
        }
      };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(std::move(init),
                                                                                     asio::use_awaitable);
}

// True when the calling task's current wait was cancelled. A wait can be
// woken and cancelled at the same moment (first_of's other side finished);
// the primitives check this after waking, before they take anything, so an
// abandoned wait never swallows a value or a lock.
inline Task<bool> cancel_requested() {
  auto cs = co_await asio::this_coro::cancellation_state;
  co_return cs.cancelled() != asio::cancellation_type::none;
}

[[noreturn]] inline void throw_aborted() { throw std::system_error(asio::error::operation_aborted); }

}  // namespace tq::rt::detail
