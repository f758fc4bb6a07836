#pragma once
// One local least-squares search in the scaled parameter space [0, 1]^n:
// Ceres Solver's trust-region Levenberg–Marquardt method with box
// constraints, on the residual vector and a finite-difference Jacobian.
// The residuals come in as batches of points, so that the n + 1
// simulations of a Jacobian run on the threads at once.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "lab/fit/objective.h"

namespace tervalin::lab::fit {

// Evaluates the objective at each scaled point (u in [0, 1]^n), all points
// of one call on the threads at once.
using EvaluateScaled =
    std::function<std::vector<Evaluation>(const std::vector<std::vector<double>>& points)>;

// True when an evaluation cannot be used as a residual vector: a curve
// failed (its residuals are the failure's constant, not a simulation).
bool has_failed_curve(const Evaluation& e);

// The forward-difference Jacobian at u: jacobian[j][i] = d r_i / d u_j, by a
// step of steps[j] towards the inside of [0, 1] (backwards at the upper
// bound), the step turned round once where the simulation failed. The n
// points run as one batch. `at_u` is the evaluation at u. Returns false
// when a parameter could be differenced on neither side; `evaluations`
// counts the points evaluated.
bool forward_jacobian(const EvaluateScaled& evaluate, const std::vector<double>& u,
                      const Evaluation& at_u, const std::vector<double>& steps,
                      std::vector<std::vector<double>>& jacobian, std::size_t& evaluations);

struct LocalSettings {
  // The finite-difference step of each parameter, scaled.
  std::vector<double> steps;
  // The solver's own criteria of convergence (Ceres's): the cost changes by
  // less than this fraction of itself in one step ...
  double function_tolerance = 1e-10;
  // ... or the step is below parameter_tolerance · (|u| + parameter_tolerance) ...
  double parameter_tolerance = 1e-8;
  // ... or the largest component of the projected gradient is below this ...
  double gradient_tolerance = 1e-12;
  // ... or a step lowers the misfit by less than its noise, 2 |r| times
  // this, the numerical noise of one residual (its standard deviation):
  // the misfit |r + e|² of residuals r with independent noise e of that
  // size varies by about 2 |r| of it. The fit cannot tell smaller changes
  // from the noise. 0: no such criterion.
  double residual_noise = 0;
  // The most iterations (each one Jacobian at most); the evaluations are
  // bounded by `stop` below.
  int max_iterations = 200;
  // Asked before every batch of `more` evaluations: true ends the search
  // (the budget would be exceeded, or the fit was cancelled).
  std::function<bool(std::size_t more)> stop;
};

enum class LocalStop {
  Converged,    // one of the criteria of convergence held
  Stalled,      // no step lowered the misfit any more (the trust region shrank to nothing)
  Iterations,   // the iterations ran out
  Stopped,      // `stop` said so (budget or cancel)
  Failed,       // the solver gave up: the Jacobian could not be formed, say
  StartFailed,  // a curve failed at the start: nothing to search from
};

struct LocalOutcome {
  std::vector<double> u;  // the best point of this search (the start when nothing improved)
  Evaluation best;
  LocalStop stop = LocalStop::Converged;
  std::string message;  // the solver's own account of its end
  int iterations = 0;
  std::size_t evaluations = 0;  // points evaluated by this search, the start's excluded
};

// Searches from u0, whose evaluation is `at_u0`.
LocalOutcome least_squares_search(const EvaluateScaled& evaluate, std::vector<double> u0,
                                  Evaluation at_u0, const LocalSettings& settings);

}  // namespace tervalin::lab::fit
