// The recipe reader without a model library: the typed programme it
// produces, and its errors naming the key and the line.
#include "lab/recipe/recipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/lab_test_support.h"

namespace tervalin::lab {
namespace {

constexpr double kExact = 1e-12;

// A recipe that reads; each error case below breaks one line of it.
const std::string kGood = "title = \"t\"\n" + std::string(testing::kParameterTables) + R"([[test]]
name = "cu"
kind = "triaxial"
drainage = "undrained"
undrained = "both"
axial_strain = 0.05
steps = 20
)";

// Swaps the first occurrence only. A fragment that is absent fails the check with its text, and
// std::string::replace then throws std::out_of_range, so a case cannot pass on an unchanged
// recipe.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(Recipe, ReadsParametersStateAndSplitsBothUndrainedRoutes) {
  const Recipe r = parse_recipe(kGood, "/tmp/good.toml");
  EXPECT_EQ(r.params[Param::kappa], 0.02);
  EXPECT_EQ(r.params[Param::StepSize], 4.0);
  EXPECT_EQ(r.params[Param::OCR], 0.0);  // OCR left out: not used
  // The recipe gives sigma_v = 100 and K0 = 0.6; the vertical stress goes to yy, the second
  // component, and the lateral ones become 0.6 * 100 = 60.
  EXPECT_EQ(r.initial_sig, (Vec6{60, 100, 60, 0, 0, 0}));
  // Asserted, not expected, because the lines below index both tests. The single table with
  // undrained = "both" becomes two tests, isochoric first, with the route appended to the name.
  ASSERT_EQ(r.tests.size(), 2u);
  EXPECT_EQ(r.tests[0].name, "cu-isochoric");
  EXPECT_EQ(r.tests[1].name, "cu-host");
  EXPECT_EQ(r.tests[0].stages.back().drainage, Drainage::Isochoric);
  EXPECT_EQ(r.tests[1].stages.back().drainage, Drainage::Host);
  // The isochoric route strains at constant volume.
  const Vec6& d = r.tests[0].stages.back().strain_delta;
  // The normal strains sum to the volume change, so an axial 0.05 needs lateral strains that add
  // up to -0.05.
  EXPECT_NEAR(d[0] + d[1] + d[2], 0.0, kExact);
  // The delta belongs to the whole stage, not to one of its 20 steps, which would be 0.0025.
  EXPECT_EQ(d[1], 0.05);
}

// Plain pointers are enough here because the cases are built from string literals, which live as
// long as the program.
struct BadRecipe {
  const char* name;
  const char* from;
  const char* to;
  const char* message;  // a part of the error
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const BadRecipe& c, std::ostream* os) { *os << c.name; }

class MalformedRecipe : public ::testing::TestWithParam<BadRecipe> {};

