// The laboratory's step solvers on the example suite and on the stiff
// overconsolidated clay, through the model library: the first solver
// ("chord") and the robust one, side by side in one run. Counters per
// recipe: task-2 evaluations per accepted step or piece (mean and largest,
// a failing step's evaluations included), tests completed; the time is the
// wall time of the whole recipe.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "lab/drive/isolated_batch.h"
#include "lab/recipe/recipe.h"

namespace tervalin::lab {
namespace {

namespace fs = std::filesystem;

void BM_Recipe(benchmark::State& state, const char* file, SolverSettings::Method method) {
  Recipe r = read_recipe(std::string(TERVALIN_EXAMPLES) + "/" + file);
  r.solver.method = method;
  const LibraryModel model(TERVALIN_LIBRARY);
  const fs::path logs =
      fs::temp_directory_path() / ("tervalin-lab-bench-" + std::to_string(::getpid()));
  double evaluations = 0, steps = 0, largest = 0, completed = 0;
  for (auto _ : state) {
    const BatchOutcome b =
        run_batch(model, model.props_of(r.params), r.tests, r.solver, {logs.string(), false, true});
    evaluations = steps = largest = completed = 0;
    for (const TestResult& t : b.results) {
      for (std::size_t k = 1; k < t.rows.size(); ++k) {
        evaluations += t.rows[k].iterations;
        largest = std::max(largest, static_cast<double>(t.rows[k].iterations));
        ++steps;
      }
      if (t.failed_step_evaluations > 0) {
        evaluations += t.failed_step_evaluations;
        largest = std::max(largest, static_cast<double>(t.failed_step_evaluations));
        ++steps;
      }
      if (!t.failed()) ++completed;
    }
  }
  state.counters["evals_per_step"] = steps > 0 ? evaluations / steps : 0;
  state.counters["evals_largest"] = largest;
  state.counters["completed"] = completed;
  state.counters["tests"] = static_cast<double>(r.tests.size());
  std::error_code ec;
  fs::remove_all(logs, ec);
}

// Every recipe with both solvers, named BM_Recipe/<recipe>_<solver>; the
// recipes with slow failing tests run once.
struct BenchRecipe {
  const char* name;
  const char* file;
  int iterations;
};

const bool kRegistered = [] {
  const BenchRecipe recipes[] = {{"soft_clay", "soft-clay.toml", 3},
                                 {"stiff_clay", "stiff-clay.toml", 1},
                                 // consolidated along K0: every test completes
                                 {"stiff_clay_k0", "stiff-clay-k0.toml", 1}};
  const std::pair<const char*, SolverSettings::Method> solvers[] = {
      {"chord", SolverSettings::Method::Chord}, {"robust", SolverSettings::Method::Robust}};
  for (const BenchRecipe& r : recipes)
    for (const auto& [solver, method] : solvers)
      benchmark::RegisterBenchmark(
          (std::string("BM_Recipe/") + r.name + "_" + solver).c_str(),
          [file = r.file, method = method](benchmark::State& st) { BM_Recipe(st, file, method); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(r.iterations);
  return true;
}();

}  // namespace
}  // namespace tervalin::lab

BENCHMARK_MAIN();
