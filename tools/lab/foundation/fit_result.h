#pragma once
// What a fit found, as plain data: per curve its misfit, per parameter its
// statistics at the optimum, per start where its search went and why it
// stopped. Made by fit/, written out by present/.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tervalin::lab::fit {

struct CurveMisfit {
  double misfit = 0;  // the curve's share of the objective
  double rms = 0;     // root mean square of simulated - measured y, in y's unit (NaN when failed)
  std::size_t points = 0;   // measured points in the x range
  std::size_t outside = 0;  // of these, beyond the simulated x range
  std::string failure;      // why the curve was not simulated or not compared
};

struct ParameterStatistics {
  static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  double standard_error = nan;  // in the parameter's unit, at the optimum
  double interval_lower = nan;  // the confidence interval, which may reach
  double interval_upper = nan;  // beyond the bounds
  bool on_lower = false;
  bool on_upper = false;
  bool determined = true;
  std::string warning;  // why the data do not determine it (empty when they do)
};

struct Statistics {
  static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  std::size_t degrees_of_freedom = 0;  // residuals less free parameters
  double residual_variance = nan;      // s²: the misfit over the degrees of freedom
  double t_quantile = nan;             // of the confidence level
  double reciprocal_condition = nan;   // smallest over largest eigenvalue of JᵀJ
  std::vector<ParameterStatistics> parameters;
  // correlation[i][j]; NaN in the rows and columns of undetermined parameters.
  std::vector<std::vector<double>> correlation;
  // sensitivity[curve][parameter]: the root mean square over the curve's
  // measured points of d(simulated y / scale)/d ln(value), the change of
  // the curve, in its measured ranges, per unit change of ln(value); for a
  // linear parameter at 0, per change of the value by its bound width.
  std::vector<std::vector<double>> sensitivity;
};

enum class StopReason {
  Converged,         // one of the solver's own criteria of convergence held
  Stalled,           // no step lowered the misfit any more (the trust region shrank to nothing)
  Iterations,        // the solver's iteration limit
  Budget,            // the evaluations ran out
  Cancelled,         // the cancel flag was set
  OptimiserFailure,  // the solver gave up (the best point is still kept)
  StartFailed,       // a curve failed at the start: nothing to search from
};

std::string_view stop_reason_text(StopReason reason);

struct StartResult {
  std::vector<double> start;  // values
  std::vector<double> best;
  double start_misfit = 0;
  double best_misfit = 0;
  std::size_t evaluations = 0;  // simulations of all curves at one point
  int iterations = 0;           // the solver's
  StopReason stop = StopReason::Converged;
  std::string message;    // the solver's account of its end, or why the start failed
  bool searched = false;  // false when the start failed, or the budget or a cancel came first
};

// The numerical noise of the simulated curves at a point, measured by
// re-evaluating the objective at tiny perturbations of each parameter, and
// the finite-difference steps chosen from it.
struct NoiseEstimate {
  bool measured = false;  // false when a probe's simulation failed
  double probe = 0;       // the perturbation, in scaled values
  // Per parameter: the noise of the residuals (the root mean square over
  // the residuals of the second difference over sqrt(6), which for
  // independent noise of standard deviation s is s), in residual units ...
  std::vector<double> noise;
  // ... the slope of the residuals (root mean square of the central
  // difference over the probe, per scaled unit) ...
  std::vector<double> slope;
  // ... and the finite-difference step chosen from them, scaled.
  std::vector<double> steps;
  // The largest noise in units of a curve's measured range, and its curve.
  double curve_noise = 0;
  std::size_t noisiest_curve = 0;
  // The noise of the misfit: the root mean square over the parameters of
  // its second difference over sqrt(6).
  double misfit_noise = 0;
  std::size_t evaluations = 0;
};

// A curve's measurement noise at the best point, and how its misfit
// compares with it.
struct CurveNoise {
  static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // The standard deviation of the measured y, in its unit: the curve's own
  // (Curve::noise), or estimated from its residuals.
  double measurement = nan;
  bool given = false;
  // The curve's rms at the best point over that noise: about 1 when the
  // model follows the curve to within its noise.
  double ratio = nan;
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
  std::string stop_message;                 // the solver's account of that search's end
  std::size_t best_start = 0;               // the start whose search found the best point
  // The numerical noise of the simulations where the searches began (the
  // user's start, or the first start whose curves all ran), which set the
  // finite-difference steps; and the noise at the best point.
  NoiseEstimate noise_at_start;
  NoiseEstimate noise_at_best;
  bool statistics_computed = false;
  std::string statistics_note;  // why not, when not
  // Without statistics only its parameters' bound flags are filled in.
  Statistics statistics;
  // Per curve at the best point: its measurement noise and misfit over it.
  std::vector<CurveNoise> curve_noise;
  // What the reader must know before the numbers: a curve failing at the
  // best point, missing statistics, a search that did not converge, a
  // parameter on a bound or not determined, a strong correlation, a misfit
  // far above the noise, starts that disagree.
  std::vector<std::string> warnings;
};

}  // namespace tervalin::lab::fit
