#pragma once
// Runs independent jobs on a few threads.
#include <cstddef>
#include <functional>

namespace tervalin::lab::fit {

// Runs job(0) ... job(count - 1), each exactly once, on up to `threads`
// threads, the calling thread among them; returns when all have run. The
// jobs take their indices from a shared counter, so which thread runs which
// job varies, but a job that writes only its own slot gives the same result
// on any number of threads. The first exception a job throws is rethrown
// here once all threads have stopped (the remaining jobs are skipped).
void run_parallel(std::size_t count, std::size_t threads,
                  const std::function<void(std::size_t)>& job);

}  // namespace tervalin::lab::fit
