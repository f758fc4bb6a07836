#pragma once
// Least-squares fitting of free parameters to measured curves: local
// searches by Ceres Solver's bounded Levenberg–Marquardt method in the
// scaled parameter space, from the given start (searched first) and a
// Latin hypercube of others, then the statistics at the best point found
// and what they say of the fit.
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

// A curve whose rms exceeds its measurement noise by more than this factor
// is reported as not followed by the model.
inline constexpr double kFarAboveNoise = 3;
// Two parameters whose correlation exceeds this in magnitude are reported.
inline constexpr double kStrongCorrelation = 0.95;
// The other starts whose best misfits lie within this fraction of the best
// one are compared with it.
inline constexpr double kSameMisfit = 0.1;

// A curve's measurement noise estimated from its residuals d_i = simulated
// - measured at its points, in their order: sqrt(sum (d_i - d_{i-1})^2 /
// (2 (n - 1))). Independent noise of standard deviation s gives s; a
// smooth misfit, which a model error is, hardly enters, so that rms over
// this estimate is large where the model does not follow the curve. NaN
// below 3 points.
double successive_difference_noise(const std::vector<double>& differences);

struct Progress {
  std::size_t evaluations = 0;  // so far, all starts
  std::size_t start = 0;        // the start being searched from, 0-based
  std::size_t starts = 0;
  double misfit = 0;       // of the latest evaluation
  double best_misfit = 0;  // the best so far
};

struct FitControl {
  // Called on the thread that called fit() after every evaluation (those
  // of a batch, the points of a Jacobian say, once the batch has run); an
  // exception it throws ends the fit and reaches fit()'s caller.
  std::function<void(const Progress&)> progress;
  // Read before every batch of evaluations; once set, the fit stops with
  // the best point so far (it may be set from any thread or a signal
  // handler).
  const std::atomic<bool>* cancel = nullptr;
};

// Fits the problem's free parameters to its curves. Throws
// std::invalid_argument (with format_errors' text) for a problem that
// fails problem_errors; the simulation's failures and exceptions count as
// failed curves and never end the fit.
FitResult fit(const FitProblem& problem, const Simulate& simulate, const FitControl& control = {});
// The same with the curves of one run (Curve::run, a test) simulated once
// per evaluation.
FitResult fit(const FitProblem& problem, const SimulateRun& simulate,
              const FitControl& control = {});
// The same on an objective made from the problem.
FitResult fit(const FitProblem& problem, const Objective& objective,
              const FitControl& control = {});

}  // namespace tervalin::lab::fit
