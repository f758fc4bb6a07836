// Every numeric limit of the recipe reader at its boundary: the value on the
// boundary, one just inside and one just outside, accepted or refused with
// the key. A limit written with < for <= (0 allowed where it is refused, or
// the largest allowed value refused) fails here and nowhere else.
#include <gtest/gtest.h>

#include <string>

#include "lab/recipe/recipe.h"
#include "tools/lab_test_support.h"

namespace tervalin::lab {
namespace {

// Replaces one piece of a base recipe for each case, parses the result from memory and compares
// the outcome with what the case expects. The cases are rows of a table, so a new limit needs a
// new row and no new code. The rows depend on the exact text of this recipe, including the shared
// parameter tables it begins with, so an edit to either can leave a row without its search text.
// Because a case differs from the base only in its replacement, a refusal or a warning that the
// base does not give comes from that replacement.
const std::string kBase = std::string(testing::kParameterTables) + R"([[test]]
name = "cu"
kind = "triaxial"
drainage = "undrained"
undrained = "host"
axial_strain = 0.05
steps = 20
)";

// A plain aggregate, so a row can leave out the last field and get its default. The pointers are
// not owned; the rows below point them at string literals.
struct LimitCase {
  const char* name;
  // Matched as text, not as a whole line, and the first occurrence is taken. It may span lines:
  // the stress component cases replace sigma_v and K0 together.
  const char* from;  // a line of kBase
  // May hold more lines than it replaces. The OCR and POP cases repeat the StepSize line and add
  // their key after it, since an added key needs an existing line to hang on.
  const char* to;    // its replacement
  bool accepted;
  // Refused: a part of the error. Accepted: a part of a warning, or "".
  const char* text;
  // Accepted: a text that no warning may hold, or "".
  const char* absent = "";
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LimitCase. Without it a failure would print the raw bytes of the struct instead of the case
// name.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class RecipeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RecipeLimit, AtJustInsideAndJustOutsideItsBoundary) {
  const LimitCase& c = GetParam();
  // A copy, since kBase is shared by every case.
  std::string text = kBase;
  const auto at = text.find(c.from);
  // Stops a row whose search text has drifted from the base; replace() with npos would throw
  // std::out_of_range and not say which text was missing.
  ASSERT_NE(at, std::string::npos) << c.from;
  text.replace(at, std::string(c.from).size(), c.to);
  try {
    // The text is parsed from the string; this test writes no file at the path it passes.
    const Recipe r = parse_recipe(text, "/tmp/limit.toml");
    EXPECT_TRUE(c.accepted) << "accepted: " << c.to;
    // The failure is already recorded, and the text of a refused case is part of an error message,
    // so looking for it among the warnings would only add a misleading second failure.
    if (!c.accepted) return;
    // An empty text asks for nothing, so found starts true. It does not forbid warnings either;
    // only absent does that.
    bool found = std::string(c.text).empty(), clean = true;
    for (const std::string& w : r.warnings) {
      if (w.find(c.text) != std::string::npos) found = true;
      // The check for an empty string is needed because find("") returns 0 on any string, which
      // would make every warning count as forbidden.
      if (*c.absent != '\0' && w.find(c.absent) != std::string::npos) clean = false;
    }
    EXPECT_TRUE(found) << "no warning holds: " << c.text;
    EXPECT_TRUE(clean) << "a warning holds: " << c.absent;
  } catch (const RecipeError& e) {
    // Only RecipeError counts as a refusal. Any other exception leaves the test body and fails the
    // case, even one that expects to be refused.
    EXPECT_FALSE(c.accepted) << "refused: " << c.to << ": " << e.what();
    // Ties the refusal to the intended key or reason, so a recipe refused for something else does
    // not pass. With an empty text this holds trivially, and the check above reports the failure.
    EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
  }
}

// A [solver] table after the test.
#define SOLVER "steps = 20\n[solver]\n"

// Each name becomes part of a test name, so it must be unique and use only letters, digits and
// underscores. Three cases can surround a limit: with kappa = 0.02, a lambda of 0.019999999 is
// refused for its order, 0.02 is refused with a different message, and 0.020000001 is accepted.
// SOLVER joins with the literal after it, so "steps = 20\n" becomes the same line, a [solver]
// header and the key under test; steps comes first because a key after the header would belong to
// the solver table.
INSTANTIATE_TEST_SUITE_P(
    Limits, RecipeLimit,
    ::testing::Values(
        // nu in [0, 0.5)
        LimitCase{"nu_zero", "nu = 0.2", "nu = 0", true, ""},
        LimitCase{"nu_below_zero", "nu = 0.2", "nu = -1e-9", false, "key 'parameters.nu' is"},
        LimitCase{"nu_just_below_half", "nu = 0.2", "nu = 0.4999999", true, ""},
        LimitCase{"nu_half", "nu = 0.2", "nu = 0.5", false, "key 'parameters.nu' is 0.5"},
        // stress ratios, kappa and e_0 above 0
        LimitCase{"M_c_zero", "M_c = 1.2", "M_c = 0", false, "key 'parameters.M_c' is 0"},
        LimitCase{"M_c_just_above_zero", "M_c = 1.2", "M_c = 1e-9", true, ""},
        LimitCase{"M_e_zero", "M_e = 0.9", "M_e = 0", false, "key 'parameters.M_e' is 0"},
        LimitCase{"N_c_zero", "N_c = 1.0", "N_c = 0", false, "key 'parameters.N_c' is 0"},
        LimitCase{"N_c_just_above_zero", "N_c = 1.0", "N_c = 1e-9", true, ""},
        LimitCase{"kappa_zero", "kappa = 0.02", "kappa = 0", false, "key 'parameters.kappa' is 0"},
        LimitCase{"kappa_just_above_zero", "kappa = 0.02", "kappa = 1e-9", true, ""},
        LimitCase{"e_0_zero", "e_0 = 1.2", "e_0 = 0", false, "key 'parameters.e_0' is 0"},
        LimitCase{"e_0_just_above_zero", "e_0 = 1.2", "e_0 = 1e-9", true, ""},
        // lambda above kappa = 0.02; equal is the library's own stop
        LimitCase{"lambda_just_below_kappa", "lambda = 0.2", "lambda = 0.019999999", false,
                  "the compression index must exceed kappa"},
        LimitCase{"lambda_equals_kappa", "lambda = 0.2", "lambda = 0.02", false,
                  "dpmidEpsV not calculable - division by zero"},
        LimitCase{"lambda_just_above_kappa", "lambda = 0.2", "lambda = 0.020000001", true, ""},
        // OCR and POP not negative
        LimitCase{"OCR_zero", "StepSize = 4", "StepSize = 4\nOCR = 0", true, ""},
        LimitCase{"OCR_below_zero", "StepSize = 4", "StepSize = 4\nOCR = -1e-9", false,
                  "parameters.OCR is negative"},
        LimitCase{"OCR_just_above_zero", "StepSize = 4", "StepSize = 4\nOCR = 1e-9", true, ""},
        LimitCase{"POP_zero", "StepSize = 4", "StepSize = 4\nPOP = 0", true, ""},
        LimitCase{"POP_below_zero", "StepSize = 4", "StepSize = 4\nPOP = -1e-9", false,
                  "parameters.POP is negative"},
        LimitCase{"POP_just_above_zero", "StepSize = 4", "StepSize = 4\nPOP = 1e-9", true,
                  "parameters.POP = 1e-09 kPa lowers pm"},
        // the initial stress: sigma_v and K0 positive, normal components not negative
        LimitCase{"sigma_v_zero", "sigma_v = 100", "sigma_v = 0", false,
                  "key 'initial.sigma_v' must be a positive number"},
        LimitCase{"K0_zero", "K0 = 0.6", "K0 = 0", false,
                  "key 'initial.K0' must be a positive number"},
        LimitCase{"K0_just_above_zero", "K0 = 0.6", "K0 = 1e-9", true, ""},
        LimitCase{"stress_component_zero", "sigma_v = 100\nK0 = 0.6",
                  "stress = [0, 100, 60, 0, 0, 0]", true, ""},
        LimitCase{"stress_component_below_zero", "sigma_v = 100\nK0 = 0.6",
                  "stress = [-1e-9, 100, 60, 0, 0, 0]", false,
                  "has a tensile (negative) normal component xx"},
        // counts: whole numbers from 1 to 10^8
        LimitCase{"steps_zero", "steps = 20", "steps = 0", false,
                  "key 'test[1] (cu).steps' must be a whole number of at least 1"},
        LimitCase{"steps_one", "steps = 20", "steps = 1", true, ""},
        LimitCase{"steps_largest", "steps = 20", "steps = 100000000", true, ""},
        LimitCase{"steps_beyond_largest", "steps = 20", "steps = 100000001", false,
                  "key 'test[1] (cu).steps' must be a whole number of at least 1"},
        // a strain target positive; above 0.5 it is taken for a percentage
        LimitCase{"strain_zero", "axial_strain = 0.05", "axial_strain = 0", false,
                  "key 'test[1] (cu).axial_strain' must be a positive number"},
        LimitCase{"strain_just_above_zero", "axial_strain = 0.05", "axial_strain = 1e-12", true,
                  ""},
        LimitCase{"strain_half", "axial_strain = 0.05", "axial_strain = 0.5", true, "",
                  "strains are fractions"},
        LimitCase{"strain_just_above_half", "axial_strain = 0.05", "axial_strain = 0.5000001", true,
                  "strains are fractions, not percent"},
        // [solver]
        LimitCase{"max_cuts_zero", "steps = 20\n", SOLVER "max_cuts = 0\n", true, ""},
        LimitCase{"max_cuts_below_zero", "steps = 20\n", SOLVER "max_cuts = -1\n", false,
                  "key 'solver.max_cuts' must be a whole number from 0 to 30"},
        LimitCase{"max_cuts_largest", "steps = 20\n", SOLVER "max_cuts = 30\n", true, ""},
        LimitCase{"max_cuts_beyond_largest", "steps = 20\n", SOLVER "max_cuts = 31\n", false,
                  "key 'solver.max_cuts' must be a whole number from 0 to 30"},
        LimitCase{"tolerance_zero", "steps = 20\n", SOLVER "tolerance = 0\n", false,
                  "key 'solver.tolerance' must be a positive number"},
        LimitCase{"tolerance_just_above_zero", "steps = 20\n", SOLVER "tolerance = 1e-300\n", true,
                  ""},
        LimitCase{"max_iterations_zero", "steps = 20\n", SOLVER "max_iterations = 0\n", false,
                  "key 'solver.max_iterations' must be a whole number of at least 1"},
        LimitCase{"max_iterations_one", "steps = 20\n", SOLVER "max_iterations = 1\n", true, ""},
        LimitCase{"max_seconds_zero", "steps = 20\n", SOLVER "max_seconds = 0\n", false,
                  "key 'solver.max_seconds' must be a positive number"},
        LimitCase{"fd_step_zero", "steps = 20\n", SOLVER "fd_step = 0\n", false,
                  "key 'solver.fd_step' must be a positive number"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef SOLVER

}  // namespace
}  // namespace tervalin::lab
