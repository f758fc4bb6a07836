/*
 * Turns a fit problem's measured curves and a simulation into residual vectors and misfits. Both
 * constructors fill the same tables: the prepared curves, the offset where each one's residuals
 * begin, and the runs, each standing for one simulation call per point. evaluate() makes a job of
 * each pair of point and run, and passes every curve it gets to compare_curve, which checks it,
 * interpolates it at the measured x and fills its own slice of the residuals. A simulation that
 * throws becomes a failed curve with finite residuals, so the batch goes on.
 */
#include "lab/fit/objective.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "lab/fit/parallel.h"

namespace tervalin::lab::fit {

double curve_scale(const std::vector<double>& y) {
  if (y.empty()) return 1;
  const auto [low, high] = std::minmax_element(y.begin(), y.end());
  if (*high > *low) return *high - *low;
  const double largest = std::max(std::fabs(*low), std::fabs(*high));
  return largest > 0 ? largest : 1;
}

PreparedCurve prepare_curve(const Curve& curve) {
  PreparedCurve prepared;
  // Points without a partner in the other column are dropped.
  const std::size_t n = std::min(curve.x.size(), curve.y.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (curve.x[i] < curve.x_min || curve.x[i] > curve.x_max) continue;
    prepared.x.push_back(curve.x[i]);
    prepared.y.push_back(curve.y[i]);
  }
  prepared.scale = curve_scale(prepared.y);
  prepared.weight = curve.weight;
  return prepared;
}

std::string simulated_curve_problem(const SimulatedCurve& simulated) {
  if (!simulated.failure.empty()) return simulated.failure;
  const auto& x = simulated.x;
  const auto& y = simulated.y;
  // The order of the checks matters: the loop below indexes y by x's length, and front() and
  // back() need a point to exist.
  if (x.size() != y.size()) return "simulated x and y differ in length";
  if (x.size() < 2) return "fewer than two simulated points";
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return "a simulated value is not finite";
  if (x.front() == x.back()) return "simulated x has no extent";
  // The two ends fix the direction that every step must keep: x of 0, 1, 1, 2 passes, 0, 2, 1, 3
  // does not.
  const bool rising = x.back() > x.front();
  for (std::size_t i = 1; i < x.size(); ++i)
    if (rising ? x[i] < x[i - 1] : x[i] > x[i - 1]) return "simulated x is not monotone";
  return {};
}

Interpolated interpolate(const SimulatedCurve& simulated, double x) {
  const auto& sx = simulated.x;
  const auto& sy = simulated.y;
  const bool rising = sx.back() > sx.front();
  const double first = rising ? sx.front() : sx.back();
  const double last = rising ? sx.back() : sx.front();
  if (x < first) return {rising ? sy.front() : sy.back(), true};
  if (x > last) return {rising ? sy.back() : sy.front(), true};
  // The first simulated point past x, in the curve's own order.
  const auto after =
      rising ? std::upper_bound(sx.begin(), sx.end(), x)
             : std::upper_bound(sx.begin(), sx.end(), x, [](double a, double b) { return a > b; });
  // Nothing lies past x when x equals the last simulated x; that point's y is then exact.
  if (after == sx.end()) return {sy.back(), false};
  const auto k = static_cast<std::size_t>(after - sx.begin());
  if (k == 0) return {sy.front(), false};
  // The divisor is never zero, since sx[k] lies strictly past x and sx[k - 1] does not. With sx =
  // 0, 1, 1, 2 and sy = 0, 5, 7, 9, x = 1 gives k = 3, t = 0 and y = 7; x = 1.5 gives 8.
  const double t = (x - sx[k - 1]) / (sx[k] - sx[k - 1]);
  return {sy[k - 1] + t * (sy[k] - sy[k - 1]), false};
}

CurveMisfit compare_curve(const PreparedCurve& measured, const SimulatedCurve& simulated,
                          double* residuals) {
  CurveMisfit result;
  const std::size_t n = measured.x.size();
  result.points = n;
  if (n == 0) return result;
  // Makes the misfit the weight times the mean squared difference in units of scale, however many
  // points there are: weight 2 and four points each half a range off give 4 · 0.5 · 0.25 = 0.5.
  const double factor = std::sqrt(measured.weight / static_cast<double>(n));
  result.failure = simulated_curve_problem(simulated);
  if (!result.failure.empty()) {
    for (std::size_t i = 0; i < n; ++i) residuals[i] = factor * kFailedCurveResidual;
    result.misfit = measured.weight * kFailedCurveResidual * kFailedCurveResidual;
    result.rms = std::numeric_limits<double>::quiet_NaN();
    return result;
  }
  double squares = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Interpolated at = interpolate(simulated, measured.x[i]);
    if (at.outside) ++result.outside;
    const double difference = at.y - measured.y[i];
    squares += difference * difference;
    residuals[i] = factor * (difference / measured.scale);
    result.misfit += residuals[i] * residuals[i];
  }
  // Unlike the misfit, this is in the unit of y, without weight or scale.
  result.rms = std::sqrt(squares / static_cast<double>(n));
  return result;
}

