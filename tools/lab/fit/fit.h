#pragma once
// Least-squares fitting of free parameters to measured curves: several
// local searches by NLopt's BOBYQA in the scaled parameter space, from the
// given start and a Latin hypercube of others, then the statistics at the
// best point found.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/fit/objective.h"
#include "lab/fit/problem.h"
#include "lab/fit/statistics.h"

namespace tervalin::lab::fit {

// The finite-difference step of the residual Jacobian, in scaled values (a
// thousandth of each parameter's bound range): large against the
// simulation's own numerical noise, small against the curvature of the
// curves. Central where both sides lie within the bounds, one-sided at a
// bound.
inline constexpr double kDifferenceStep = 1e-3;
// BOBYQA's first trust-region radius, in scaled values.
inline constexpr double kInitialStep = 0.1;

enum class StopReason {
  Converged,         // a tolerance was met
  Budget,            // the evaluations ran out
  Cancelled,         // the cancel flag was set
  OptimiserFailure,  // the optimiser gave up (the best point is still kept)
};

std::string_view stop_reason_text(StopReason reason);

struct StartResult {
  std::vector<double> start;  // values
  std::vector<double> best;
  double start_misfit = 0;
  double best_misfit = 0;
  std::size_t evaluations = 0;  // simulations of all curves at one point
  StopReason stop = StopReason::Converged;
};

struct Progress {
  std::size_t evaluations = 0;  // so far, all starts
  std::size_t start = 0;        // the start being searched from, 0-based
  std::size_t starts = 0;
  double misfit = 0;       // of the latest evaluation
  double best_misfit = 0;  // the best so far
};

struct FitControl {
  // Called on the thread that called fit() after every evaluation; an
  // exception it throws ends the fit and reaches fit()'s caller.
  std::function<void(const Progress&)> progress;
  // Read before every evaluation; once set, the fit stops with the best
  // point so far (it may be set from any thread or a signal handler).
  const std::atomic<bool>* cancel = nullptr;
};

struct FitResult {
  std::vector<double> start_values;  // the problem's own start
  std::vector<double> values;        // the best point found
  double misfit_before = 0;          // at the start
  double misfit_after = 0;           // at the best point
  std::vector<CurveMisfit> curves_before;
  std::vector<CurveMisfit> curves_after;
  std::vector<StartResult> starts;          // in the order of the starts: the problem's first
  std::size_t evaluations = 0;              // all, the statistics' included
  StopReason stop = StopReason::Converged;  // of the search that found the best point
  bool statistics_computed = false;
  std::string statistics_note;  // why not, when not
  // Without statistics only its parameters' bound flags are filled in.
  Statistics statistics;
};

// Fits the problem's free parameters to its curves. Throws
// std::invalid_argument (with format_errors' text) for a problem that
// fails problem_errors; the simulation's failures and exceptions count as
// failed curves and never end the fit.
FitResult fit(const FitProblem& problem, const Simulate& simulate, const FitControl& control = {});

}  // namespace tervalin::lab::fit
