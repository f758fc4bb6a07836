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
#include "lab/fit/statistics.h"
#include "lab/foundation/fit_problem.h"
#include "lab/foundation/fit_result.h"

namespace tervalin::lab::fit {

// The finite-difference step of the residual Jacobian, in scaled values (a
// thousandth of each parameter's bound range): large against the
// simulation's own numerical noise, small against the curvature of the
// curves. Central where both sides lie within the bounds, one-sided at a
// bound.
inline constexpr double kDifferenceStep = 1e-3;
// BOBYQA's first trust-region radius, in scaled values.
inline constexpr double kInitialStep = 0.1;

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

// Fits the problem's free parameters to its curves. Throws
// std::invalid_argument (with format_errors' text) for a problem that
// fails problem_errors; the simulation's failures and exceptions count as
// failed curves and never end the fit.
FitResult fit(const FitProblem& problem, const Simulate& simulate, const FitControl& control = {});

}  // namespace tervalin::lab::fit
