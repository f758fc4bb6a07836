// The recipe's test programmes without a model library: a test's own
// initial state, named and inline consolidation histories, per-segment
// control and the stress combinations of constant-p′ and constant-η
// segments, and their errors naming the key.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lab/recipe/recipe.h"
#include "tools/lab_test_support.h"

namespace tervalin::lab {
namespace {

// Short names keep the six-component control lists below on one line; in them index 1 is the
// vertical (yy) component.
constexpr Control S = Control::Stress;
constexpr Control E = Control::Strain;

// The shared parameter tables come first, so a case writes only what it is about. Its text has to
// open with a table header, or its first keys would fall into the last table before it.
Recipe read(const std::string& tables) {
  return parse_recipe(std::string(testing::kParameterTables) + tables, "/tmp/programme.toml");
}

// Two [[test]] entries make three plans: undrained = "both" turns "c" into two, at indices 0 and
// 1, and "own" follows at index 2. The second K0 stage leaves out its steps to show the default.
const std::string kProgramme = R"([histories.oc2]
stages = [
  { type = "k0", sigma_v = 200, steps = 40 },
  { type = "k0", sigma_v = 100 },
]
[[test]]
name = "c"
kind = "triaxial"
history = "oc2"
drainage = "undrained"
undrained = "both"
axial_strain = 0.1
[[test]]
name = "own"
kind = "triaxial"
initial = { stress = [50, 50, 50, 0, 0, 0], OCR = 1.5 }
history = [{ type = "isotropic", p = 150 }, { type = "anisotropic", p = 100, eta = 0.4 }]
consolidation = { p = 120, steps = 10 }
axial_strain = 0.1
)";

TEST(Programme, NamedHistoryComesBeforeTheStagesOfEveryTestThatNamesIt) {
  const Recipe r = read(kProgramme);
  ASSERT_EQ(r.tests.size(), 3u);
  for (std::size_t k = 0; k < 2; ++k) {
    const TestPlan& t = r.tests[k];
    EXPECT_EQ(t.history_stages, 2u);
    // Two history stages and the shearing; the assertion stops the test before the stages are
    // indexed.
    ASSERT_EQ(t.stages.size(), 3u);
    // True K0 stages: the vertical stress driven, every other strain held.
    for (std::size_t s = 0; s < 2; ++s) {
      EXPECT_EQ(t.stages[s].control, (Controls{E, S, E, E, E, E}));
      // For a strain-controlled component a zero increment means held, so together with the
      // controls above this is the condition of no lateral strain.
      EXPECT_EQ(t.stages[s].strain_delta, Vec6{});
      // The test itself is undrained, but its history stages are still drained.
      EXPECT_EQ(t.stages[s].drainage, Drainage::Drained);
    }
    EXPECT_EQ(t.stages[0].stress_end[1], 200.0);
    EXPECT_EQ(t.stages[0].steps, 40);
    EXPECT_EQ(t.stages[1].stress_end[1], 100.0);
    // No steps are given for this stage, so it gets the default of 50.
    EXPECT_EQ(t.stages[1].steps, 50);
    // A stage from a named history carries that name as a prefix. Loading or unloading follows
    // from the stress before it: the second stage goes from 200 down to 100.
    EXPECT_EQ(t.stages[0].name, "oc2: K0 loading to sigma_v 200");
    EXPECT_EQ(t.stages[1].name, "oc2: K0 unloading to sigma_v 100");
    EXPECT_EQ(t.stages[2].name, "shearing");
    // Without an initial table of its own a plan leaves both unset and takes the recipe's initial
    // stresses.
    EXPECT_FALSE(t.OCR || t.POP);
    EXPECT_EQ(t.initial_sig, r.initial_sig);
  }
}

TEST(Programme, ATestHasItsOwnInitialStateAndAnInlineHistory) {
  const Recipe r = read(kProgramme);
  const TestPlan& t = r.tests[2];
  EXPECT_EQ(t.initial_sig, (Vec6{50, 50, 50, 0, 0, 0}));
  ASSERT_TRUE(t.OCR && t.POP);
  EXPECT_EQ(*t.OCR, 1.5);
  EXPECT_EQ(*t.POP, 0.0);  // the test's OCR replaces the recipe's pair
  // Two inline history stages, then the consolidation, then the shearing; history_stages counts
  // only the first two.
  ASSERT_EQ(t.stages.size(), 4u);
  EXPECT_EQ(t.history_stages, 2u);
  // An inline history has no name, so there is no prefix here. The mean stress rises from the
  // test's own 50 to 150, which makes it loading.
  EXPECT_EQ(t.stages[0].name, "isotropic loading to p 150");
  EXPECT_EQ(t.stages[0].control, (Controls{S, S, S, S, S, S}));
  // Constant η: p′ driven, q − η·p′ to zero, σxx − σzz held.
  const Stage& eta = t.stages[1];
  // Unloading, because the stage before it ended at a mean stress of 150 and this one goes to 100.
  EXPECT_EQ(eta.name, "anisotropic unloading to p 100 at eta 0.4");
  EXPECT_EQ(eta.control, (Controls{S, S, S, E, E, E}));
  // One combination for each stress-controlled component: the three conditions replace separate
  // targets for xx, yy and zz.
  ASSERT_EQ(eta.combinations.size(), 3u);
  EXPECT_EQ(eta.combinations[0].end, 100.0);
  EXPECT_EQ(eta.combinations[1].end, 0.0);
  EXPECT_EQ(eta.combinations[1].ratio, 0.4);
  // A NaN end means the combination keeps the value it has when the stage starts.
  EXPECT_TRUE(std::isnan(eta.combinations[2].end));
  EXPECT_EQ(t.stages[2].name, "consolidation");
  EXPECT_EQ(t.stages[3].name, "shearing");
}

TEST(Programme, EachPathSegmentHasItsOwnControl) {
  const Recipe r = read(R"([[test]]
kind = "path"
history = [{ type = "k0", sigma_v = 150 }]
control = ["stress", "strain", "stress", "strain", "strain", "strain"]
[[test.point]]
values = [70, 0.01, 70, 0, 0, 0]
[[test.point]]
control = ["strain", "strain", "strain", "strain", "strain", "strain"]
values = [-0.002, 0.02, -0.002, 0.001, 0, 0]
steps = 10
[[test.point]]
control = "constant_p"
eps_yy = 0.05
[[test.point]]
control = "constant_eta"
eta = 0.3
p = 200
)");
  const TestPlan& t = r.tests.at(0);
  // One history stage and four points, so the point at index i in the recipe is stage i + 1 here.
  ASSERT_EQ(t.stages.size(), 5u);
  const Stage& s1 = t.stages[1];
  EXPECT_EQ(s1.control, (Controls{S, E, S, E, E, E}));
  // Each entry of values is read by its component's control: 70 is a stress to reach, 0.01 a
  // strain.
  EXPECT_EQ(s1.stress_end[0], 70.0);
  EXPECT_EQ(s1.strain_delta[1], 0.01);
  // The lateral strains were free in the segment before: they go to their
  // values from the path's start (the end of the history) at run time.
  const Stage& s2 = t.stages[2];
  EXPECT_EQ(s2.control, (Controls{E, E, E, E, E, E}));
  EXPECT_EQ(s2.strain_goal[0], -0.002);
  EXPECT_EQ(s2.strain_goal[2], -0.002);
  // The index of the first stage after the history, from whose start the strain goals are
  // measured.
  EXPECT_EQ(s2.strain_origin, 1u);
  // The vertical strain was driven in the segment before, so its increment is already known when
  // the recipe is read and needs no goal: 0.02 - 0.01 = 0.01.
  EXPECT_TRUE(std::isnan(s2.strain_goal[1]));
  EXPECT_NEAR(s2.strain_delta[1], 0.01, 1e-15);
  EXPECT_EQ(s2.strain_delta[3], 0.001);
  EXPECT_EQ(s2.steps, 10);
  // Constant p′: axial strain driven, p′ and σxx − σzz held, shears held.
  const Stage& s3 = t.stages[3];
  EXPECT_EQ(s3.control, (Controls{S, E, S, E, E, E}));
  // Strains are totals from the path's start, so the increment is 0.05 less the 0.02 already
  // reached.
  EXPECT_NEAR(s3.strain_delta[1], 0.03, 1e-15);
  // The shear strain stays at the 0.001 of the segment before; a zero increment holds it there and
  // does not bring it back to zero.
  EXPECT_EQ(s3.strain_delta[3], 0.0);
  ASSERT_EQ(s3.combinations.size(), 2u);
  // No p is given for this segment, so the mean stress is held at whatever value the segment
  // starts with. The coefficient of 1/3 on the vertical stress is its share in that mean.
  EXPECT_TRUE(std::isnan(s3.combinations[0].end));
  EXPECT_EQ(s3.combinations[0].coeff[1], 1.0 / 3.0);
  const Stage& s4 = t.stages[4];
  // Here p is the driver, so all three normal components are under stress control and need three
  // conditions; the strain-driven segment above needed two.
  ASSERT_EQ(s4.combinations.size(), 3u);
  EXPECT_EQ(s4.combinations[0].end, 200.0);
  EXPECT_EQ(s4.combinations[1].ratio, 0.3);
  EXPECT_EQ(s4.steps, 50);
}

TEST(Programme, StressesOfHistoriesSegmentsAndOwnStatesAreReadInTheRecipesUnit) {
  const Recipe r = parse_recipe(
      "[units]\nstress = \"MPa\"\n" + std::string(testing::kParameterTables) + R"([[test]]
kind = "path"
initial = { sigma_v = 0.1, K0 = 0.5, POP = 0.01 }
history = [{ type = "k0", sigma_v = 0.3 }, { type = "anisotropic", p = 0.2, eta = 0.5 }]
[[test.point]]
control = "constant_p"
p = 0.25
eps_yy = 0.01
)",
      "/tmp/mpa.toml");
  const TestPlan& t = r.tests.at(0);
  // Plans hold kPa: sigma_v = 0.1 MPa gives 100 vertically, and K0 = 0.5 makes the lateral
  // stresses 50.
  EXPECT_EQ(t.initial_sig, (Vec6{50, 100, 50, 0, 0, 0}));
  EXPECT_EQ(*t.POP, 10.0);
  EXPECT_EQ(t.stages.at(0).stress_end[1], 300.0);
  // The name keeps the number as the recipe writes it, 0.3, while the target above is the
  // converted 300.
  EXPECT_EQ(t.stages.at(0).name, "K0 loading to sigma_v 0.3");
  EXPECT_EQ(t.stages.at(1).combinations.at(0).end, 200.0);
  // The mean stress a K0 stage ends at is known only when it has run.
  EXPECT_EQ(t.stages.at(1).name, "anisotropic consolidation to p 0.2 at eta 0.5");
  // A constant_p segment may also name its p, which then becomes the end value, 0.25 MPa or 250
  // kPa, where the mean stress would otherwise be held.
  EXPECT_EQ(t.stages.at(2).combinations.at(0).end, 250.0);
}

