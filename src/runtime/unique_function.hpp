/*
 * Wraps any callable behind a virtual Base held by a unique_ptr, so the wrapper can be moved but
 * never copied.
 */
#pragma once
// A move-only callable wrapper: jobs and completion handlers are move-only,
// which std::function cannot hold.
#include <memory>
#include <type_traits>
#include <utility>

namespace tq::rt {

template <class Sig>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
 public:
  UniqueFunction() = default;
  // The constraint keeps a UniqueFunction argument on the implicit move constructor instead of
  // wrapping it again.
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueFunction>>>
  UniqueFunction(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

  R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R call(Args... args) = 0;
  };
  template <class F>
  struct Impl final : Base {
    // An rvalue callable is moved in and an lvalue one is copied, chosen by how F was forwarded.
    explicit Impl(F&& f) : fn(std::move(f)) {}
    explicit Impl(const F& f) : fn(f) {}
    R call(Args... args) override { return fn(std::forward<Args>(args)...); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

}  // namespace tq::rt
