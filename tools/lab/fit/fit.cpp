#include "lab/fit/fit.h"

#include <algorithm>
#include <exception>
#include <nlopt.hpp>
#include <numeric>
#include <stdexcept>

#include "lab/fit/scaling.h"
#include "lab/fit/starts.h"
#include "lab/fit/validate.h"

namespace tervalin::lab::fit {
namespace {

// The state shared by the searches of one fit: the evaluation count, the
// best point so far, and the reasons to stop.
struct Search {
  Search(const FitProblem& p, const Objective& o, const FitControl& c)
      : problem(p), objective(o), control(c) {}

  const FitProblem& problem;
  const Objective& objective;
  const FitControl& control;
  std::size_t evaluations = 0;
  double best_misfit = 0;
  std::vector<double> best_u;
  Evaluation best;
  std::size_t best_start = 0;  // the start whose search found the best point
  bool cancelled = false;
  bool out_of_budget = false;
  std::exception_ptr callback_error;

  // The search now running: its start (whose evaluation is known already)
  // and its own best.
  std::size_t start_index = 0;
  std::vector<double> start_u;
  double start_misfit = 0;
  double start_best = 0;
  std::vector<double> start_best_u;

  bool cancel_requested() const { return control.cancel != nullptr && control.cancel->load(); }

  // Takes the evaluation at u into account; ties keep the earlier point.
  void record(const std::vector<double>& u, Evaluation&& e) {
    ++evaluations;
    if (best_u.empty() || e.misfit < best_misfit) {
      best_misfit = e.misfit;
      best_u = u;
      best = std::move(e);
      best_start = start_index;
    }
  }

  void report(double misfit) const {
    if (control.progress)
      control.progress(
          Progress{evaluations, start_index, problem.budget.starts, misfit, best_misfit});
  }