struct BadProgramme {
  const char* name;
  const char* tables;
  const char* message;  // a part of the error
};

void PrintTo(const BadProgramme& c, std::ostream* os) { *os << c.name; }

class MalformedProgramme : public ::testing::TestWithParam<BadProgramme> {};

TEST_P(MalformedProgramme, ErrorNamesTheKey) {
  const auto& c = GetParam();
  try {
    // The returned recipe is not needed; only the exception counts. An exception of another type
    // is not caught below and fails the test as well.
    read(c.tables);
    FAIL() << "no error";
  } catch (const RecipeError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

// Messages count tests from 1 and array entries from 0, and an unnamed test is called by its kind
// and a number, as in isotropic-1. Some cases pin down which error comes first: a K0 stage with p
// in place of sigma_v is reported for the unknown key, not the missing one. An empty history is
// refused even though no test names it.
INSTANTIATE_TEST_SUITE_P(
    Keys, MalformedProgramme,
    ::testing::Values(
        BadProgramme{"unknown_history",
                     "[histories.a]\nstages = [{ type = \"k0\", sigma_v = 200 }]\n[[test]]\nkind = "
                     "\"isotropic\"\np = 100\nhistory = \"b\"\n",
                     "names the history 'b', which [histories] does not hold (it holds a)"},
        BadProgramme{"unknown_stage_type",
                     "[[test]]\nkind = \"isotropic\"\np = 100\nhistory = [{ type = \"k1\", "
                     "sigma_v = 200 }]\n",
                     "key 'test[1] (isotropic-1).history[0].type' is \"k1\""},
        BadProgramme{"k0_stage_without_sigma_v",
                     "[histories.a]\nstages = [{ type = \"k0\", p = 200 }]\n[[test]]\nkind = "
                     "\"isotropic\"\np = 100\nhistory = \"a\"\n",
                     "unknown key 'histories.a.stages[0].p'"},
        BadProgramme{"empty_history",
                     "[histories.a]\nstages = []\n[[test]]\nkind = \"isotropic\"\np = 100\n",
                     "key 'histories.a.stages' must be a non-empty array"},
        BadProgramme{"anisotropic_with_both_forms",
                     "[[test]]\nkind = \"isotropic\"\np = 100\nhistory = [{ type = "
                     "\"anisotropic\", sigma_v = 200, K0 = 0.6, eta = 0.4 }]\n",
                     "needs either sigma_v with K0, or p with eta"},
        BadProgramme{"own_ocr_and_pop",
                     "[[test]]\nkind = \"isotropic\"\np = 100\ninitial = { OCR = 2, POP = 10 }\n",
                     "test[1] (isotropic-1).initial.OCR and test[1] (isotropic-1).initial.POP are "
                     "both set"},
        BadProgramme{"own_negative_ocr",
                     "[[test]]\nkind = \"isotropic\"\np = 100\ninitial = { OCR = -2 }\n",
                     "initial.OCR is negative"},
        BadProgramme{"own_initial_misspelt",
                     "[[test]]\nkind = \"isotropic\"\np = 100\ninitial = { sigma_h = 2 }\n",
                     "unknown key 'test[1] (isotropic-1).initial.sigma_h'"},
        BadProgramme{"own_sigma_v_without_K0",
                     "[[test]]\nkind = \"isotropic\"\np = 100\ninitial = { sigma_v = 80 }\n",
                     "missing key 'test[1] (isotropic-1).initial.K0'"},
        BadProgramme{"segment_without_any_control",
                     "[[test]]\nkind = \"path\"\n[[test.point]]\nvalues = [0, 0.01, 0, 0, 0, 0]\n",
                     "missing key 'test[1] (path-1).point[0].control' (and no control for the "
                     "whole test)"},
        BadProgramme{"unknown_segment_mode",
                     "[[test]]\nkind = \"path\"\n[[test.point]]\ncontrol = \"constant_q\"\n",
                     "key 'test[1] (path-1).point[0].control' is \"constant_q\""},
        BadProgramme{"constant_p_without_strain",
                     "[[test]]\nkind = \"path\"\n[[test.point]]\ncontrol = \"constant_p\"\n",
                     "missing key 'test[1] (path-1).point[0].eps_yy'"},
        BadProgramme{"constant_eta_with_both_drivers",
                     "[[test]]\nkind = \"path\"\n[[test.point]]\ncontrol = \"constant_eta\"\np = "
                     "100\neps_yy = 0.01\n",
                     "(constant_eta) needs exactly one of p and eps_yy"},
        BadProgramme{"constant_p_with_values",
                     "[[test]]\nkind = \"path\"\n[[test.point]]\ncontrol = \"constant_p\"\neps_yy "
                     "= 0.01\nvalues = [0, 0, 0, 0, 0, 0]\n",
                     "unknown key 'test[1] (path-1).point[0].values'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervalin::lab
