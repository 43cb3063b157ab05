#pragma once
// A process-wide value created on first use. Concurrent first users wait for
// the one creation; a creation that failed stays failed, and every later use
// fails with the same error. The value is kept for the whole process (never
// destroyed), so nothing depends on the order of static destruction.
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

namespace tq::rt {

template <class T>
class Lazy {
 public:
  explicit Lazy(std::function<T*()> make) : make_(std::move(make)) {}
  Lazy(const Lazy&) = delete;
  Lazy& operator=(const Lazy&) = delete;

  T& get() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return state_ != State::Creating; });
    if (state_ == State::Empty) {
      state_ = State::Creating;
      lk.unlock();
      T* made = nullptr;
      std::exception_ptr err;
      try {
        made = make_();
      } catch (...) {
        err = std::current_exception();
      }
      lk.lock();
      value_ = made;
      error_ = err;
      state_ = err ? State::Failed : State::Ready;
      cv_.notify_all();
    }
    if (state_ == State::Failed) std::rethrow_exception(error_);
    return *value_;
  }
  T& operator*() { return get(); }
  T* operator->() { return &get(); }
  bool is_created() const {
    std::lock_guard lk(mu_);
    return state_ == State::Ready;
  }

 private:
  enum class State { Empty, Creating, Ready, Failed };
  std::function<T*()> make_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::Empty;
  T* value_ = nullptr;
  std::exception_ptr error_;
};

// Builds the value with `new T(make())`.
template <class T, class F>
Lazy<T> make_lazy(F make) {
  return Lazy<T>([make = std::move(make)]() -> T* { return new T(make()); });
}

}  // namespace tq::rt
