#pragma once
// The objective of a fit: the weighted sum of squared normalised residuals
// of every measured curve at its measured points (docs/fit.md says exactly
// how it is formed).
#include <cstddef>
#include <string>
#include <vector>

#include "lab/foundation/fit_problem.h"
#include "lab/foundation/fit_result.h"

namespace tervalin::lab::fit {

// A failed simulation counts as if every measured point of the curve were
// this many measured ranges off: a curve share of 100 times its weight,
// worse than any curve the model ran at all should be, yet finite, so that
// the optimiser's models of the objective stay usable.
inline constexpr double kFailedCurveResidual = 10.0;

// The measured points of a curve that take part (x_min <= x <= x_max), the
// scale that makes its residuals free of its unit, and its weight.
struct PreparedCurve {
  std::vector<double> x;
  std::vector<double> y;
  double scale = 1;
  double weight = 1;
};

// The scale of a curve's residuals: the range (max - min) of its measured y;
// for a flat curve the largest |y|, and 1 for a curve of zeros.
double curve_scale(const std::vector<double>& y);

PreparedCurve prepare_curve(const Curve& curve);

// Why a simulated curve cannot be compared with measured points (empty when
// it can): a failure of its own, fewer than two points, x and y of
// different lengths, a value that is not finite, an x that is not monotone
// (rising or falling, equal neighbours allowed) or has no extent.
std::string simulated_curve_problem(const SimulatedCurve& simulated);

struct Interpolated {
  double y = 0;
  bool outside = false;  // x beyond the simulated x range
};

// The simulated y at x, linearly between the simulated points on either
// side (on a vertical step, the later point's side). Beyond the simulated x
// range it is the y of the nearer end: a curve that stops short is still
// compared, continuously in the parameters, and the point is counted. The
// simulated curve must pass simulated_curve_problem.
Interpolated interpolate(const SimulatedCurve& simulated, double x);

// Writes the curve's residuals sqrt(weight / n) * (simulated - measured) / scale
// to residuals[0 .. n-1], n its points; for a failed curve every residual
// is sqrt(weight / n) * kFailedCurveResidual.
CurveMisfit compare_curve(const PreparedCurve& measured, const SimulatedCurve& simulated,
                          double* residuals);

struct Evaluation {
  double misfit = 0;  // the sum of the squared residuals
  std::vector<CurveMisfit> curves;
  std::vector<double> residuals;  // curve by curve, point by point
};

// The objective of one problem: its prepared curves and the simulation.
class Objective {
 public:
  // Every curve simulated by a call of its own.
  Objective(const FitProblem& problem, Simulate simulate);
  // The curves of one run (Curve::run) simulated by one call; a curve left
  // at Curve::kOwnRun is a run of its own, called with its index.
  Objective(const FitProblem& problem, SimulateRun simulate);

  std::size_t residual_count() const { return residual_count_; }
  std::size_t curve_count() const { return curves_.size(); }

  // Evaluates the objective at each point (free values in their own units).
  // The simulations of all points and runs share Budget::threads threads;
  // the result does not depend on their number.
  std::vector<Evaluation> evaluate(const std::vector<std::vector<double>>& points) const;

 private:
  std::vector<PreparedCurve> curves_;
  std::vector<std::size_t> offsets_;  // where each curve's residuals start
  std::size_t residual_count_ = 0;
  std::size_t threads_ = 1;
  // The runs: the argument of the simulation and the curves it gives.
  struct Run {
    std::size_t id = 0;
    std::vector<std::size_t> curves;
  };
  std::vector<Run> runs_;
  SimulateRun simulate_;
};

}  // namespace tervalin::lab::fit
