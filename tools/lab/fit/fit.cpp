#include "lab/fit/fit.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include "lab/fit/least_squares.h"
#include "lab/fit/noise.h"
#include "lab/fit/scaling.h"
#include "lab/fit/starts.h"
#include "lab/fit/validate.h"

namespace tervalin::lab::fit {
namespace {

// Searches again from a search's end, with other difference steps (see
// the polishing in fit()), at most this often.
constexpr int kPolishRounds = 3;

// The state shared by the searches of one fit: the evaluation count, the
// best point so far, and the reasons to stop.
struct Search {
  Search(const FitProblem& p, const Objective& o, const FitControl& c)
      : problem(p), objective(o), control(c) {}

  const FitProblem& problem;
  const Objective& objective;
  const FitControl& control;
  std::size_t evaluations = 0;
  // The evaluations the search now running may reach.
  std::size_t limit = 0;
  double best_misfit = 0;
  std::vector<double> best_u;
  Evaluation best;
  std::size_t start_index = 0;  // the start being searched
  std::size_t best_start = 0;   // the start whose search found the best point
  bool cancelled = false;
  bool out_of_budget = false;
  std::exception_ptr callback_error;

  bool cancel_requested() const { return control.cancel != nullptr && control.cancel->load(); }

  // Takes the evaluation at u into account; ties keep the earlier point,
  // and a point with a failed curve never displaces one without.
  void record(const std::vector<double>& u, const Evaluation& e) {
    const bool failed = has_failed_curve(e);
    const bool best_failed = !best_u.empty() && has_failed_curve(best);
    if (best_u.empty() || (!failed && (best_failed || e.misfit < best_misfit)) ||
        (failed && best_failed && e.misfit < best_misfit)) {
      best_misfit = e.misfit;
      best_u = u;
      best = e;
      best_start = start_index;
    }
  }

  void report(double misfit) {
    if (!control.progress || callback_error) return;
    // An exception of the progress callback must reach fit()'s caller,
    // not end as a solver failure inside Ceres: it is kept and the search
    // stopped.
    try {
      control.progress(
          Progress{evaluations, start_index, problem.budget.starts, misfit, best_misfit});
    } catch (...) {
      callback_error = std::current_exception();
    }
  }

  // Evaluates a batch of scaled points (one batch on the threads), records
  // and reports each.
  std::vector<Evaluation> evaluate(const std::vector<std::vector<double>>& points) {
    std::vector<std::vector<double>> values;
    for (const auto& u : points) values.push_back(to_values(problem.parameters, u));
    std::vector<Evaluation> result = objective.evaluate(values);
    for (std::size_t k = 0; k < points.size(); ++k) {
      ++evaluations;
      record(points[k], result[k]);
      report(result[k].misfit);
    }
    return result;
  }

