#pragma once
// Counts every heap allocation through operator new of the process while
// counting is on, the library's included: the library takes operator new
// from the program. Defined in allocation_counter.cpp (its own file, so
// that no call site sees the replacement's malloc and free inline).
namespace tervalin::testing_support {
void count_allocations_from_now(bool on) noexcept;
long allocations_counted() noexcept;
}  // namespace tervalin::testing_support