Objective::Objective(const FitProblem& problem, Simulate simulate)
    : threads_(problem.budget.threads) {
  for (std::size_t c = 0; c < problem.curves.size(); ++c) {
    curves_.push_back(prepare_curve(problem.curves[c]));
    offsets_.push_back(residual_count_);
    residual_count_ += curves_.back().x.size();
    runs_.push_back({c, {c}});
  }
  // Wraps the single-curve simulation as a run of one curve, so that evaluate() has one kind of
  // call to handle.
  simulate_ = [simulate = std::move(simulate)](const std::vector<double>& values,
                                               std::size_t curve) {
    return std::vector<SimulatedCurve>{simulate(values, curve)};
  };
}

Objective::Objective(const FitProblem& problem, SimulateRun simulate)
    : threads_(problem.budget.threads), simulate_(std::move(simulate)) {
  for (std::size_t c = 0; c < problem.curves.size(); ++c) {
    curves_.push_back(prepare_curve(problem.curves[c]));
    offsets_.push_back(residual_count_);
    residual_count_ += curves_.back().x.size();
    const std::size_t id = problem.curves[c].run == Curve::kOwnRun ? c : problem.curves[c].run;
    // Curves join a run only when both name it explicitly. A curve on its own run at index 2 also
    // has id 2, and without these tests it would be merged with an explicit run 2.
    const auto run = std::find_if(runs_.begin(), runs_.end(), [&](const Run& r) {
      return r.id == id && problem.curves[r.curves.front()].run != Curve::kOwnRun &&
             problem.curves[c].run != Curve::kOwnRun;
    });
    if (run == runs_.end())
      runs_.push_back({id, {c}});
    else
      run->curves.push_back(c);
  }
}

std::vector<Evaluation> Objective::evaluate(const std::vector<std::vector<double>>& points) const {
  std::vector<Evaluation> evaluations(points.size());
  // Sized before the threads start: the jobs write through pointers into these vectors, which must
  // not reallocate.
  for (auto& e : evaluations) {
    e.curves.resize(curves_.size());
    e.residuals.resize(residual_count_);
  }
  const std::size_t per_point = runs_.size();
  run_parallel(points.size() * per_point, threads_, [&](std::size_t job) {
    // With 3 runs, job 7 is point 2, run 1. Without runs there are no jobs, so the division by
    // zero cannot occur.
    const std::size_t point = job / per_point;
    const Run& run = runs_[job % per_point];
    std::vector<SimulatedCurve> simulated;
    std::string failure;
    try {
      simulated = simulate_(points[point], run.id);
      if (simulated.size() != run.curves.size())
        failure = "the simulation gave " + std::to_string(simulated.size()) + " curves for " +
                  std::to_string(run.curves.size());
    } catch (const std::exception& error) {
      failure = std::string("the simulation threw: ") + error.what();
    } catch (...) {
      failure = "the simulation threw an unknown exception";
    }
    // Every curve of the run fails together, while other runs at the same point keep their
    // results. An exception let through to run_parallel would instead skip the remaining jobs.
    if (!failure.empty()) simulated.assign(run.curves.size(), SimulatedCurve{{}, {}, failure});
    Evaluation& e = evaluations[point];
    for (std::size_t k = 0; k < run.curves.size(); ++k) {
      const std::size_t c = run.curves[k];
      e.curves[c] = compare_curve(curves_[c], simulated[k], e.residuals.data() + offsets_[c]);
    }
  });
  // Summed curve by curve in a fixed order, so that the total does not
  // depend on which thread finished first.
  for (auto& e : evaluations)
    for (const auto& curve : e.curves) e.misfit += curve.misfit;
  return evaluations;
}

}  // namespace tervalin::lab::fit
