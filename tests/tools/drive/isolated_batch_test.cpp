// Batches of tests in a process of their own, on the model library: the
// library's logs in the batch's folder, the error log dropped unless kept,
// the sub-steps measured from it, and a parameter set on which the library
// stops its process ending the batch with the library's message while the
// caller goes on. The recipe's refusals of such parameter sets are checked
// against the library's own stops here.
#include "lab/drive/isolated_batch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "lab/recipe/recipe.h"
#include "material/initial_state.h"
#include "material/parameters.h"
#include "tools/lab_test_support.h"

namespace tervalin::lab {
namespace {

namespace fs = std::filesystem;

const std::string kRecipe = std::string(testing::kParameterTables) + R"([[test]]
name = "iso"
kind = "isotropic"
p = 120
steps = 3
)";

class Batch : public ::testing::Test {
 protected:
  Recipe recipe(const std::string& text = kRecipe) const {
    return parse_recipe(text, (dir_ / "r.toml").string());
  }
  BatchOutcome run(const ParameterSet& params, const std::vector<TestPlan>& plans,
                   bool keep = false) const {
    return run_batch(model_, model_.props_of(params), plans, SolverSettings{},
                     {dir_.string(), keep, true});
  }
  testing::ScratchFolder folder_{"tervalin-batch"};
  const fs::path& dir_ = folder_.path();
  LibraryModel model_{TERVALIN_LIBRARY};
};

TEST_F(Batch, LogsGoToTheBatchFolderAndTheErrorLogIsDroppedUnlessKept) {
  const Recipe r = recipe();
  const fs::path logs = dir_ / "PlaxisUdsmOutput";
  {
    const BatchOutcome b = run(r.params, r.tests);
    ASSERT_EQ(b.results.size(), 1u) << b.ended_early;
    EXPECT_FALSE(b.results[0].failed()) << b.results[0].status;
    EXPECT_TRUE(fs::exists(logs / "usrdbg.cwy"));
    EXPECT_GT(fs::file_size(logs / "usrdbg.cwy"), 0u);  // the initialisation report
    EXPECT_EQ(fs::file_size(logs / "errdbg.cwy"), 0u);
  }
  const BatchOutcome kept = run(r.params, r.tests, true);
  ASSERT_EQ(kept.results.size(), 1u);
  EXPECT_GT(fs::file_size(logs / "errdbg.cwy"), 0u);
  // The tool's own working folder holds no logs of the batch.
  EXPECT_FALSE(fs::exists(fs::current_path() / "PlaxisUdsmOutput" / "usrdbg.cwy") &&
               fs::equivalent(fs::current_path(), dir_));
}

struct SubstepCase {
  const char* name;
  double step_size;
  double strain;  // εyy of the one strain-controlled step
  long substeps;
};

void PrintTo(const SubstepCase& c, std::ostream* os) { *os << c.name; }

class MeasuredSubsteps : public Batch, public ::testing::WithParamInterface<SubstepCase> {};

TEST_P(MeasuredSubsteps, FollowTheStepSizeRule) {
  const SubstepCase& c = GetParam();
  Recipe r =
      recipe(std::string(testing::kParameterTables) +
             "[[test]]\nname = \"e\"\nkind = \"path\"\n"
             "control = [\"strain\", \"strain\", \"strain\", \"strain\", \"strain\", \"strain\"]\n"
             "[[test.point]]\nvalues = [0, " +
             std::to_string(c.strain) + ", 0, 0, 0, 0]\nsteps = 1\n");
  r.params[Param::StepSize] = c.step_size;
  const BatchOutcome b = run(r.params, r.tests);
  ASSERT_EQ(b.results.size(), 1u) << b.ended_early;
  ASSERT_EQ(b.results[0].rows.size(), 2u) << b.results[0].status;
  EXPECT_EQ(b.results[0].rows[1].substeps, c.substeps);
}

INSTANTIATE_TEST_SUITE_P(StepSizes, MeasuredSubsteps,
                         ::testing::Values(SubstepCase{"fixed_count_truncated", 2.9, 1e-4, 2},
                                           SubstepCase{"below_one", 0.5, 1e-4, 1},
                                           SubstepCase{"zero", 0.0, 1e-4, 1},
                                           SubstepCase{"by_strain", -1.0, -0.0025, 3},
                                           SubstepCase{"count_beyond_32_bits", -1e-300, 1e-4, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StopCase {
  const char* name;
  const char* from;  // a line of kRecipe
  const char* to;
  std::function<void(ParameterSet&, Vec6&)> apply;  // the same change, past the recipe
  std::string_view library_message;                 // the library's own message of the stop
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class LibraryStop : public Batch, public ::testing::WithParamInterface<StopCase> {};

TEST_P(LibraryStop, RecipeRefusesWhatTheLibraryStopsOnAndABatchSurvivesIt) {
  const StopCase& c = GetParam();
  std::string text = kRecipe;
  text.replace(text.find(c.from), std::string(c.from).size(), c.to);
  try {
    parse_recipe(text, (dir_ / "r.toml").string());
    FAIL() << "the recipe was accepted";
  } catch (const RecipeError& e) {
    EXPECT_NE(std::string(e.what()).find(c.library_message), std::string::npos) << e.what();
  }
  // The same parameter set given to the library past the recipe's check:
  // the batch that meets the stop ends with the library's message, and the
  // caller goes on to run the next batch.
  const Recipe good = recipe();
  ParameterSet bad = good.params;
  TestPlan plan = good.tests[0];
  c.apply(bad, plan.initial_sig);
  const BatchOutcome b = run(bad, {plan});
  EXPECT_TRUE(b.results.empty());
  EXPECT_NE(b.ended_early.find("the library stopped the process in test 'iso' (exit status 1)"),
            std::string::npos)
      << b.ended_early;
  EXPECT_NE(b.ended_early.find(c.library_message), std::string::npos) << b.ended_early;
  const BatchOutcome after = run(good.params, good.tests);
  ASSERT_EQ(after.results.size(), 1u) << after.ended_early;
  EXPECT_FALSE(after.results[0].failed());
}

INSTANTIATE_TEST_SUITE_P(
    Stops, LibraryStop,
    ::testing::Values(
        StopCase{"pop_and_ocr", "StepSize = 4", "StepSize = 4\nOCR = 2\nPOP = 10",
                 [](ParameterSet& p, Vec6&) { p[Param::OCR] = 2, p[Param::POP] = 10; },
                 kMsgPopAndOcr},
        StopCase{"negative_pop", "StepSize = 4", "StepSize = 4\nPOP = -10",
                 [](ParameterSet& p, Vec6&) { p[Param::POP] = -10; }, kMsgNegativePop},
        StopCase{"negative_ocr", "StepSize = 4", "StepSize = 4\nOCR = -1",
                 [](ParameterSet& p, Vec6&) { p[Param::OCR] = -1; }, kMsgNegativeOcr},
        StopCase{"lambda_equals_kappa", "lambda = 0.2", "lambda = 0.02",
                 [](ParameterSet& p, Vec6&) { p[Param::lambda] = 0.02; }, kMsgLambdaEqualsKappa},
        StopCase{"N_c_equals_alpha_0", "N_c = 1.0", "N_c = 0.2",
                 [](ParameterSet& p, Vec6&) { p[Param::N_c] = 0.2; }, kMsgPmNotCalculable},
        StopCase{"no_mean_stress", "sigma_v = 100\nK0 = 0.6", "stress = [0, 0, 0, 0, 0, 0]",
                 [](ParameterSet&, Vec6& sig) { sig = {0, 0, 0, 0, 0, 0}; }, kMsgPmNotCalculable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BatchEncoding, AResultComesBackAsItWent) {
  TestResult r;
  r.name = "t";
  r.status = "FAILED in stage 's', step 3: why";
  r.outcome = TestOutcome::failed;
  r.calls = 42;
  Row row;
  row.step = 7;
  row.stage = 2;
  row.cycle = 1;
  row.state.sig = {1.0 / 3.0, -2, 3, 4e-300, NAN, -INFINITY};
  row.state.u = 0.1;
  row.state.statev = {1, 2, 3};
  row.state.eps = {1e-5, 0, 0, 0, 0, 2e-3};
  row.du = 5;
  row.ru = 0.5;
  row.iterations = 9;
  row.fd_tangents = 2;
  row.cut_level = 1;
  row.residual = 1e-9;
  row.substeps = 16;
  r.rows = {Row{}, row};
  std::string bytes = encode_result(r) + encode_result(r);
  const std::string partial = encode_result(r).substr(0, 20);
  bytes += partial;
  const auto back = decode_results(bytes);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(bytes, partial);  // the incomplete record waits for the rest
  const Row& b = back[1].rows[1];
  EXPECT_EQ(back[1].name, r.name);
  EXPECT_EQ(back[1].status, r.status);
  EXPECT_TRUE(back[1].failed());
  EXPECT_EQ(back[1].calls, 42);
  EXPECT_EQ(b.step, 7);
  EXPECT_EQ(b.state.sig[0], 1.0 / 3.0);
  EXPECT_EQ(b.state.sig[3], 4e-300);
  EXPECT_TRUE(std::isnan(b.state.sig[4]));
  EXPECT_EQ(b.state.sig[5], -INFINITY);
  EXPECT_EQ(b.state.statev, row.state.statev);
  EXPECT_EQ(b.state.eps, row.state.eps);
  EXPECT_EQ(b.substeps, 16);
  EXPECT_EQ(b.residual, 1e-9);
}

}  // namespace
}  // namespace tervalin::lab
