/*
 * Spreads indexed jobs over the calling thread and a temporary pool, all drawing from one atomic
 * counter, and hands the first exception back after the join.
 */
#include "lab/fit/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tervalin::lab::fit {

void run_parallel(std::size_t count, std::size_t threads,
                  const std::function<void(std::size_t)>& job) {
  // Zero threads count as one, and there are never more workers than jobs.
  const std::size_t workers = std::min(std::max<std::size_t>(threads, 1), count);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::exception_ptr first_error;
  std::mutex error_mutex;
  auto work = [&] {
    for (std::size_t i = next++; i < count && !stop; i = next++) {
      try {
        job(i);
      } catch (...) {
        const std::lock_guard lock(error_mutex);
        if (!first_error) first_error = std::current_exception();
        stop = true;
      }
    }
  };
  std::vector<std::thread> pool;
  // Reserving first means emplace_back does not have to reallocate while threads are already
  // running.
  pool.reserve(workers - 1);
  // A thread the system refuses leaves the work to the threads there are.
  try {
    for (std::size_t t = 1; t < workers; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
  }
  work();
  // The threads use this function's locals by reference, so they must be joined before it returns
  // or throws.
  for (auto& thread : pool) thread.join();
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace tervalin::lab::fit