  // Whether the search must end before `more` evaluations.
  bool stop(std::size_t more) {
    if (callback_error) return true;
    if (cancel_requested()) cancelled = true;
    if (evaluations + more > limit) out_of_budget = true;
    return cancelled || out_of_budget;
  }
};

StopReason stop_of(LocalStop s, const Search& search) {
  switch (s) {
    case LocalStop::Converged:
      return StopReason::Converged;
    case LocalStop::Stalled:
      return StopReason::Stalled;
    case LocalStop::Iterations:
      return StopReason::Iterations;
    case LocalStop::Stopped:
      return search.cancelled ? StopReason::Cancelled : StopReason::Budget;
    case LocalStop::Failed:
      return StopReason::OptimiserFailure;
    case LocalStop::StartFailed:
      return StopReason::StartFailed;
  }
  return StopReason::OptimiserFailure;
}

std::string failure_text(const FitProblem& problem, const Evaluation& e) {
  std::string text;
  for (std::size_t c = 0; c < e.curves.size(); ++c) {
    if (e.curves[c].failure.empty()) continue;
    if (!text.empty()) text += "; ";
    text += "curve '" + problem.curves[c].name + "': " + e.curves[c].failure;
  }
  return text;
}

std::vector<ResidualBlock> residual_blocks(const FitProblem& problem) {
  std::vector<ResidualBlock> blocks;
  for (const auto& curve : problem.curves) {
    const PreparedCurve p = prepare_curve(curve);
    const double n = static_cast<double>(p.x.size());
    blocks.push_back({p.x.size(), n > 0 ? std::sqrt(curve.weight / n) : 1.0});
  }
  return blocks;
}

// The statistics at u from central differences of the residuals, by the
// steps the noise called for (one-sided where a side would leave [0, 1]);
// false with a note when a simulation next to u failed.
bool differentiate(Search& search, const std::vector<double>& u, const std::vector<double>& steps,
                   FitResult& result) {
  const std::size_t n = u.size();
  std::vector<std::vector<double>> points;
  std::vector<double> taken(n);
  for (std::size_t j = 0; j < n; ++j) {
    auto plus = u;
    auto minus = u;
    plus[j] = std::min(u[j] + steps[j], 1.0);
    minus[j] = std::max(u[j] - steps[j], 0.0);
    taken[j] = plus[j] - minus[j];
    points.push_back(plus);
    points.push_back(minus);
  }
  const auto evaluations = search.evaluate(points);
  for (const auto& e : evaluations) {
    if (has_failed_curve(e)) {
      result.statistics_note = failure_text(search.problem, e) + " (next to the best point)";
      return false;
    }
  }
  std::vector<std::vector<double>> jacobian(n);
  for (std::size_t j = 0; j < n; ++j) {
    const auto& plus = evaluations[2 * j].residuals;
    const auto& minus = evaluations[2 * j + 1].residuals;
    jacobian[j].resize(plus.size());
    for (std::size_t i = 0; i < plus.size(); ++i) jacobian[j][i] = (plus[i] - minus[i]) / taken[j];
  }
  std::vector<CurveBlock> blocks;
  for (const auto& curve : search.problem.curves)
    blocks.push_back({prepare_curve(curve).x.size(), curve.weight});
  result.statistics = compute_statistics(search.problem.parameters, u, search.best.residuals,
                                         jacobian, blocks, search.problem.confidence);
  return true;
}

std::string number(double v) {
  std::ostringstream s;
  s.precision(3);
  s << v;
  return s.str();
}

void judge_curves(const FitProblem& problem, const Search& search, FitResult& result) {
  const std::vector<ResidualBlock> blocks = residual_blocks(problem);
  std::size_t offset = 0;
  result.curve_noise.assign(problem.curves.size(), {});
  for (std::size_t c = 0; c < problem.curves.size(); ++c) {
    const PreparedCurve p = prepare_curve(problem.curves[c]);
    CurveNoise& cn = result.curve_noise[c];
    const CurveMisfit& m = search.best.curves[c];
    if (m.failure.empty()) {
      std::vector<double> d;
      for (std::size_t i = 0; i < blocks[c].points; ++i)
        d.push_back(search.best.residuals[offset + i] / blocks[c].factor * p.scale);
      cn.given = std::isfinite(problem.curves[c].noise);
      cn.measurement = cn.given ? problem.curves[c].noise : successive_difference_noise(d);
      if (cn.measurement > 0) cn.ratio = m.rms / cn.measurement;
    }
    offset += blocks[c].points;
  }
}

void collect_warnings(const FitProblem& problem, FitResult& result) {
  auto& w = result.warnings;
  const auto& params = problem.parameters;
  for (std::size_t c = 0; c < result.curves_after.size(); ++c)
    if (!result.curves_after[c].failure.empty())
      w.push_back("curve '" + problem.curves[c].name +
                  "' failed at the fitted point: " + result.curves_after[c].failure);
  if (!result.statistics_computed) w.push_back("no statistics: " + result.statistics_note);
  if (result.stop != StopReason::Converged)
    w.push_back(std::string("the search that found the best point did not converge: ") +
                std::string(stop_reason_text(result.stop)) +
                (result.stop_message.empty() ? "" : " (" + result.stop_message + ")"));
  for (std::size_t j = 0; j < params.size() && j < result.statistics.parameters.size(); ++j) {
    const auto& s = result.statistics.parameters[j];
    if (s.on_lower || s.on_upper)
      w.push_back(params[j].name + " sits on its " + (s.on_lower ? "lower" : "upper") +
                  " bound: widen the bound, or the data ask for a value beyond it");
    if (!s.warning.empty()) w.push_back(params[j].name + ": " + s.warning);
  }
  if (result.statistics_computed) {
    const auto& r = result.statistics.correlation;
    for (std::size_t i = 0; i < r.size(); ++i)
      for (std::size_t j = i + 1; j < r[i].size(); ++j)
        if (std::fabs(r[i][j]) > kStrongCorrelation)
          w.push_back(params[i].name + " and " + params[j].name + " are correlated by " +
                      number(r[i][j]) +
                      ": the curves determine a combination of the two rather than each");
  }
  for (std::size_t c = 0; c < result.curve_noise.size(); ++c) {
    const CurveNoise& cn = result.curve_noise[c];
    if (cn.ratio > kFarAboveNoise)
      w.push_back("curve '" + problem.curves[c].name + "': its rms " +
                  number(result.curves_after[c].rms) + " is " + number(cn.ratio) +
                  " times its measurement noise " + number(cn.measurement) +
                  (cn.given ? " (given)" : " (estimated from its residuals)") +
                  ": the model does not follow it to within its noise");
  }
  // The best starts (those within kSameMisfit of the best misfit) should
  // end at the same point, to within the intervals.
  if (result.statistics_computed) {
    for (std::size_t s = 0; s < result.starts.size(); ++s) {
      const StartResult& sr = result.starts[s];
      if (s == result.best_start || !sr.searched ||
          !(sr.best_misfit <= (1 + kSameMisfit) * result.misfit_after))
        continue;
      for (std::size_t j = 0; j < params.size(); ++j) {
        const auto& ps = result.statistics.parameters[j];
        const double half = 0.5 * (ps.interval_upper - ps.interval_lower);
        const double apart = std::fabs(sr.best[j] - result.values[j]);
        if (half > 0 && apart > half) {
          w.push_back("start " + std::to_string(s + 1) + " ends at a misfit within " +
                      number(100 * kSameMisfit) + " % of the best but with " + params[j].name +
                      " = " + number(sr.best[j]) + ", " + number(apart / half) +
                      " half-widths of its interval from the fitted " + number(result.values[j]) +
                      ": the minimum is not unique");
          break;
        }
      }
    }
  }
}

}  // namespace

double successive_difference_noise(const std::vector<double>& d) {
  if (d.size() < 3) return std::numeric_limits<double>::quiet_NaN();
  double squares = 0;
  for (std::size_t i = 1; i < d.size(); ++i) squares += (d[i] - d[i - 1]) * (d[i] - d[i - 1]);
  return std::sqrt(squares / (2.0 * static_cast<double>(d.size() - 1)));
}

FitResult fit(const FitProblem& problem, const Simulate& simulate, const FitControl& control) {
  return fit(problem, Objective(problem, simulate), control);
}

FitResult fit(const FitProblem& problem, const SimulateRun& simulate, const FitControl& control) {
  return fit(problem, Objective(problem, simulate), control);
}

FitResult fit(const FitProblem& problem, const Objective& objective, const FitControl& control) {
  if (const auto errors = problem_errors(problem); !errors.empty())
    throw std::invalid_argument(format_errors(errors));
  const std::size_t n = problem.parameters.size();
  const std::size_t starts = problem.budget.starts;
  Search search(problem, objective, control);
  search.limit = problem.budget.max_evaluations;

  std::vector<std::vector<double>> start_u(starts);
  start_u[0].resize(n);
  for (std::size_t j = 0; j < n; ++j)
    start_u[0][j] = to_scaled(problem.parameters[j], problem.parameters[j].start);
  const auto spread = latin_hypercube(starts - 1, n, problem.budget.seed);
  std::copy(spread.begin(), spread.end(), start_u.begin() + 1);

  FitResult result;
  result.starts.resize(starts);
  for (std::size_t s = 0; s < starts; ++s) {
    result.starts[s].start = result.starts[s].best = to_values(problem.parameters, start_u[s]);
  }
  result.start_values = result.starts[0].start;
  if (search.cancel_requested()) {
    // Nothing evaluated: the start stands as the result.
    result.values = result.start_values;
    result.stop = StopReason::Cancelled;
    result.statistics_note = "cancelled";
    result.statistics.parameters = bound_flags(start_u[0]);
    return result;
  }
  // The starting points in one batch, so that their simulations share the
  // threads.
  const std::vector<Evaluation> initial = search.evaluate(start_u);
  if (search.callback_error) std::rethrow_exception(search.callback_error);
  result.misfit_before = initial[0].misfit;
  result.curves_before = initial[0].curves;
  for (std::size_t s = 0; s < starts; ++s) {
    StartResult& sr = result.starts[s];
    sr.start_misfit = sr.best_misfit = initial[s].misfit;
    sr.evaluations = 1;
  }

  // The noise at the user's start (or the first start whose curves all
  // ran) sets the finite-difference steps of every search.
  const std::vector<ResidualBlock> blocks = residual_blocks(problem);
  std::vector<double> steps(n, kSmallestStep);
  for (std::size_t s = 0; s < starts; ++s) {
    if (has_failed_curve(initial[s]) || search.stop(3 * n)) continue;
    search.start_index = s;
    result.noise_at_start =
        measure_noise([&](const std::vector<std::vector<double>>& p) { return search.evaluate(p); },
                      start_u[s], initial[s], blocks, true);
    if (result.noise_at_start.measured) {
      steps = result.noise_at_start.steps;
      break;
    }
  }
  if (search.callback_error) std::rethrow_exception(search.callback_error);

  // The noise of one residual: its root mean square, the largest over the
  // parameters' probes.
  double residual_noise = 0;
  if (result.noise_at_start.measured)
    for (double v : result.noise_at_start.noise) residual_noise = std::max(residual_noise, v);

  // The user's start first, whatever its misfit; then the others from the
  // most promising to the least, each given an equal share of what is
  // left, so that a search that converges early leaves its evaluations to
  // the later ones.
  std::vector<std::size_t> order(starts);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin() + 1, order.end(), [&](std::size_t a, std::size_t b) {
    return initial[a].misfit < initial[b].misfit;
  });
  const EvaluateScaled evaluate = [&](const std::vector<std::vector<double>>& p) {
    return search.evaluate(p);
  };
  for (std::size_t k = 0; k < starts; ++k) {
    const std::size_t s = order[k];
    StartResult& sr = result.starts[s];
    if (search.cancelled || search.cancel_requested()) {
      search.cancelled = true;
      sr.stop = StopReason::Cancelled;
      continue;
    }
    if (has_failed_curve(initial[s])) {
      sr.stop = StopReason::StartFailed;
      sr.message = failure_text(problem, initial[s]);
      continue;
    }
    const std::size_t used = std::min(search.evaluations, problem.budget.max_evaluations);
    const std::size_t share = (problem.budget.max_evaluations - used) / (starts - k);
    search.limit = search.evaluations + share;
    search.out_of_budget = false;
    search.start_index = s;
    LocalSettings settings;
    settings.steps = steps;
    settings.function_tolerance = problem.budget.misfit_tolerance;
    settings.parameter_tolerance = problem.budget.parameter_tolerance;
    settings.residual_noise = residual_noise;
    settings.stop = [&search](std::size_t more) { return search.stop(more); };
    const std::size_t before = search.evaluations;
    LocalOutcome o = least_squares_search(evaluate, start_u[s], initial[s], settings);
    if (search.callback_error) std::rethrow_exception(search.callback_error);
    sr.iterations = o.iterations;
    // Polishing: a search that ended by its own criteria (or stalled) is
    // searched again from its end, with difference steps ten times larger,
    // then as before, while that lowers the misfit by more than its noise.
    // The simulation is not smooth at every scale: a Jacobian by small
    // steps may catch a jump (a step halved, a branch of the model
    // switched) and leave the search creeping, one by large steps may
    // miss a kink; where one scale stops short, the other goes on.
    for (int round = 1; round <= kPolishRounds; ++round) {
      if (o.stop != LocalStop::Converged && o.stop != LocalStop::Stalled) break;
      LocalSettings again = settings;
      if (round % 2 == 1)
        for (double& h : again.steps) h = std::min(10 * h, kLargestStep);
      const double misfit = o.best.misfit;
      LocalOutcome next = least_squares_search(evaluate, o.u, o.best, again);
      if (search.callback_error) std::rethrow_exception(search.callback_error);
      sr.iterations += next.iterations;
      const double noise = 2 * std::sqrt(misfit) * residual_noise;
      const bool better = next.best.misfit < misfit - noise;
      if (next.best.misfit < misfit) {
        o.u = next.u;
        o.best = next.best;
      }
      o.stop = next.stop;
      o.message = next.message;
      if (!better) break;
    }
    sr.searched = true;
    sr.evaluations += search.evaluations - before;
    sr.best_misfit = o.best.misfit;
    sr.best = to_values(problem.parameters, o.u);
    sr.stop = stop_of(o.stop, search);
    sr.message = o.message;
  }

