/*
 * Replaces the program's global operator new and delete with malloc and free, adding to an atomic
 * total while a flag is on.
 */
#include "logs/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  // malloc(0) may return null, which here would be thrown as bad_alloc, so an empty request takes
  // one byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tervalin::testing_support {
void count_allocations_from_now(bool on) noexcept {
  if (on) allocations.store(0);
  counting.store(on);
}
long allocations_counted() noexcept { return allocations.load(); }
}  // namespace tervalin::testing_support
