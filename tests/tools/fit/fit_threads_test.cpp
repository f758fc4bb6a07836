// The fit on several threads: the simulations of one evaluation run at
// once, and the result is the same, bit for bit, as on one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lab/fit/fit.h"
#include "lab/fit/parallel.h"
#include "tools/fit/synthetic.h"

namespace tervalin::lab::fit {
namespace {

TEST(FitThreads, TheResultDoesNotDependOnTheNumberOfThreads) {
  FitProblem problem = synthetic::problem(0.01);
  const FitResult one = fit(problem, synthetic::simulate);
  for (std::size_t threads : {2u, 4u, 8u}) {
    problem.budget.threads = threads;
    const FitResult many = fit(problem, synthetic::simulate);
    EXPECT_EQ(many.values, one.values) << threads << " threads";
    EXPECT_EQ(many.misfit_after, one.misfit_after);
    EXPECT_EQ(many.evaluations, one.evaluations);
    ASSERT_TRUE(many.statistics_computed);
    for (std::size_t j = 0; j < one.values.size(); ++j) {
      EXPECT_EQ(many.statistics.parameters[j].interval_lower,
                one.statistics.parameters[j].interval_lower);
      EXPECT_EQ(many.statistics.parameters[j].interval_upper,
                one.statistics.parameters[j].interval_upper);
    }
  }
}

TEST(FitThreads, TheCurvesOfABatchAreSimulatedAtOnce) {
  // Every simulation waits until another one runs beside it (or a second
  // has passed): on several threads, at least two run at the same time.
  FitProblem problem = synthetic::problem();
  problem.budget.threads = 4;
  problem.budget.max_evaluations = 10;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  const Simulate slow = [&](const std::vector<double>& v, std::size_t curve) {
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (running.load() < 2 && most.load() < 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    auto result = synthetic::simulate(v, curve);
    --running;
    return result;
  };
  fit(problem, slow);
  EXPECT_GE(most.load(), 2);
}

TEST(RunParallel, RunsEveryJobOnceAndPassesOnTheFirstError) {
  std::vector<std::atomic<int>> runs(100);
  run_parallel(runs.size(), 6, [&](std::size_t i) { ++runs[i]; });
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  EXPECT_THROW(run_parallel(50, 4,
                            [](std::size_t i) {
                              if (i == 17) throw std::runtime_error("job 17");
                            }),
               std::runtime_error);
}

}  // namespace
}  // namespace tervalin::lab::fit
