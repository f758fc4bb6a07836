#pragma once
// What the fit command builds before it runs: the fit problem of a recipe
// (its measured curves read in the laboratory's units and every setting
// checked, each error with its key and line), and the simulation of a
// curve through the model library, each test run in a batch process of its
// own so that a parameter set on which the library stops its process
// fails that curve instead of ending the tool.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "lab/drive/library_model.h"
#include "lab/drive/stage_runner.h"
#include "lab/foundation/fit_problem.h"
#include "lab/recipe/recipe.h"

namespace tervalin::lab {

// The fit problem of the recipe's [fit] table. Reads each measured file's
// columns, scales them to the laboratory's units and checks the whole
// problem (unknown or fixed parameters, bounds, starts, columns, points in
// range, the budget) before anything runs; throws RecipeError with one
// "file:line: key: message" line per error. `catalogue` names the columns
// a curve may compare.
fit::FitProblem fit_problem(const Recipe& recipe, const Catalogue& catalogue);

// The tests the curves of a recipe's [fit] table read, each once, in the
// order in which the curves first name them: the runs of the fit
// (fit::Curve::run is an index into this list).
std::vector<std::string> fit_runs(const Recipe& recipe);

// The step solver's settings during a fit: the recipe's, with the
// tolerance tightened to the fit's resolution (fit_step_tolerance), so
// that the simulation's own numerical noise stays below what the fit
// resolves.
SolverSettings fit_solver_settings(const SolverSettings& recipe_solver, const fit::Budget& budget);

// The step solver's tolerance a fit asks for: the fit's parameter
// tolerance (a scaled parameter change of that size moves a curve by about
// as much, in units of its range), within [kTightestStepTolerance, 1e-6].
double fit_step_tolerance(const fit::Budget& budget);
// The step solver does not reach much below this reliably: on the
// oedometer load-unload-reload of the fit benchmark, a tolerance of 1e-9
// has steps halved that at 1e-8 converge whole, and a halved step is a
// different discretisation of the explicit model, a jump in the curve of
// 1e-4 of its range. Between 1e-8 and 1e-6 the curves there change
// linearly with a parameter down to changes of 1e-8.
inline constexpr double kTightestStepTolerance = 1e-8;

// The recipe's parameter set with the free parameters at `values` (in the
// order of the [fit] table).
ParameterSet fitted_parameters(const Recipe& recipe, const std::vector<double>& values);

// Simulates the curves of a recipe's [fit] table: the curve's test at a
// trial parameter set, run in a batch process whose library logs go to a
// work folder of its own (one per thread, so that concurrent runs never
// share a log). Safe to call from several threads at once.
//
// The batch processes are not forked from the threads that call: a process
// with several threads may hold a lock in one of them (an allocator's,
// under the sanitizers) that its child would wait for forever. Instead the
// constructor, still on one thread, starts a worker process per thread;
// each worker, itself single-threaded, runs every test it is sent in a
// batch process of its own, so that a library stop ends that batch only.
class LibrarySimulation {
 public:
  // Call before any other thread is started.
  LibrarySimulation(const LibraryModel& model, const Recipe& recipe, std::string work_dir,
                    std::size_t threads);
  ~LibrarySimulation();
  LibrarySimulation(const LibrarySimulation&) = delete;
  LibrarySimulation& operator=(const LibrarySimulation&) = delete;

  fit::SimulatedCurve operator()(const std::vector<double>& values, std::size_t curve) const;
  // The curves of run `run` (an index into fit_runs), from one run of its
  // test.
  std::vector<fit::SimulatedCurve> run(const std::vector<double>& values, std::size_t run) const;
  // Callables for fit::fit that refer to this object: per curve, and per
  // run (each test once per evaluation, whatever the number of its curves).
  fit::Simulate simulate() const;
  fit::SimulateRun simulate_runs() const;

  // Once *flag is set, curves not yet started fail at once ("cancelled"):
  // a cancelled fit then ends after the batch under way without waiting
  // for all of its tests. A failed curve never displaces the best point.
  void skip_when(const std::atomic<bool>* flag) { skip_ = flag; }

  long library_calls() const { return calls_.load(); }  // USER_MOD calls so far
  long test_runs() const { return runs_.load(); }

 private:
  std::size_t take_slot() const;
  void give_slot(std::size_t slot) const;
  // Runs the test of run `run` in a worker; its result, or a failure.
  TestResult run_test_of(const std::vector<double>& values, std::size_t run,
                         std::string& failure) const;
  fit::SimulatedCurve curve_of(const TestResult& result, std::size_t curve) const;

  const LibraryModel& model_;
  const Recipe& recipe_;
  SolverSettings solver_;
  std::vector<const TestPlan*> plans_;  // per run
  std::vector<std::size_t> run_of_;     // per curve
  // Per curve: the stage (1-based) its simulated rows come from, 0 for
  // all: the curve's own, or the shearing stage of a triaxial or simple
  // shear test with a consolidation before it.
  std::vector<int> stage_of_;
  struct Worker {
    int fd = -1;  // a socket to the worker process
    int pid = -1;
  };
  std::vector<Worker> workers_;  // one per thread
  mutable std::mutex slot_mutex_;
  mutable std::condition_variable slot_free_;
  mutable std::vector<bool> slot_busy_;
  mutable std::atomic<long> calls_{0};
  mutable std::atomic<long> runs_{0};
  const std::atomic<bool>* skip_ = nullptr;
};

}  // namespace tervalin::lab
