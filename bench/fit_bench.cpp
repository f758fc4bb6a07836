// The cost of a calibration: the fit of examples/fit-soft-clay.toml (an
// oedometer test and an undrained triaxial compression made by the
// laboratory from known parameters, four free parameters) through the
// model library, on 1, 4 and 8 threads in one run. Reports the wall time,
// the evaluations, the test runs and the library calls of each, and the
// ratios of the wall times. The fit's result is the same on any number of
// threads, which the run checks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "lab/commands/fit_setup.h"
#include "lab/fit/fit.h"
#include "lab/recipe/recipe.h"

namespace {

using namespace tervalin::lab;
namespace fs = std::filesystem;

struct Outcome {
  double seconds = 0;
  std::size_t evaluations = 0;
  long runs = 0;
  long calls = 0;
  std::vector<double> values;
};
std::map<std::size_t, Outcome> outcomes;

void fit_example(benchmark::State& state) {
  const std::size_t threads = static_cast<std::size_t>(state.range(0));
  const LibraryModel model(TERVALIN_LIBRARY);
  const Recipe recipe = read_recipe(TERVALIN_SOURCE_DIR "/examples/fit-soft-clay.toml");
  fit::FitProblem problem = fit_problem(recipe, model.catalogue());
  problem.budget.threads = threads;
  const fs::path work =
      fs::temp_directory_path() / ("tervalin-fit-bench-" + std::to_string(threads));
  Outcome o;
  for (auto _ : state) {
    const LibrarySimulation sim(model, recipe, work.string(), threads);
    const auto t0 = std::chrono::steady_clock::now();
    const fit::FitResult r = fit::fit(problem, sim.simulate());
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    o.evaluations = r.evaluations;
    o.runs = sim.test_runs();
    o.calls = sim.library_calls();
    o.values = r.values;
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  state.counters["evaluations"] = static_cast<double>(o.evaluations);
  state.counters["test_runs"] = static_cast<double>(o.runs);
  state.counters["library_calls"] = static_cast<double>(o.calls);
  outcomes[threads] = o;
}
BENCHMARK(fit_example)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (outcomes.count(1) == 0) return 0;
  const Outcome& one = outcomes[1];
  std::printf("\nFit of examples/fit-soft-clay.toml (4 free parameters, 4 curves)\n");
  std::printf("  %8s %10s %12s %10s %14s %12s %s\n", "threads", "wall s", "evaluations",
              "test runs", "library calls", "speed-up", "same result");
  for (const auto& [threads, o] : outcomes)
    std::printf("  %8zu %10.2f %12zu %10ld %14ld %12.2f %s\n", threads, o.seconds, o.evaluations,
                o.runs, o.calls, one.seconds / o.seconds, o.values == one.values ? "yes" : "NO");
  return 0;
}
