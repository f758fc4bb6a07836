#pragma once
// The fit problem as plain data: the free parameters with their bounds and
// starts, the measured curves, the optimiser's budget, and the simulation
// the fit calls for each curve at a trial parameter set.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tervalin::lab::fit {

// A parameter the fit may change, in its own unit. With log_scale the search
// and the confidence interval are on ln(value) (needs lower > 0), which suits
// parameters known to an order of magnitude, such as a stiffness or a
// preconsolidation stress.
struct FreeParameter {
  std::string name;
  double lower = 0;
  double upper = 0;
  double start = 0;
  bool log_scale = false;
};

// A measured curve: y against x, in the units of the simulated curve (the
// reader applies the unit scale factors). Only the points with
// x_min <= x <= x_max take part; the weight multiplies the curve's share of
// the misfit.
struct Curve {
  std::string name;
  std::vector<double> x;
  std::vector<double> y;
  double weight = 1;
  double x_min = -std::numeric_limits<double>::infinity();
  double x_max = std::numeric_limits<double>::infinity();
  // The standard deviation of the measured y, in its unit, when known; the
  // report compares the fitted curve's rms with it (else with an estimate).
  double noise = std::numeric_limits<double>::quiet_NaN();
  // The simulation that gives the curve (SimulateRun's `run`, a test):
  // the curves of one run are simulated once per evaluation. Left at
  // kOwnRun, the curve is a run of its own.
  static constexpr std::size_t kOwnRun = static_cast<std::size_t>(-1);
  std::size_t run = kOwnRun;
};

struct Budget {
  // Objective evaluations of all starts together, the evaluations of the
  // starting points included; the statistics at the optimum take 2 per free
  // parameter more.
  std::size_t max_evaluations = 2000;
  // A start ends when one step changes the misfit by less than this
  // fraction of it ...
  double misfit_tolerance = 1e-10;
  // ... or changes every scaled parameter (0 at its lower bound, 1 at its
  // upper bound) by less than this.
  double parameter_tolerance = 1e-8;
  // The first start is the parameters' own start; the others are a Latin
  // hypercube within the bounds drawn from the seed.
  std::size_t starts = 4;
  std::uint64_t seed = 1;
  // Threads that run the curves of one evaluation, and the trial points of
  // a batch (the starting points, the finite differences), at once.
  std::size_t threads = 1;
};

struct FitProblem {
  std::vector<FreeParameter> parameters;
  std::vector<Curve> curves;
  Budget budget;
  // The two-sided level of the confidence intervals.
  double confidence = 0.95;
};

// One simulated curve: x and y in the units of the measured curve. A
// non-empty failure says why the simulation gave no curve (a library stop,
// a step that did not converge); the fit then counts the curve as failed
// rather than ending.
struct SimulatedCurve {
  std::vector<double> x;
  std::vector<double> y;
  std::string failure;
};

// Simulates curve `curve` (an index into FitProblem::curves) at the free
// parameters' values (in the order of FitProblem::parameters, in their own
// units). Called from several threads at once when Budget::threads > 1, with
// different or equal arguments: it must not share mutable state between
// calls. An exception it throws counts as a failed curve.
using Simulate =
    std::function<SimulatedCurve(const std::vector<double>& values, std::size_t curve)>;

// Simulates run `run` (a test) at the free parameters' values and returns
// its curves: one per curve whose Curve::run is `run`, in the order of
// FitProblem::curves (a curve left at Curve::kOwnRun is run number its
// index, alone). The rules of Simulate hold.
using SimulateRun =
    std::function<std::vector<SimulatedCurve>(const std::vector<double>& values, std::size_t run)>;

}  // namespace tervalin::lab::fit
