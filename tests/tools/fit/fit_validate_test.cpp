// The checks of the fit settings: each bad setting gives one error naming
// its key, before anything runs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "lab/fit/validate.h"
#include "tools/fit/synthetic.h"

namespace tervalin::lab::fit {
namespace {

// Starts from a synthetic fit problem that passes validation, breaks one thing in it and compares
// the reported key and message with the expected text. The table of cases drives one parameterized
// test: each row holds a function that edits a fresh copy of the problem, so no case sees
// another's damage. Two plain tests cover the ends of that range, the untouched problem with no
// error and a problem with three faults at once. The expected messages quote numbers from the
// synthetic problem, so changing its bounds, point count or starts changes them too.
const std::vector<std::string> kKnown{"lambda", "kappa", "sigma_p", "q_ult", "StepSize"};
// StepSize is missing here but present in the known names, which is what separates the "is fixed"
// error from "unknown parameter".
const std::vector<std::string> kFittable{"lambda", "kappa", "sigma_p", "q_ult"};

FitProblem valid_problem() { return synthetic::problem(); }

// One row of the table. The function must break a single rule, because the test accepts exactly
// one error, and the message is compared in full, numbers included.
struct BadSettingCase {
  const char* name;
  std::function<void(FitProblem&)> spoil;
  const char* key;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its output
// instead of the raw bytes of the struct.
void PrintTo(const BadSettingCase& c, std::ostream* os) { *os << c.name; }

class BadSetting : public ::testing::TestWithParam<BadSettingCase> {};

TEST_P(BadSetting, IsReportedOnceWithItsKey) {
  const auto& c = GetParam();
  FitProblem problem = valid_problem();
  c.spoil(problem);
  const auto errors = validate_fit(problem, kKnown, kFittable);
  // The assertion ends the test here if the count is wrong, so the indexing below never touches an
  // empty list; the formatted errors then show what was reported instead.
  ASSERT_EQ(errors.size(), 1u) << format_errors(errors);
  EXPECT_EQ(errors[0].key, c.key);
  EXPECT_EQ(errors[0].message, c.message);
}

// The last argument turns each case's name into the test's suffix, so names must be unique and use
// only letters, digits and underscores. Some rows also pin which check gives way: with equal
// bounds of 50, the start of q_ult, 0.7 * 150 = 105, lies outside them too, yet only the bounds
// may be reported. Point numbers in messages count from 1, so spoiling y[4] gives "measured point
// 5".
INSTANTIATE_TEST_SUITE_P(
    Settings, BadSetting,
    ::testing::Values(
        BadSettingCase{"unknown_parameter", [](FitProblem& p) { p.parameters[0].name = "lamda"; },
                       "fit.parameters.lamda", "unknown parameter 'lamda'"},
        BadSettingCase{"fixed_parameter", [](FitProblem& p) { p.parameters[0].name = "StepSize"; },
                       "fit.parameters.StepSize", "'StepSize' is fixed: a fit cannot change it"},
        BadSettingCase{"listed_twice", [](FitProblem& p) { p.parameters[1].name = "lambda"; },
                       "fit.parameters.lambda", "is listed twice"},
        BadSettingCase{"no_free_parameter", [](FitProblem& p) { p.parameters.clear(); },
                       "fit.parameters", "names no free parameter"},
        BadSettingCase{
            "inverted_bounds",
            [](FitProblem& p) { std::swap(p.parameters[0].lower, p.parameters[0].upper); },
            "fit.parameters.lambda.lower", "lower bound 0.5 is not below the upper bound 0.05"},
        BadSettingCase{"equal_bounds", [](FitProblem& p) { p.parameters[3].upper = 50; },
                       "fit.parameters.q_ult.lower",
                       "lower bound 50 is not below the upper bound 50"},
        BadSettingCase{"start_below", [](FitProblem& p) { p.parameters[3].start = 49; },
                       "fit.parameters.q_ult.start", "start 49 lies outside its bounds [50, 400]"},
        BadSettingCase{"start_above", [](FitProblem& p) { p.parameters[0].start = 0.6; },
                       "fit.parameters.lambda.start",
                       "start 0.6 lies outside its bounds [0.05, 0.5]"},
        BadSettingCase{"start_not_a_number", [](FitProblem& p) { p.parameters[1].start = NAN; },
                       "fit.parameters.kappa.start", "is not a finite number"},
        BadSettingCase{"log_scale_through_zero",
                       [](FitProblem& p) {
                         // Lambda is linear in the synthetic problem, so the scale has to be
                         // switched as well. A lower bound of 0 is still below 0.5 and below the
                         // start of 0.26, which leaves the logarithm as the only objection.
                         p.parameters[0].log_scale = true;
                         p.parameters[0].lower = 0;
                       },
                       "fit.parameters.lambda.lower",
                       "a parameter on a log scale needs a lower bound above 0, not 0"},
        BadSettingCase{"too_few_points_in_range",
                       [](FitProblem& p) {
                         // The strains are 0.1 + 14.9 * i / 29, so i = 27 gives 13.97 and falls
                         // outside, while i = 28 and 29 give 14.49 and 15: two points against four
                         // free parameters.
                         p.curves[1].x_min = 14;
                         p.curves[1].x_max = 15;
                       },
                       "fit.curves.triaxial",
                       "has 2 measured points in its x range [14, 15], fewer than the 4 free "
                       "parameters"},
        BadSettingCase{"too_few_points",
                       [](FitProblem& p) {
                         // Both columns are cut together, since shortening only one would break
                         // the equal-length rule instead. Three points are one fewer than the four
                         // free parameters.
                         p.curves[0].x.resize(3);
                         p.curves[0].y.resize(3);
                       },
                       "fit.curves.oedometer",
                       "has 3 measured points in its x range [-inf, inf], fewer than the 4 free "
                       "parameters"},
        BadSettingCase{"inverted_x_range",
                       [](FitProblem& p) {
                         // No strain can lie between 10 and 1, so the range is also empty; the
                         // case expects the inversion alone, without a second error about too few
                         // points.
                         p.curves[1].x_min = 10;
                         p.curves[1].x_max = 1;
                       },
                       "fit.curves.triaxial.x_range", "the x range [10, 1] is inverted"},
        BadSettingCase{"columns_of_different_length",
                       [](FitProblem& p) { p.curves[0].y.pop_back(); }, "fit.curves.oedometer",
                       "has 30 x values but 29 y values"},
        BadSettingCase{"measured_nan", [](FitProblem& p) { p.curves[0].y[4] = NAN; },
                       "fit.curves.oedometer", "measured point 5 is not finite"},
        BadSettingCase{"zero_weight", [](FitProblem& p) { p.curves[0].weight = 0; },
                       "fit.curves.oedometer.weight", "must be a positive number, not 0"},
        BadSettingCase{"no_curve", [](FitProblem& p) { p.curves.clear(); }, "fit.curves",
                       "names no measured curve"},
        BadSettingCase{"no_start", [](FitProblem& p) { p.budget.starts = 0; }, "fit.budget.starts",
                       "must be at least 1"},
        BadSettingCase{"no_thread", [](FitProblem& p) { p.budget.threads = 0; },
                       "fit.budget.threads", "must be at least 1"},
        BadSettingCase{"budget_below_starts", [](FitProblem& p) { p.budget.max_evaluations = 2; },
                       "fit.budget.max_evaluations", "2 is fewer than the 3 starts"},
        BadSettingCase{"negative_tolerance",
                       [](FitProblem& p) { p.budget.misfit_tolerance = -1e-9; },
                       "fit.budget.misfit_tolerance", "must be a number of at least 0, not -1e-09"},
        BadSettingCase{"confidence_of_one", [](FitProblem& p) { p.confidence = 1; },
                       "fit.confidence", "must lie between 0 and 1 (exclusive), not 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FitSettings, AValidProblemHasNoError) {
  EXPECT_TRUE(validate_fit(valid_problem(), kKnown, kFittable).empty());
}

// The three faults sit in different entries, so none can hide another. The expected text also
// fixes the order, parameters before curves, and the format of one "key: message" line per error;
// the first key carries the misspelt name, not the original.
TEST(FitSettings, EveryErrorIsReportedAtOnce) {
  FitProblem problem = valid_problem();
  problem.parameters[0].name = "lamda";
  problem.parameters[3].start = 1000;
  problem.curves[0].weight = -1;
  const auto errors = validate_fit(problem, kKnown, kFittable);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(format_errors(errors),
            "fit.parameters.lamda: unknown parameter 'lamda'\n"
            "fit.parameters.q_ult.start: start 1000 lies outside its bounds [50, 400]\n"
            "fit.curves.oedometer.weight: must be a positive number, not -1\n");
}

}  // namespace
}  // namespace tervalin::lab::fit
