#pragma once
// Waiting for the first of two events. The loser is cancelled at its await
// point, so a losing channel wait consumes nothing. When both are ready at
// once, a coin decides which one is taken.
#include <random>
#include <variant>

#include <asio/experimental/awaitable_operators.hpp>

#include "runtime/runtime.hpp"

namespace tq::rt {

namespace detail {
bool coin_flip();
template <class T>
using Slot = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
}  // namespace detail

// Index 0: `a` finished first; index 1: `b` did.
template <class A, class B>
Task<std::variant<detail::Slot<A>, detail::Slot<B>>> first_of(Task<A> a, Task<B> b) {
  using namespace asio::experimental::awaitable_operators;
  using R = std::variant<detail::Slot<A>, detail::Slot<B>>;
  if (detail::coin_flip()) {
    auto r = co_await (std::move(a) || std::move(b));
    if (r.index() == 0) co_return R(std::in_place_index<0>, std::move(std::get<0>(r)));
    co_return R(std::in_place_index<1>, std::move(std::get<1>(r)));
  }
  auto r = co_await (std::move(b) || std::move(a));
  if (r.index() == 0) co_return R(std::in_place_index<1>, std::move(std::get<0>(r)));
  co_return R(std::in_place_index<0>, std::move(std::get<1>(r)));
}

}  // namespace tq::rt
