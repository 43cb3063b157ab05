#pragma once
// A first-in-first-out channel for operating-system threads: the receiver
// blocks, and learns when every sender is gone.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tq::rt {

template <class T>
class BlockingChannel {
  struct Core {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> buf;
    std::size_t senders = 0;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Core> c) : core_(std::move(c)) { add(); }
    Sender(const Sender& o) : core_(o.core_) { add(); }
    Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
      if (!core_) return;
      std::lock_guard lk(core_->mu);
      if (--core_->senders == 0) core_->cv.notify_all();
    }
    void send(T v) {
      std::lock_guard lk(core_->mu);
      core_->buf.push_back(std::move(v));
      core_->cv.notify_one();
    }

   private:
    void add() {
      std::lock_guard lk(core_->mu);
      ++core_->senders;
    }
    std::shared_ptr<Core> core_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Core> c) : core_(std::move(c)) {}
    // Blocks for the next message; nullopt once every sender is gone and
    // nothing is left.
    std::optional<T> recv() {
      std::unique_lock lk(core_->mu);
      core_->cv.wait(lk, [&] { return !core_->buf.empty() || core_->senders == 0; });
      if (core_->buf.empty()) return std::nullopt;
      T v = std::move(core_->buf.front());
      core_->buf.pop_front();
      return v;
    }

   private:
    std::shared_ptr<Core> core_;
  };

  static std::pair<Sender, Receiver> make() {
    auto core = std::make_shared<Core>();
    return {Sender(core), Receiver(core)};
  }
};

}  // namespace tq::rt