  double evaluate(const std::vector<double>& u) {
    // BOBYQA evaluates its starting point first; that value is known.
    if (u == start_u) return start_misfit;
    if (cancel_requested()) {
      cancelled = true;
      throw nlopt::forced_stop();
    }
    if (evaluations >= problem.budget.max_evaluations) {
      out_of_budget = true;
      throw nlopt::forced_stop();
    }
    auto e = std::move(objective.evaluate({to_values(problem.parameters, u)}).front());
    const double misfit = e.misfit;
    if (misfit < start_best) {
      start_best = misfit;
      start_best_u = u;
    }
    record(u, std::move(e));
    // An exception of the progress callback must reach fit()'s caller, not
    // end as an optimiser failure inside NLopt: it is kept and the search
    // stopped.
    try {
      report(misfit);
    } catch (...) {
      callback_error = std::current_exception();
      throw nlopt::forced_stop();
    }
    return misfit;
  }
};

double search_objective(unsigned n, const double* x, double* /*gradient*/, void* data) {
  auto& search = *static_cast<Search*>(data);
  return search.evaluate(std::vector<double>(x, x + n));
}

// One local search from u with at most `budget` evaluations; returns why it
// stopped.
StopReason local_search(Search& search, std::vector<double> u, std::size_t budget) {
  const std::size_t n = u.size();
  const Budget& b = search.problem.budget;
  // BOBYQA needs two dimensions at least; a single parameter is searched
  // by the subplex method, also bounded and derivative-free.
  nlopt::opt optimiser(n >= 2 ? nlopt::LN_BOBYQA : nlopt::LN_SBPLX, static_cast<unsigned>(n));
  optimiser.set_lower_bounds(std::vector<double>(n, 0.0));
  optimiser.set_upper_bounds(std::vector<double>(n, 1.0));
  optimiser.set_min_objective(search_objective, &search);
  optimiser.set_ftol_rel(b.misfit_tolerance);
  optimiser.set_xtol_abs(std::vector<double>(n, b.parameter_tolerance));
  optimiser.set_maxeval(static_cast<int>(std::min<std::size_t>(budget, 1u << 30)));
  optimiser.set_initial_step(std::vector<double>(n, kInitialStep));
  double misfit = 0;
  try {
    switch (optimiser.optimize(u, misfit)) {
      case nlopt::MAXEVAL_REACHED:
      case nlopt::MAXTIME_REACHED:
        return StopReason::Budget;
      default:
        return StopReason::Converged;
    }
  } catch (const nlopt::roundoff_limited&) {
    // The misfit no longer changes at the precision of doubles: as good as
    // converged.
    return StopReason::Converged;
  } catch (const nlopt::forced_stop&) {
    return search.cancelled ? StopReason::Cancelled : StopReason::Budget;
  } catch (const std::exception&) {
    return StopReason::OptimiserFailure;
  }
}

// The statistics at u from central (one-sided at a bound) differences of the
// residuals; false with a note when a simulation next to u failed.
bool differentiate(Search& search, const std::vector<double>& u, FitResult& result) {
  const std::size_t n = u.size();
  std::vector<std::vector<double>> points;
  std::vector<double> steps(n);
  for (std::size_t j = 0; j < n; ++j) {
    auto plus = u;
    auto minus = u;
    plus[j] = std::min(u[j] + kDifferenceStep, 1.0);
    minus[j] = std::max(u[j] - kDifferenceStep, 0.0);
    steps[j] = plus[j] - minus[j];
    points.push_back(to_values(search.problem.parameters, plus));
    points.push_back(to_values(search.problem.parameters, minus));
  }
  const auto evaluations = search.objective.evaluate(points);
  search.evaluations += evaluations.size();
  for (const auto& e : evaluations) {
    for (std::size_t c = 0; c < e.curves.size(); ++c) {
      if (!e.curves[c].failure.empty()) {
        result.statistics_note = "curve '" + search.problem.curves[c].name +
                                 "' failed next to the best point: " + e.curves[c].failure;
        return false;
      }
    }
  }
  std::vector<std::vector<double>> jacobian(n);
  for (std::size_t j = 0; j < n; ++j) {
    const auto& plus = evaluations[2 * j].residuals;
    const auto& minus = evaluations[2 * j + 1].residuals;
    jacobian[j].resize(plus.size());
    for (std::size_t i = 0; i < plus.size(); ++i) jacobian[j][i] = (plus[i] - minus[i]) / steps[j];
  }
  std::vector<CurveBlock> blocks;
  for (const auto& curve : search.problem.curves)
    blocks.push_back({prepare_curve(curve).x.size(), curve.weight});
  result.statistics = compute_statistics(search.problem.parameters, u, search.best.residuals,
                                         jacobian, blocks, search.problem.confidence);
  return true;
}

}  // namespace

FitResult fit(const FitProblem& problem, const Simulate& simulate, const FitControl& control) {
  if (const auto errors = problem_errors(problem); !errors.empty())
    throw std::invalid_argument(format_errors(errors));
  const std::size_t n = problem.parameters.size();
  const std::size_t starts = problem.budget.starts;
  const Objective objective(problem, simulate);
  Search search(problem, objective, control);

  std::vector<std::vector<double>> start_u(starts);
  start_u[0].resize(n);
  for (std::size_t j = 0; j < n; ++j)
    start_u[0][j] = to_scaled(problem.parameters[j], problem.parameters[j].start);
  const auto spread = latin_hypercube(starts - 1, n, problem.budget.seed);
  std::copy(spread.begin(), spread.end(), start_u.begin() + 1);

  FitResult result;
  result.starts.resize(starts);
  std::vector<std::vector<double>> start_values;
  for (const auto& u : start_u) start_values.push_back(to_values(problem.parameters, u));
  if (search.cancel_requested()) {
    // Nothing evaluated: the start stands as the result.
    result.start_values = result.values = start_values[0];
    result.stop = StopReason::Cancelled;
    result.statistics_note = "cancelled";
    result.statistics.parameters = bound_flags(start_u[0]);
    return result;
  }
  // The starting points in one batch, so that their simulations share the
  // threads.
  auto initial = objective.evaluate(start_values);
  std::vector<double> initial_misfit(starts);
  for (std::size_t s = 0; s < starts; ++s) initial_misfit[s] = initial[s].misfit;
  result.start_values = start_values[0];
  result.misfit_before = initial[0].misfit;
  result.curves_before = initial[0].curves;
  for (std::size_t s = 0; s < starts; ++s) {
    search.start_index = s;
    search.record(start_u[s], std::move(initial[s]));
    search.report(initial_misfit[s]);
  }

  // The most promising starts first: a start searched later gets what the
  // earlier ones left of the budget.
  std::vector<std::size_t> order(starts);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return initial_misfit[a] < initial_misfit[b];
  });
  for (std::size_t k = 0; k < starts; ++k) {
    const std::size_t s = order[k];
    StartResult& sr = result.starts[s];
    sr.start = start_values[s];
    sr.start_misfit = sr.best_misfit = initial_misfit[s];
    sr.best = start_values[s];
    sr.evaluations = 1;
    if (search.cancelled || search.cancel_requested()) {
      search.cancelled = true;
      sr.stop = StopReason::Cancelled;
      continue;
    }
    const std::size_t left = problem.budget.max_evaluations -
                             std::min(search.evaluations, problem.budget.max_evaluations);
    const std::size_t share = left / (starts - k);
    if (share == 0) {
      sr.stop = StopReason::Budget;
      continue;
    }
    search.start_index = s;
    search.start_u = start_u[s];
    search.start_misfit = search.start_best = initial_misfit[s];
    search.start_best_u = start_u[s];
    const std::size_t before = search.evaluations;
    // The starting point's evaluation counts in NLopt's budget too.
    sr.stop = local_search(search, start_u[s], share + 1);
    if (search.callback_error) std::rethrow_exception(search.callback_error);
    sr.evaluations += search.evaluations - before;
    sr.best_misfit = search.start_best;
    sr.best = to_values(problem.parameters, search.start_best_u);
  }

  result.values = to_values(problem.parameters, search.best_u);
  result.misfit_after = search.best_misfit;
  result.curves_after = search.best.curves;
  result.stop = search.cancelled ? StopReason::Cancelled : result.starts[search.best_start].stop;

  if (search.cancelled) {
    result.statistics_note = "cancelled";
  } else if (std::any_of(search.best.curves.begin(), search.best.curves.end(),
                         [](const CurveMisfit& c) { return !c.failure.empty(); })) {
    result.statistics_note = "a curve failed at the best point";
  } else {
    result.statistics_computed = differentiate(search, search.best_u, result);
  }
  if (!result.statistics_computed) result.statistics.parameters = bound_flags(search.best_u);
  result.evaluations = search.evaluations;
  return result;
}

}  // namespace tervalin::lab::fit
