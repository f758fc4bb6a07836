// The checks of a recipe's stresses before anything runs: a stage target
// beyond the model's strength is refused with the reason, a stress
// implausible for the recipe's unit is warned of, naming its key, and so is
// a stage orders of magnitude off the initial state.
#include <gtest/gtest.h>

#include <string>

#include "lab/foundation/strength.h"
#include "lab/recipe/recipe.h"
#include "tools/lab_test_support.h"

namespace tervalin::lab {
namespace {

// The shared parameters and [initial] (σ′v 100 kPa, K0 0.6), a unit, and
// the tests.
std::string recipe_with(const std::string& unit, const std::string& initial,
                        const std::string& tests) {
  std::string params = testing::kParameterTables;
  params = params.substr(0, params.find("[initial]"));
  return "[units]\nstress = \"" + unit + "\"\n" + params + "[initial]\n" + initial + "\n" + tests;
}

const std::string kInitial = "sigma_v = 100\nK0 = 0.6";

std::string refusal(const std::string& text) {
  try {
    parse_recipe(text, "/tmp/checks.toml");
  } catch (const RecipeError& e) {
    return e.what();
  }
  return "";
}

struct StrengthCase {
  const char* name;
  const char* test;     // a [[test]] table
  const char* message;  // a part of the refusal; empty: accepted
};
void PrintTo(const StrengthCase& c, std::ostream* os) { *os << c.name; }
class StageStrength : public ::testing::TestWithParam<StrengthCase> {};

TEST_P(StageStrength, RefusedBeyondTheStrengthWithTheReason) {
  const auto& c = GetParam();
  const std::string why = refusal(recipe_with("kPa", kInitial, c.test));
  if (std::string(c.message).empty()) {
    EXPECT_EQ(why, "");
  } else {
    EXPECT_NE(why.find(c.message), std::string::npos) << why;
    EXPECT_NE(why.find("beyond the model's strength"), std::string::npos) << why;
  }
}

// M_c = 1.2 and M_e = 0.9: K0 from 1/3 (q/p′ = 1.2) to 3.25 (q/p′ = −0.9).
INSTANTIATE_TEST_SUITE_P(
    Targets, StageStrength,
    ::testing::Values(
        // K0 = 0.2: q/p′ = 2.4/1.4 = 1.71 > M_c.
        StrengthCase{"k0_too_low",
                     "[[test]]\nkind = \"triaxial\"\naxial_strain = 0.1\n"
                     "consolidation = { sigma_v = 200, K0 = 0.2 }\n",
                     "stage 'consolidation' asks for q/p′ 1.71 on the compression side, above "
                     "M_c = 1.2, beyond the model's strength: no strain increment reaches it (the "
                     "stage would run until its step budget is spent); a K0 state needs K0 from "
                     "0.333 (q/p′ = M_c) to 3.25"},
        StrengthCase{"k0_at_the_limit_is_accepted",
                     "[[test]]\nkind = \"triaxial\"\naxial_strain = 0.1\n"
                     "consolidation = { sigma_v = 200, K0 = 0.34 }\n",
                     ""},
        StrengthCase{"extension_k0_too_high",
                     "[[test]]\nkind = \"triaxial\"\naxial_strain = 0.1\n"
                     "consolidation = { sigma_v = 100, K0 = 3.5 }\n",
                     "on the extension side, above M_e = 0.9"},
        StrengthCase{"eta_of_a_history_stage",
                     "[[test]]\nkind = \"triaxial\"\naxial_strain = 0.1\n"
                     "history = [ { type = \"anisotropic\", p = 200, eta = 1.3 } ]\n",
                     "q/p′ 1.3 on the compression side, above M_c = 1.2"},
        StrengthCase{"isotropic_consolidation_is_accepted",
                     "[[test]]\nkind = \"triaxial\"\naxial_strain = 0.1\n"
                     "consolidation = { p = 200 }\n",
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StageStrength, K0LimitsInvertTheStressRatio) {
  EXPECT_NEAR(lowest_k0(1.2), 1.0 / 3.0, 1e-15);
  EXPECT_NEAR(highest_k0(0.9), 3.9 / 1.2, 1e-15);
  // A stress at the limit K0 sits on q = M_c·p′.
  const double k = lowest_k0(1.2);
  EXPECT_FALSE(beyond_strength({k, 1, k, 0, 0, 0}, 1.2, 0.9));
  EXPECT_TRUE(beyond_strength({0.99 * k, 1, 0.99 * k, 0, 0, 0}, 1.2, 0.9));
}

struct MagnitudeCase {
  const char* name;
  const char* unit;
  const char* initial;
  const char* tests;
  const char* warning;  // a part of a warning; empty: none about stresses
};
void PrintTo(const MagnitudeCase& c, std::ostream* os) { *os << c.name; }
class Magnitudes : public ::testing::TestWithParam<MagnitudeCase> {};

TEST_P(Magnitudes, WarnsNamingTheKey) {
  const auto& c = GetParam();
  const Recipe r = parse_recipe(recipe_with(c.unit, c.initial, c.tests), "/tmp/m.toml");
  std::string all;
  for (const auto& w : r.warnings) all += w + "\n";
  if (std::string(c.warning).empty()) {
    EXPECT_EQ(all.find("implausible"), std::string::npos) << all;
    EXPECT_EQ(all.find("orders of magnitude"), std::string::npos) << all;
    EXPECT_EQ(all.find("1 kPa"), std::string::npos) << all;
  } else {
    EXPECT_NE(all.find(c.warning), std::string::npos) << all;
  }
}

const char* kIso = "[[test]]\nkind = \"isotropic\"\np = [200]\n";

INSTANTIATE_TEST_SUITE_P(
    Stresses, Magnitudes,
    ::testing::Values(
        // An MPa recipe typed in kPa numbers: σ′v 30 000 MPa.
        MagnitudeCase{"kpa_numbers_in_an_mpa_recipe", "MPa", "sigma_v = 30000\nK0 = 0.6",
                      "[[test]]\nkind = \"isotropic\"\np = [40000]\n",
                      "warning: key 'initial.sigma_v' is 30000 MPa (3e+07 kPa), above "
                      "20 MPa (20000 kPa) in situ, more than any soil carries"},
        // A kPa recipe typed in MPa numbers: σ′v 0.1 kPa.
        MagnitudeCase{"mpa_numbers_in_a_kpa_recipe", "kPa", "sigma_v = 0.1\nK0 = 0.6",
                      "[[test]]\nkind = \"isotropic\"\np = [0.2]\n",
                      "key 'initial.sigma_v' is 0.1 kPa, below 1 kPa in situ: the library keeps "
                      "the mean stress at least 1 kPa"},
        // An MPa recipe whose history stages are in kPa.
        MagnitudeCase{"kpa_history_in_an_mpa_recipe", "MPa", "sigma_v = 0.1\nK0 = 0.6",
                      "[[test]]\nkind = \"triaxial\"\naxial_strain = 0.1\n"
                      "history = [ { type = \"k0\", sigma_v = 200 } ]\n",
                      "key 'test[1].history[1].sigma_v' is 200 MPa (200000 kPa), above 20 MPa"},
        // A kPa stage 200 times the initial state.
        MagnitudeCase{"stage_orders_off_the_initial_state", "kPa", "sigma_v = 50\nK0 = 0.6",
                      "[[test]]\nkind = \"triaxial\"\naxial_strain = 0.1\n"
                      "history = [ { type = \"k0\", sigma_v = 10000 } ]\n",
                      "key 'test[1].history[1].sigma_v' is 10000 kPa, orders of magnitude off the "
                      "initial state (50 kPa)"},
        MagnitudeCase{"plausible_kpa", "kPa", "sigma_v = 100\nK0 = 0.6", kIso, ""},
        MagnitudeCase{"plausible_mpa", "MPa", "sigma_v = 0.1\nK0 = 0.6",
                      "[[test]]\nkind = \"isotropic\"\np = [0.2, 0.05]\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervalin::lab
