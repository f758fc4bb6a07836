// Which stress increments the model can reach from the stiff clay's K0
// state (examples/stiff-clay.toml: OCR 3, K0 = 0.9), searched over strain
// increments through the real library. It pins why the consolidation of
// that recipe stops at its first step: inside the yield surface the model
// takes its plastic modulus at an image point on the far, low-p extension
// side of the surface, where the modulus is negative (the library's trace
// shows K_p about -1.5e6 there). The state then behaves as a softening
// one: a stress increment that points out of that surface is reached by no
// strain increment, small or large, and the isotropic target (raise the
// horizontal stress at constant vertical stress) points out of it. A
// direction inside the reachable half-space (equal all-round compression)
// is reached at once. The same clay consolidated along K0, what the status
// tells the engineer to do instead, completes every test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <limits>
#include <random>

#include "lab/drive/library_model.h"
#include "lab/drive/library_step.h"
#include "lab/drive/measures.h"
#include "lab/drive/stage_runner.h"
#include "lab/recipe/recipe.h"
#include "tools/lab_test_support.h"

namespace tervalin::lab {
namespace {

namespace fs = std::filesystem;

class Reachability : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library writes its logs under the working directory; the meter
    // empties the error log after every call (some 10^4 calls here).
    fs::current_path(dir_.path());
    fs::create_directories("PlaxisUdsmOutput");
    model_.meter_substeps("PlaxisUdsmOutput/errdbg.cwy", false);
    recipe_ = read_recipe(TERVALIN_EXAMPLES "/stiff-clay.toml");
    props_ = model_.props_of(recipe_.params);
    start_ = model_.initialise(props_, recipe_.initial_sig, 0.0, false);
    k_ = model_.stiffness(props_, start_, false);
  }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
  }

  // max |Δσ − fraction·target| over the six components for one strain
  // increment from the K0 state.
  double residual(const Vec6& deps, const Vec6& target, double fraction) const {
    const PointState e = model_.integrate(props_, start_, k_, deps, false);
    double r = 0.0;
    for (std::size_t i = 0; i < 6; ++i)
      r = std::max(r, std::fabs(e.sig[i] - start_.sig[i] - fraction * target[i]));
    return std::isnan(r) ? std::numeric_limits<double>::infinity() : r;
  }

  // The smallest residual over a dense set of strain increments: normal
  // strains on a grid of 266 directions and 25 sizes from 1e-7 to 1e-1
  // (the elastic predictor of the step is about 1e-5), and 2000 random
  // increments of all six components with sizes spread as evenly in their
  // logarithm.
  double best_residual(const Vec6& target, double fraction) const {
    double best = std::numeric_limits<double>::infinity();
    for (int im = 0; im <= 24; ++im) {
      const double size = 1e-7 * std::pow(10.0, im / 4.0);
      for (int it = 0; it <= 12; ++it) {
        const double polar = M_PI * it / 12.0;
        for (int ia = 0; ia < 24; ++ia) {
          const double az = 2.0 * M_PI * ia / 24.0;
          const Vec6 d{size * std::sin(polar) * std::cos(az),
                       size * std::cos(polar),
                       size * std::sin(polar) * std::sin(az),
                       0,
                       0,
                       0};
          best = std::min(best, residual(d, target, fraction));
          if (it == 0 || it == 12) break;  // the poles: one direction each
        }
      }
    }
    std::mt19937 rng(20261224);
    std::normal_distribution<double> n01(0.0, 1.0);
    std::uniform_real_distribution<double> decade(-7.0, -1.0);
    for (int k = 0; k < 2000; ++k) {
      Vec6 d{};
      double norm = 0.0;
      for (double& v : d) {
        v = n01(rng);
        norm += v * v;
      }
      const double size = std::pow(10.0, decade(rng)) / std::sqrt(norm);
      for (double& v : d) v *= size;
      best = std::min(best, residual(d, target, fraction));
    }
    return best;
  }

  testing::ScratchFolder dir_{"tervalin-reach"};
  LibraryModel model_{TERVALIN_LIBRARY};
  Recipe recipe_;
  Props props_{};
  PointState start_;
  Stiffness k_;
};

