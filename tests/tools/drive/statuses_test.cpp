// Honest results on the model library: each way a test can end has its own
// status, and only a test that ran to its end is "completed"; the same
// physical recipe in Pa, kPa or MPa gives the same results; the stiff
// overconsolidated clay's mixed path completes and its end state holds at
// finer steps.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "lab/drive/isolated_batch.h"
#include "lab/drive/measures.h"
#include "lab/recipe/recipe.h"
#include "tools/lab_test_support.h"

namespace tervalin::lab {
namespace {

namespace fs = std::filesystem;

class Statuses : public ::testing::Test {
 protected:
  Recipe recipe(const std::string& text) const {
    return parse_recipe(text, (dir_.path() / "r.toml").string());
  }
  std::vector<TestResult> run(const Recipe& r) const {
    const BatchOutcome b = run_batch(model_, model_.props_of(r.params), r.tests, r.solver,
                                     {dir_.path().string(), false, true});
    EXPECT_EQ(b.results.size(), r.tests.size()) << b.ended_early;
    return b.results;
  }
  testing::ScratchFolder dir_{"tervalin-status"};
  LibraryModel model_{TERVALIN_LIBRARY};
};

// A strain-controlled cyclic simple-shear test whose strains are exact in
// binary, up to its stop table.
#define DYADIC_CYCLES_TEST                                           \
  "[[test]]\nkind = \"cyclic_simple_shear\"\nundrained = \"host\"\n" \
  "amplitude_strain = 0.0078125\nstrain_step = 0.000244140625\ncycles = 3\nstop = { "

struct StatusCase {
  const char* name;
  const char* recipe_tail;  // [solver] and [[test]] tables after the parameters
  TestOutcome outcome;      // as the runner decided it
  const char* status;       // a part of the status
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class TestStatus : public Statuses, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(TestStatus, SaysHowTheTestEnded) {
  const StatusCase& c = GetParam();
  const auto res = run(recipe(std::string(testing::kParameterTables) + c.recipe_tail));
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0].outcome, c.outcome) << res[0].status;
  EXPECT_NE(res[0].status.find(c.status), std::string::npos) << res[0].status;
  if (c.outcome != TestOutcome::completed) {
    EXPECT_EQ(res[0].status.find("completed"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, TestStatus,
    ::testing::Values(
        StatusCase{"completed", "[[test]]\nkind = \"isotropic\"\np = 150\nsteps = 10\n",
                   TestOutcome::completed, "completed"},
        // One explicit sub-step of a large elastic expansion overshoots
        // into tension.
        StatusCase{
            "zero_effective_stress",
            "[[test]]\nkind = \"path\"\n"
            "control = [\"strain\", \"strain\", \"strain\", \"strain\", \"strain\", \"strain\"]\n"
            "[[test.point]]\nvalues = [-0.05, -0.05, -0.05, 0, 0, 0]\nsteps = 1\n",
            TestOutcome::failed, "zero effective stress at step 1 in stage 'segment 1'"},
        StatusCase{"evaluation_budget",
                   "[solver]\nmax_evaluations = 2\ntolerance = 1e-12\n"
                   "[[test]]\nkind = \"isotropic\"\np = 300\nsteps = 2\n",
                   TestOutcome::failed,
                   "did not converge within 2 task-2 evaluations (solver.max_evaluations)"},
        StatusCase{"time_limit",
                   "[solver]\nmax_seconds = 0.2\n"
                   "[[test]]\nkind = \"cyclic_simple_shear\"\nundrained = \"host\"\n"
                   "amplitude_tau = 1\ncycles = 100000\nstrain_step = 1e-5\n",
                   TestOutcome::failed, "ran past its time limit of 0.2 s (solver.max_seconds)"},
        StatusCase{"one_sided_run_away",
                   "[[test]]\nkind = \"cyclic_simple_shear\"\nundrained = \"host\"\n"
                   "amplitude_tau = 6\ncycles = 10\nstrain_step = 2e-4\nmax_strain = 0.15\n"
                   "stop = { da_strain = 0.05 }\n",
                   TestOutcome::stopped, "(no reversal: not a double amplitude)"},
        // The double-amplitude stop at its boundary: amplitude and strain
        // step are powers of 2, so the strain reaches +-2^-7 exactly and
        // the first cycle's double amplitude is 2^-6 = 0.015625 exactly. A
        // stop at that value or just below ends the test there; just above
        // it, the test runs its three cycles.
        StatusCase{"double_amplitude_reached_exactly",
                   DYADIC_CYCLES_TEST "da_strain = 0.015625 }\n", TestOutcome::stopped,
                   "stopped in cycle 1 at double-amplitude strain 0.015625"},
        StatusCase{"double_amplitude_just_below", DYADIC_CYCLES_TEST "da_strain = 0.015624 }\n",
                   TestOutcome::stopped, "stopped in cycle 1 at double-amplitude strain 0.015625"},
        StatusCase{"double_amplitude_just_above", DYADIC_CYCLES_TEST "da_strain = 0.015626 }\n",
                   TestOutcome::completed, "completed"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef DYADIC_CYCLES_TEST

TEST_F(Statuses, TheStiffClayConsolidationIsReportedAsAPathTheModelCannotFollow) {
  // From the K0 state (K0 = 0.9, OCR 3) the consolidation to p' = 100 asks
  // q to fall faster than the model's response lets it while p' rises: no
  // strain increment reaches the target, at any piece of the step, and the
  // test says so rather than "did not converge".
  Recipe r = read_recipe(TERVALIN_EXAMPLES "/stiff-clay.toml");
  std::erase_if(r.tests, [](const TestPlan& p) { return p.name != "ciu-100"; });
  r.solver.max_cuts = 4;
  const auto res = run(r);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_TRUE(res[0].failed());
  EXPECT_NE(res[0].status.find("FAILED in stage 'consolidation', step 1: the model cannot follow "
                               "this path here: no strain increment inside the trust region "
                               "lowers the residual"),
            std::string::npos)
      << res[0].status;
  EXPECT_NE(res[0].status.find("best residual"), std::string::npos);
  // It says in plain words why, and what to do instead.
  EXPECT_NE(res[0].status.find("where the model softens, no strain increment moves the stress in "
                               "the asked direction, and smaller steps do not help: consolidate "
                               "along K0 instead of isotropically"),
            std::string::npos)
      << res[0].status;
  EXPECT_GT(res[0].failed_step_evaluations, 0);
  EXPECT_EQ(res[0].failed_step_cuts, 4);
}

TEST_F(Statuses, TheStiffClayMixedPathCompletesAndConvergesWithTheStepSize) {
  Recipe r = read_recipe(TERVALIN_EXAMPLES "/stiff-clay.toml");
  std::erase_if(r.tests, [](const TestPlan& p) { return p.name != "mixed"; });
  std::vector<double> end_sigma_v;
  for (int refine : {1, 4, 16}) {
    Recipe finer = r;
    finer.tests[0].stages[0].steps *= refine;
    const auto res = run(finer);
    ASSERT_FALSE(res[0].failed()) << res[0].status;
    const PointState& e = res[0].rows.back().state;
    // The horizontal and shear stresses are held to the solver's tolerance
    // (1e-5 of the stress scale, about 1e-3 kPa).
    for (std::size_t i : {0, 2, 3, 4, 5}) EXPECT_NEAR(e.sig[i], i < 3 ? 90.0 : 0.0, 2e-3) << i;
    EXPECT_NEAR(e.eps[1], 0.05, 1e-12);  // the sum of 100 to 1600 increments
    end_sigma_v.push_back(e.sig[1]);
  }
  // The end vertical stress converges as the steps are refined: the
  // library's explicit sub-stepping makes an error of first order in the
  // step, so each fourfold refinement cuts the change at least in half.
  const double d1 = std::fabs(end_sigma_v[1] - end_sigma_v[0]);
  const double d2 = std::fabs(end_sigma_v[2] - end_sigma_v[1]);
  EXPECT_LT(d2, 0.5 * d1) << end_sigma_v[0] << " " << end_sigma_v[1] << " " << end_sigma_v[2];
}

TEST_F(Statuses, TheSameRecipeInPaKPaAndMPaGivesTheSameResults) {
  const std::string tail =
      "[[test]]\nname = \"ciu\"\nkind = \"triaxial\"\ndrainage = \"undrained\"\n"
      "undrained = \"host\"\naxial_strain = 0.05\nsteps = 50\n"
      "consolidation = { p = 150, steps = 10 }\nstop = { q = 90 }\n";
  auto in_unit = [&](const char* unit, double per_kpa) {
    std::string text =
        std::string("[units]\nstress = \"") + unit + "\"\n" + testing::kParameterTables + tail;
    auto scaled = [&](const std::string& from, double v) {
      std::ostringstream s;
      s.precision(17);
      s << v * per_kpa;
      const auto at = text.find(from);
      text.replace(at, from.size(), from.substr(0, from.find('=') + 2) + s.str());
    };
    scaled("sigma_v = 100", 100);
    scaled("p = 150", 150);
    scaled("q = 90", 90);
    return recipe(text);
  };
  const auto kpa = run(in_unit("kPa", 1.0));
  const auto pa = run(in_unit("Pa", 1e3));
  const auto mpa = run(in_unit("MPa", 1e-3));
  ASSERT_FALSE(kpa[0].failed()) << kpa[0].status;
  for (const auto* other : {&pa, &mpa}) {
    ASSERT_FALSE((*other)[0].failed()) << (*other)[0].status;
    ASSERT_EQ((*other)[0].rows.size(), kpa[0].rows.size());
    const PointState& a = kpa[0].rows.back().state;
    const PointState& b = (*other)[0].rows.back().state;
    // The programmes differ by the rounding of the unit conversion only.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(a.sig[i], b.sig[i], 1e-9 * 150) << i;
    EXPECT_NEAR(kpa[0].rows.back().du, (*other)[0].rows.back().du, 1e-9 * 150);
  }
}

TEST_F(Statuses, AnIsotropicStageStaysIsotropicWithinTheTolerance) {
  // The example's isotropic test: loading from the K0 state to p' = 200
  // (q brought to 0 on the way), then unloading to 100 at equal stresses.
  Recipe r = read_recipe(TERVALIN_EXAMPLES "/soft-clay.toml");
  std::erase_if(r.tests, [](const TestPlan& p) { return p.name != "isotropic"; });
  const auto res = run(r);
  ASSERT_FALSE(res[0].failed()) << res[0].status;
  int unloading_rows = 0;
  for (const Row& row : res[0].rows) {
    if (row.stage != 2) continue;
    ++unloading_rows;
    // Each normal stress meets its target to the step's tolerance (1e-5
    // of the stress scale, at most 200 kPa here); the shear stresses too.
    const double p = mean_stress(row.state.sig);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(row.state.sig[i], p, 2 * 2e-3) << row.step;
    for (std::size_t i = 3; i < 6; ++i) EXPECT_NEAR(row.state.sig[i], 0.0, 2e-3) << row.step;
    EXPECT_LE(row.residual, 2e-3) << row.step;
  }
  EXPECT_GT(unloading_rows, 0);
  EXPECT_NEAR(mean_stress(res[0].rows.back().state.sig), 100.0, 2e-3);
}

}  // namespace
}  // namespace tervalin::lab
