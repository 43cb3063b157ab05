#pragma once
// A debounced, non-recursive watcher of one folder. It delivers its messages
// into a channel that an operating-system thread reads, blocking.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tq::platform {

// One delivered message: the folder changed (a debounced burst of changes),
// or the watcher reports a fault of its own.
struct DirEvent {
  enum class Kind { Changed, Error };
  Kind kind = Kind::Changed;
  std::string detail;  // Error: what went wrong
};

// A blocking first-in-first-out channel. The receiver learns when every
// sender is gone.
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

using DirEventChannel = BlockingChannel<DirEvent>;

// Watches one folder (not its sub-folders). A burst of changes becomes one
// Changed message once the folder has been quiet for `debounce`. Dropping
// the watcher stops it and drops its sender.
class DirWatcher {
 public:
  virtual ~DirWatcher() = default;

  // Throws std::system_error when the platform's watcher cannot be made or
  // the folder cannot be watched.
  static std::unique_ptr<DirWatcher> watch(const std::filesystem::path& folder, std::chrono::milliseconds debounce,
                                           DirEventChannel::Sender tx);
};

}  // namespace tq::platform
