// The whole fit on synthetic curves with known parameters: recovery from
// starts 30 % away, noise, bounds, failed simulations, the budget and
// cancelling.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include "lab/fit/fit.h"
#include "lab/fit/objective.h"
#include "tools/fit/synthetic.h"

namespace tervalin::lab::fit {
namespace {

// Noise-free recovery is asked within 1 %; the fit reaches far closer.
constexpr double kRecovery = 0.01;
constexpr double kNoise = 0.01;  // measurement noise: 1 % of each curve's range

// The order is that of synthetic::parameters(): the tests pair values, bounds and statistics by
// index, with lambda at 0, kappa at 1 and q_ult at 3.
std::vector<double> truth_values() {
  const synthetic::Truth t;
  return {t.lambda, t.kappa, t.sigma_p, t.q_ult};
}

TEST(FitRecovery, FindsTheKnownParametersFromStartsThirtyPercentAway) {
  const FitProblem problem = synthetic::problem();
  const FitResult result = fit(problem, synthetic::simulate);
  const auto truth = truth_values();
  for (std::size_t j = 0; j < truth.size(); ++j)
    EXPECT_NEAR(result.values[j], truth[j], kRecovery * truth[j]) << problem.parameters[j].name;
  EXPECT_EQ(result.stop, StopReason::Converged);
  // The misfit is a sum of squares, so a factor of 1e-8 means that the residuals as a whole shrink
  // by about 1e-4.
  EXPECT_LT(result.misfit_after, 1e-8 * result.misfit_before);
  ASSERT_TRUE(result.statistics_computed) << result.statistics_note;
  for (const auto& p : result.statistics.parameters) {
    // The truth lies inside the bounds here, so a parameter reported on a bound would mean that
    // the search got stuck there.
    EXPECT_FALSE(p.on_lower || p.on_upper);
    EXPECT_TRUE(p.determined) << p.warning;
  }
  ASSERT_EQ(result.curves_after.size(), 2u);
  EXPECT_EQ(result.curves_after[0].points, synthetic::kPoints);
  EXPECT_EQ(result.curves_after[0].outside, 0u);
}

TEST(FitRecovery, OneFreeParameterIsSearchedToo) {
  FitProblem problem = synthetic::problem();
  // q_ult alone (the others at the truth) through a one-dimensional search.
  const auto truth = truth_values();
  problem.parameters = {synthetic::parameters()[3]};
  // The fit passes a vector with one value; the wrapper puts it back in the fourth place and fills
  // the other three from the truth.
  const Simulate one = [&](const std::vector<double>& v, std::size_t curve) {
    return synthetic::simulate({truth[0], truth[1], truth[2], v[0]}, curve);
  };
  const FitResult result = fit(problem, one);
  EXPECT_NEAR(result.values[0], truth[3], kRecovery * truth[3]);
}

TEST(FitRecovery, WithNoiseTheFitLiesWithinTheNoiseAndTheIntervalsCoverTheTruth) {
  const FitProblem problem = synthetic::problem(kNoise);
  const FitResult result = fit(problem, synthetic::simulate);
  ASSERT_TRUE(result.statistics_computed) << result.statistics_note;
  const auto truth = truth_values();
  for (std::size_t j = 0; j < truth.size(); ++j) {
    const auto& p = result.statistics.parameters[j];
    EXPECT_LE(p.interval_lower, truth[j]) << problem.parameters[j].name;
    EXPECT_GE(p.interval_upper, truth[j]) << problem.parameters[j].name;
    // The estimate must lie strictly inside its interval, which also rules out an interval of zero
    // width.
    EXPECT_LT(p.interval_lower, result.values[j]);
    EXPECT_GT(p.interval_upper, result.values[j]);
  }
  // Each curve's rms residual is about the noise (its expected value is a
  // little below it, as four parameters follow part of the noise).
  for (std::size_t c = 0; c < 2; ++c) {
    const auto& measured = problem.curves[c].y;
    const double range = *std::max_element(measured.begin(), measured.end()) -
                         *std::min_element(measured.begin(), measured.end());
    // The rms is in the units of the curve, so it is divided by the measured range before it is
    // compared with kNoise, which is a fraction of that range.
    const double normalised_rms = result.curves_after[c].rms / range;
    EXPECT_GT(normalised_rms, 0.5 * kNoise) << problem.curves[c].name;
    EXPECT_LT(normalised_rms, 1.5 * kNoise) << problem.curves[c].name;
  }
  // The residual variance estimates the noise in normalised units:
  // sd / range / sqrt(points) per residual.
  const double expected = kNoise * kNoise / synthetic::kPoints;
  EXPECT_GT(result.statistics.residual_variance, 0.5 * expected);
  EXPECT_LT(result.statistics.residual_variance, 2.0 * expected);
}

TEST(FitRecovery, TheIntervalsCoverTheTruthAtAboutTheirLevelOverManyNoiseDraws) {
  // 95 % intervals over 40 independent noise draws: coverage below 85 %
  // would be three standard deviations short of the level.
  constexpr int kDraws = 40;
  // The truth stays the same for all draws; only the noise changes, through the second argument of
  // synthetic::problem.
  const auto truth = truth_values();
  std::vector<int> covered(truth.size(), 0);
  for (int draw = 0; draw < kDraws; ++draw) {
    FitProblem problem = synthetic::problem(kNoise, 1000 + draw);
    // A single start per draw limits the work of the forty fits.
    problem.budget.starts = 1;
    const FitResult result = fit(problem, synthetic::simulate);
    ASSERT_TRUE(result.statistics_computed) << result.statistics_note;
    for (std::size_t j = 0; j < truth.size(); ++j) {
      const auto& p = result.statistics.parameters[j];
      // Each parameter is counted on its own. About 38 of 40 intervals should cover the truth,
      // with a standard deviation of about 1.4, so the limit of 34 leaves room for chance while
      // still catching intervals that are clearly too narrow.
      if (p.interval_lower <= truth[j] && truth[j] <= p.interval_upper) ++covered[j];
    }
  }
  for (std::size_t j = 0; j < truth.size(); ++j)
    EXPECT_GE(covered[j], 34) << synthetic::parameters()[j].name << " covered " << covered[j]
                              << " of " << kDraws;
}

TEST(FitRecovery, EveryTrialStaysWithinTheBoundsAndABoundThatCutsTheTruthIsReported) {
  FitProblem problem = synthetic::problem();
  problem.parameters[3].upper = 120;  // q_ult's truth, 150, lies beyond
  // The start has to move together with the bound, since a problem whose start lies outside its
  // bounds is refused.
  problem.parameters[3].start = 100;
  problem.parameters[1].lower = 0.04;  // kappa's, 0.03, too (log scale)
  problem.parameters[1].start = 0.05;
  std::mutex mutex;
  // Starting from the infinities lets the first trial replace both extremes.
  std::vector<double> lowest(4, std::numeric_limits<double>::infinity());
  std::vector<double> highest(4, -std::numeric_limits<double>::infinity());
  const Simulate watched = [&](const std::vector<double>& v, std::size_t curve) {
    {
      // The lock covers only the update of the extremes and is released before the simulation, so
      // calls from several threads would not wait for each other's simulations.
      const std::lock_guard lock(mutex);
      for (std::size_t j = 0; j < v.size(); ++j) {
        lowest[j] = std::min(lowest[j], v[j]);
        highest[j] = std::max(highest[j], v[j]);
      }
    }
    return synthetic::simulate(v, curve);
  };
  const FitResult result = fit(problem, watched);
  for (std::size_t j = 0; j < 4; ++j) {
    // No tolerance: even a trial that rounding pushes just past a bound counts as a violation.
    EXPECT_GE(lowest[j], problem.parameters[j].lower) << problem.parameters[j].name;
    EXPECT_LE(highest[j], problem.parameters[j].upper) << problem.parameters[j].name;
  }
  // Exact equality holds only if a parameter that ends on its bound gets the bound itself, not a
  // value recomputed through the scaling; this matters most for kappa with its logarithmic scale.
  EXPECT_EQ(result.values[3], 120);
  EXPECT_EQ(result.values[1], 0.04);
  ASSERT_TRUE(result.statistics_computed) << result.statistics_note;
  const auto& p = result.statistics.parameters;
  EXPECT_TRUE(p[3].on_upper);
  EXPECT_TRUE(p[1].on_lower);
  EXPECT_FALSE(p[0].on_lower || p[0].on_upper);
  EXPECT_FALSE(p[2].on_lower || p[2].on_upper);
}

TEST(FitRecovery, FailedSimulationsDoNotEndTheFit) {
  // The simulation fails (as a library stop would) for q_ult above 300, and
  // throws for lambda above 0.4: the fit goes on around those regions.
  const FitProblem problem = synthetic::problem();
  // The two ways to fail are both covered: an exception, and a curve returned with a failure text.
  // The objective gives either one large fixed residuals, so such a point compares as a bad one
  // and the search can move away from it.
  const Simulate fragile = [](const std::vector<double>& v, std::size_t curve) {
    if (v[0] > 0.4) throw std::runtime_error("no convergence");
    if (v[3] > 300) return SimulatedCurve{{}, {}, "a library stop"};
    return synthetic::simulate(v, curve);
  };
  const FitResult result = fit(problem, fragile);
  const auto truth = truth_values();
  for (std::size_t j = 0; j < truth.size(); ++j)
    EXPECT_NEAR(result.values[j], truth[j], kRecovery * truth[j]) << problem.parameters[j].name;
  // The point finally chosen must itself simulate without a failure on every curve.
  for (const auto& c : result.curves_after) EXPECT_EQ(c.failure, "");
}

TEST(FitRecovery, TheBudgetBoundsTheEvaluations) {
  FitProblem problem = synthetic::problem();
  problem.budget.max_evaluations = 40;
  const FitResult result = fit(problem, synthetic::simulate);
  EXPECT_EQ(result.stop, StopReason::Budget);
  // The statistics at the best point take two evaluations per parameter
  // beyond the budget, and the noise probe there two more.
  EXPECT_LE(result.evaluations, 40u + 4 * problem.parameters.size());
  EXPECT_LT(result.misfit_after, result.misfit_before);
}

TEST(FitRecovery, CancellingKeepsTheBestPointSoFar) {
  const FitProblem problem = synthetic::problem();
  std::atomic<bool> cancel{false};
  double best_reported = std::numeric_limits<double>::infinity();
  std::size_t last_evaluations = 0;
  FitControl control;
  control.cancel = &cancel;
  control.progress = [&](const Progress& p) {
    best_reported = std::min(best_reported, p.misfit);
    EXPECT_EQ(p.best_misfit, best_reported);
    last_evaluations = p.evaluations;
    if (p.evaluations >= 25) cancel = true;
  };
  const FitResult result = fit(problem, synthetic::simulate, control);
  EXPECT_EQ(result.stop, StopReason::Cancelled);
  // The batch under way when the flag was set (a Jacobian's n points at
  // most, or the noise probe's 3n) is finished, none after it started.
  EXPECT_GE(result.evaluations, 25u);
  EXPECT_LE(result.evaluations, 25u + 3 * problem.parameters.size());
  EXPECT_EQ(last_evaluations, result.evaluations);
  EXPECT_FALSE(result.statistics_computed);
  // Which values sit on a bound is still said.
  ASSERT_EQ(result.statistics.parameters.size(), problem.parameters.size());
  EXPECT_EQ(result.misfit_after, best_reported);
  // The values kept are the point of that misfit.
  const Objective objective(problem, synthetic::simulate);
  EXPECT_EQ(objective.evaluate({result.values}).front().misfit, best_reported);
  EXPECT_LT(result.misfit_after, result.misfit_before);
}

TEST(FitRecovery, AnExceptionOfTheProgressCallbackReachesTheCaller) {
  const FitProblem problem = synthetic::problem();
  FitControl control;
  control.progress = [](const Progress& p) {
    // The condition is an equality, so the test relies on a report at exactly ten evaluations.
    if (p.evaluations == 10) throw std::runtime_error("progress display closed");
  };
  // An exception from the simulation only counts as a failed curve, while one from the callback
  // has to leave fit() with its type intact.
  EXPECT_THROW(fit(problem, synthetic::simulate, control), std::runtime_error);
}

TEST(FitRecovery, CancelledBeforeTheStartNothingRuns) {
  const FitProblem problem = synthetic::problem();
  std::atomic<bool> cancel{true};
  FitControl control;
  control.cancel = &cancel;
  const FitResult result = fit(problem, synthetic::simulate, control);
  EXPECT_EQ(result.stop, StopReason::Cancelled);
  EXPECT_EQ(result.evaluations, 0u);
  // Without any evaluation there is no best point, so the values are the start values, unchanged.
  EXPECT_EQ(result.values, result.start_values);
}

TEST(FitRecovery, AnInvalidProblemIsRefusedWithItsKey) {
  FitProblem problem = synthetic::problem();
  // Only the start of lambda is made invalid, so the message has to name that key and no other
  // part of the problem can be the cause.
  problem.parameters[0].start = 2;
  try {
    fit(problem, synthetic::simulate);
    // Reached only if fit() returns normally. An exception of another type passes the handler
    // below and fails the test as well.
    FAIL() << "an invalid problem was fitted";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("fit.parameters.lambda.start"), std::string::npos);
  }
}

}  // namespace
}  // namespace tervalin::lab::fit