// FAIL returns from the test when nothing is thrown. An exception of another type is not caught
// here, so GoogleTest reports it as a failure.
TEST_P(MalformedRecipe, ErrorNamesTheKeyAndTheLine) {
  const auto& c = GetParam();
  const std::string text = replaced(kGood, c.from, c.to);
  try {
    parse_recipe(text, "/tmp/bad.toml");
    FAIL() << "no error";
  } catch (const RecipeError& e) {
    // A substring match lets a case pin only the part it is about, such as the key without the
    // path and line.
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MalformedRecipe,
    ::testing::Values(
        BadRecipe{"misspelt_parameter", "kappa = 0.02", "kapa = 0.02",
                  "/tmp/bad.toml:3: unknown key 'parameters.kapa' (did you mean 'kappa'?)"},
        BadRecipe{"missing_parameter", "lambda = 0.2\n", "", "missing key 'parameters.lambda'"},
        BadRecipe{"text_for_number", "nu = 0.2", "nu = \"0.2\"",
                  "/tmp/bad.toml:4: key 'parameters.nu' must be a number"},
        BadRecipe{"unknown_kind", "kind = \"triaxial\"", "kind = \"triax\"",
                  "/tmp/bad.toml:26: key 'test[1].kind' is \"triax\"; expected one of"},
        BadRecipe{"negative_strain", "axial_strain = 0.05", "axial_strain = -0.05",
                  "/tmp/bad.toml:29: key 'test[1] (cu).axial_strain' must be a positive number"},
        BadRecipe{"fractional_steps", "steps = 20", "steps = 20.5",
                  "/tmp/bad.toml:30: key 'test[1] (cu).steps' must be a whole number"},
        BadRecipe{"lambda_equals_kappa", "lambda = 0.2", "lambda = 0.02",
                  "/tmp/bad.toml:5: the library would stop the process"},
        BadRecipe{"both_initial_forms", "K0 = 0.6", "K0 = 0.6\nstress = [1, 1, 1, 0, 0, 0]",
                  "key 'initial.stress' and the pair"},
        BadRecipe{"stress_of_five", "sigma_v = 100\nK0 = 0.6", "stress = [1, 1, 1, 0, 0]",
                  "key 'initial.stress' must be an array of six numbers"},
        BadRecipe{"unknown_test_key", "steps = 20", "steps = 20\ncell = 3",
                  "/tmp/bad.toml:31: unknown key 'test[1] (cu).cell'"},
        BadRecipe{"not_finite", "axial_strain = 0.05", "axial_strain = nan",
                  "/tmp/bad.toml:29: key 'test[1] (cu).axial_strain' must be a finite number"},
        BadRecipe{"not_toml", "steps = 20", "steps = = 20", "/tmp/bad.toml:30: not valid TOML"},
        // Parameter sets the model has no meaning for, refused before any
        // call with the key and the reason.
        BadRecipe{
            "nu_too_large", "nu = 0.2", "nu = 0.6",
            "/tmp/bad.toml:4: key 'parameters.nu' is 0.6: Poisson's ratio must lie in [0, 0.5)"},
        BadRecipe{"nu_negative", "nu = 0.2", "nu = -0.1", "key 'parameters.nu' is -0.1"},
        BadRecipe{"M_c_zero", "M_c = 1.2", "M_c = 0",
                  "/tmp/bad.toml:6: key 'parameters.M_c' is 0: a stress ratio of the model must be "
                  "positive"},
        BadRecipe{"M_e_negative", "M_e = 0.9", "M_e = -0.9", "key 'parameters.M_e' is -0.9"},
        BadRecipe{"N_c_zero", "N_c = 1.0", "N_c = 0", "key 'parameters.N_c' is 0"},
        BadRecipe{"kappa_zero", "kappa = 0.02", "kappa = 0",
                  "key 'parameters.kappa' is 0: the swelling index must be positive"},
        BadRecipe{"kappa_above_lambda", "lambda = 0.2", "lambda = 0.01",
                  "/tmp/bad.toml:5: key 'parameters.lambda' is 0.01: the compression index must "
                  "exceed kappa"},
        BadRecipe{"e_0_negative", "e_0 = 1.2", "e_0 = -0.5",
                  "key 'parameters.e_0' is -0.5: the initial void ratio must be positive"},
        BadRecipe{
            "host_sign_stress", "sigma_v = 100\nK0 = 0.6", "stress = [-100, -100, -100, 0, 0, 0]",
            "key 'initial.stress' has a tensile (negative) normal component xx: recipes count "
            "compression positive"},
        BadRecipe{"pop_beyond_the_stress", "StepSize = 4", "StepSize = 4\nPOP = 200",
                  "parameters.POP = 200 kPa lowers pm: the library adds POP to the host-sign"},
        BadRecipe{"unknown_stress_unit", "title = \"t\"",
                  "title = \"t\"\n[units]\nstress = \"psi\"",
                  "key 'units.stress' is \"psi\"; expected one of \"Pa\", \"kPa\", \"MPa\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct WarningCase {
  const char* name;
  const char* from;
  const char* to;
  const char* warning;  // a part of the warning
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class RecipeWarning : public ::testing::TestWithParam<WarningCase> {};

TEST_P(RecipeWarning, IsGivenWithTheKeyAndTheRecipeStillReads) {
  const auto& c = GetParam();
  const Recipe r = parse_recipe(replaced(kGood, c.from, c.to), "/tmp/warn.toml");
  // Exactly one warning also proves that the unchanged part of kGood gives none.
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find(c.warning), std::string::npos) << r.warnings[0];
}

// Both values are legal but doubtful, so they warn where the malformed cases throw. For POP = 20
// the mean stress is (60 + 100 + 60)/3 = 73.3333, which leaves 53.3333; the POP = 200 of the
// malformed cases exceeds that mean and is refused.
INSTANTIATE_TEST_SUITE_P(
    Keys, RecipeWarning,
    ::testing::Values(
        WarningCase{
            "strain_in_percent", "axial_strain = 0.05", "axial_strain = 15",
            "/tmp/warn.toml:29: warning: key 'test[1] (cu).axial_strain' is a strain of 15: "
            "strains are fractions, not percent"},
        WarningCase{
            "pop_lowers_pm", "StepSize = 4", "StepSize = 4\nPOP = 20",
            "warning: parameters.POP = 20 kPa lowers pm: the library adds POP to the host-sign "
            "(tension positive) stress, so pm is formed from p' - POP = 53.3333 kPa"}),
    [](const auto& info) { return std::string(info.param.name); });

// 0.1 MPa times 1e3 gives the same 100 kPa as kGood. K0 is a ratio and stays unscaled, so all six
// components must agree.
TEST(Recipe, StressesAreHeldInKPaWhateverTheRecipesUnit) {
  const Recipe kpa = parse_recipe(kGood, "/tmp/u.toml");
  std::string text = replaced(kGood, "title = \"t\"", "title = \"t\"\n[units]\nstress = \"MPa\"");
  text = replaced(text, "sigma_v = 100", "sigma_v = 0.1");
  const Recipe mpa = parse_recipe(text, "/tmp/u.toml");
  EXPECT_EQ(mpa.stress_unit, "MPa");
  EXPECT_EQ(mpa.kpa_per_unit, 1e3);
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_NEAR(mpa.initial_sig[i], kpa.initial_sig[i], 1e-12) << i;
}

TEST(Recipe, RefusesAPreOverburdenThatLeavesNoMeanStress) {
  // POP comes off the compression-positive normal stresses: 50 kPa from an
  // isotropic 50 kPa leaves a zero mean stress, on which the library stops.
  std::string text = replaced(kGood, "StepSize = 4", "StepSize = 4\nPOP = 50");
  // Both keys of the pair go, since a recipe that gives the pair and a stress array together is
  // refused.
  text = replaced(text, "sigma_v = 100\nK0 = 0.6", "stress = [50, 50, 50, 0, 0, 0]");
  try {
    parse_recipe(text, "/tmp/pop.toml");
    FAIL() << "no error";
  } catch (const RecipeError& e) {
    EXPECT_NE(std::string(e.what()).find("the initial mean stress is zero"), std::string::npos)
        << e.what();
  }
  // 40 kPa leaves 10 kPa: accepted.
  text = replaced(text, "POP = 50", "POP = 40");
  EXPECT_NO_THROW(parse_recipe(text, "/tmp/pop.toml"));
}

TEST(Recipe, ReadsAGeneralPathFromACsvFile) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's directory.
  const fs::path dir =
      fs::temp_directory_path() / ("tervalin-lab-path-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // The inner scope closes the stream, so the rows are on disk before the recipe is parsed.
    std::ofstream csv(dir / "path.csv");
    csv << "# a drained path: lateral stresses and shear strains given\n"
           "steps,xx,yy,zz,xy,yz,zx\n"
           "10,70,0.01,70,0,0,0\n"
           "5,70,0.004,70,0.002,0,0\n";
  }
  std::string text = kGood;
  // Keeps the parameter and state tables and replaces the triaxial test with a path test. Its
  // control entries follow the column order xx, yy, zz, xy, yz, zx.
  text = text.substr(0, text.find("[[test]]")) +
         "[[test]]\nname = \"p\"\nkind = \"path\"\n"
         "control = [\"stress\", \"strain\", \"stress\", \"strain\", \"strain\", \"strain\"]\n"
         "file = \"path.csv\"\n";
  // r.toml is never written; its path only supplies the directory against which the relative name
  // path.csv is resolved.
  const Recipe r = parse_recipe(text, (dir / "r.toml").string());
  ASSERT_EQ(r.tests.size(), 1u);
  const auto& st = r.tests[0].stages;
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].steps, 10);
  EXPECT_EQ(st[1].steps, 5);
  EXPECT_EQ(st[0].control[0], Control::Stress);
  EXPECT_EQ(st[0].control[1], Control::Strain);
  EXPECT_EQ(st[0].stress_end[0], 70.0);
  // A strain-controlled component has no stress target, which NaN marks; test it with isnan, as
  // NaN compares unequal to everything.
  EXPECT_TRUE(std::isnan(st[0].stress_end[1]));
  // Strains of a path are totals since the start: a stage moves by the
  // difference of two points.
  EXPECT_NEAR(st[0].strain_delta[1], 0.01, kExact);
  // The second row's total is 0.004 after 0.01, so the stage moves back by 0.006.
  EXPECT_NEAR(st[1].strain_delta[1], -0.006, kExact);
  EXPECT_NEAR(st[1].strain_delta[3], 0.002, kExact);
  {
    // Opening the file again truncates it, so the same recipe text now meets a bad row.
    std::ofstream csv(dir / "path.csv");
    csv << "steps,xx,yy,zz,xy,yz,zx\n10,70,0.01,x,0,0,0\n";
  }
  try {
    parse_recipe(text, (dir / "r.toml").string());
    FAIL() << "no error";
  } catch (const RecipeError& e) {
    EXPECT_NE(std::string(e.what()).find("path.csv:2: column zz is not a number: 'x'"),
              std::string::npos)
        << e.what();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tervalin::lab