  result.values = to_values(problem.parameters, search.best_u);
  result.misfit_after = search.best_misfit;
  result.curves_after = search.best.curves;
  result.best_start = search.best_start;
  const StartResult& winner = result.starts[search.best_start];
  result.stop = search.cancelled ? StopReason::Cancelled : winner.stop;
  result.stop_message = winner.message;

  if (search.cancelled) {
    result.statistics_note = "cancelled";
  } else if (has_failed_curve(search.best)) {
    result.statistics_note =
        "a curve failed at the best point: " + failure_text(problem, search.best);
  } else {
    const std::vector<double> best_u = search.best_u;
    const Evaluation best = search.best;
    result.statistics_computed = differentiate(search, best_u, steps, result);
    if (search.callback_error) std::rethrow_exception(search.callback_error);
    // The noise at the best point, for the report.
    result.noise_at_best = measure_noise(evaluate, best_u, best, blocks, false);
    if (search.callback_error) std::rethrow_exception(search.callback_error);
    // A point next to the best one may be better still; the statistics and
    // the result stay at the best point of the searches.
    search.best_u = best_u;
    search.best = best;
    search.best_misfit = best.misfit;
  }
  if (!result.statistics_computed) result.statistics.parameters = bound_flags(search.best_u);
  result.evaluations = search.evaluations;
  judge_curves(problem, search, result);
  collect_warnings(problem, result);
  return result;
}

}  // namespace tervalin::lab::fit
