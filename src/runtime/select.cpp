/*
 * Draws from a per-thread generator seeded once; its lowest bit decides.
 */
#include "runtime/select.hpp"

namespace tq::rt::detail {

bool coin_flip() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return (gen() & 1u) != 0;
}

}  // namespace tq::rt::detail