TEST_F(Reachability, TheStiffClaysFirstConsolidationStepIsReachedByNoStrainIncrement) {
  // The first step of ciu-100's consolidation: from sigma_h 90, sigma_v
  // 100 to p' = 100 in 40 steps, so +0.25 kPa on xx and zz, 0 on yy.
  const TestPlan& ciu = *std::find_if(recipe_.tests.begin(), recipe_.tests.end(),
                                      [](const TestPlan& p) { return p.name == "ciu-100"; });
  const Stage& st = ciu.stages.at(0);
  Vec6 target{};
  for (std::size_t i = 0; i < 6; ++i)
    target[i] = (st.stress_end[i] - start_.sig[i]) / static_cast<double>(st.steps);
  ASSERT_NEAR(target[0], 0.25, 1e-12);
  ASSERT_NEAR(target[1], 0.0, 1e-12);

  // The reachable stress increments form a half-space through the start
  // stress whose boundary makes an angle of about 37 degrees with the
  // sigma_h axis in the (sigma_h, sigma_v) plane: the nearest of them to
  // (0.25, 0) misses it by 0.19/1.76 = 0.108 kPa in the max norm, whatever
  // the size of the strain increment. 0.1 kPa leaves room for the search's
  // grid, and is still 40 % of the increment asked and 100 times the
  // solver's tolerance (1e-5 of 100 kPa).
  const double whole = best_residual(target, 1.0);
  EXPECT_GT(whole, 0.1);
  // A piece of 1/16 of the step misses by 1/16 of that: the shortfall is
  // proportional to the piece, so halving the step never catches up.
  const double piece = best_residual(target, 1.0 / 16.0);
  RecordProperty("best_residual_kPa", std::to_string(whole));
  RecordProperty("best_residual_of_a_sixteenth_kPa", std::to_string(piece));
  EXPECT_NEAR(piece / whole, 1.0 / 16.0, 0.01);
}

TEST_F(Reachability, AnAllRoundCompressionFromTheSameStateIsReachedAtOnce) {
  // The same state, a direction inside the reachable half-space: the
  // step solver meets its tolerance on the first whole step.
  StepRequest req;
  req.control.fill(Control::Stress);
  for (std::size_t i = 0; i < 6; ++i) req.target[i] = start_.sig[i] + (i < 3 ? 0.25 : 0.0);
  const StepResult r = solve_step(model_, props_, start_, k_, req, recipe_.solver);
  EXPECT_TRUE(r.converged) << r.residual;
  EXPECT_LE(r.residual, r.tolerance);
}

// What the engineer is told to do instead: the same clay consolidated along
// K0 (examples/stiff-clay-k0.toml) completes every test, and its end values
// hold at four times finer steps.
TEST_F(Reachability, TheStiffClayConsolidatedAlongK0CompletesEveryTest) {
  const Recipe k0 = read_recipe(TERVALIN_EXAMPLES "/stiff-clay-k0.toml");
  for (const TestPlan& plan : k0.tests) {
    const TestResult r = run_test(model_, props_, plan, k0.solver, false);
    EXPECT_FALSE(r.failed()) << plan.name << ": " << r.status;
  }
}

struct FinerCase {
  const char* test;
  // Allowed change of the end q and p' at four times finer steps, kPa. The
  // library integrates explicitly with a fixed number of sub-steps per step,
  // an error of first order in the step: the end q changes by about 2.5 %
  // (2.5 kPa of 104 for ck0u-200, 2.0 of 112 for ck0d-200) and p' by 1.2 and
  // 0.7 kPa, below half of these bounds.
  double q_tolerance, p_tolerance;
};

void PrintTo(const FinerCase& c, std::ostream* os) { *os << c.test; }

class K0Consolidated : public Reachability, public ::testing::WithParamInterface<FinerCase> {};

TEST_P(K0Consolidated, EndValuesHoldAtFinerSteps) {
  const FinerCase& c = GetParam();
  const Recipe k0 = read_recipe(TERVALIN_EXAMPLES "/stiff-clay-k0.toml");
  const TestPlan& plan = *std::find_if(k0.tests.begin(), k0.tests.end(),
                                       [&](const TestPlan& p) { return p.name == c.test; });
  TestPlan finer = plan;
  for (Stage& st : finer.stages) st.steps *= 4;
  const TestResult a = run_test(model_, props_, plan, k0.solver, false);
  const TestResult b = run_test(model_, props_, finer, k0.solver, false);
  ASSERT_FALSE(a.failed()) << a.status;
  ASSERT_FALSE(b.failed()) << b.status;
  const Vec6& sa = a.rows.back().state.sig;
  const Vec6& sb = b.rows.back().state.sig;
  RecordProperty("q_change_kPa", std::to_string(deviatoric_stress(sb) - deviatoric_stress(sa)));
  RecordProperty("p_change_kPa", std::to_string(mean_stress(sb) - mean_stress(sa)));
  EXPECT_NEAR(deviatoric_stress(sa), deviatoric_stress(sb), c.q_tolerance);
  EXPECT_NEAR(mean_stress(sa), mean_stress(sb), c.p_tolerance);
  // The shearing stage drives the axial strain by the same amount at both
  // step sizes (the consolidation's strain is the model's).
  auto sheared = [](const TestResult& r) {
    const int last = r.rows.back().stage;
    auto first = std::find_if(r.rows.begin(), r.rows.end(),
                              [&](const Row& row) { return row.stage == last; });
    return r.rows.back().state.eps[1] - std::prev(first)->state.eps[1];
  };
  EXPECT_NEAR(sheared(a), sheared(b), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(StiffClayK0, K0Consolidated,
                         ::testing::Values(FinerCase{"ck0u-200", 6, 3},
                                           FinerCase{"ck0d-200", 6, 3}),
                         [](const auto& info) {
                           std::string n = info.param.test;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
}  // namespace tervalin::lab
