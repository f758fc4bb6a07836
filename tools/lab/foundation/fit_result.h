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

}  // namespace tervalin::lab::fit
