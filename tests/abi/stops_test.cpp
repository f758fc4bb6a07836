// The process stops: each in a fresh process, with its exit status, its
// message on standard error and its line in the user log.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "abi/fresh_process.h"
#include "abi/model_case.h"

namespace tervalin::testing_support {
namespace {

// Checks that a task 1 call with unusable input ends its process with status 1, each call being
// taken from a row of the table at the end. The child builds the host call from its row and makes
// it in a folder of its own. The parent then reads the logs the child left there, so the death
// test has to come before the file checks. Rows with a model number other than 1 must leave no log
// folder; the others must leave their message as the last line of the user log.
struct StopCase {
  const char* name;
  std::int32_t iMod;
  double OCR, POP, lambda;  // lambda < 0: keep the base value
  double N_c;
  std::array<double, 6> Sig0;
  std::int32_t iPos1, iPos2;
  std::string message;
};

class ProcessStop : public ::testing::TestWithParam<StopCase> {
 protected:
  // The style has to be set before EXPECT_EXIT starts its child, so it is done ahead of the test
  // body.
  void SetUp() override { use_fresh_processes(); }
};

host::HostCall stop_call(const StopCase& c) {
  std::array<double, 21> props = base_props();
  props[OCR] = c.OCR;
  props[POP] = c.POP;
  if (c.lambda >= 0) props[lambda] = c.lambda;
  props[N_c] = c.N_c;
  host::HostCall call = make_call(1, props);
  call.iMod = c.iMod;
  set_sig0(call, c.Sig0);
  call.iPos1 = c.iPos1;
  call.iPos2 = c.iPos2;
  return call;
}

TEST_P(ProcessStop, EndsTheProcessWithStatusOneAfterItsLogLine) {
  const StopCase& c = GetParam();
  const fs::path folder = test_folder();
  // run_in_folder exits with 0 when the call returns, so a stop that does not happen fails on the
  // status. The message is matched against the child's standard error.
  EXPECT_EXIT(run_in_folder(folder, true,
                            [&] {
                              host::HostCall call = stop_call(c);
                              call.call(library());
                            }),
              ::testing::ExitedWithCode(1), literal_regex(c.message));

#if defined(_WIN32)
  // On Windows the logs go to the fixed folder F:\PlaxisUdsmOutput\, shared by
  // every process; the Windows tests check them there.
  return;
#endif
  const auto user = read_lines(user_log(folder));
  const auto error = read_lines(error_log(folder));
  if (c.iMod != 1) {
    // Neither log is touched: not even the folder is made.
    EXPECT_FALSE(fs::exists(folder / "PlaxisUdsmOutput"));
    fs::remove_all(folder);
    return;
  }
  // Both optionals are dereferenced below, so a missing log ends the test here and leaves the
  // folder in place.
  ASSERT_TRUE(user.has_value());
  ASSERT_TRUE(error.has_value());
  // The task code line shows that the call was logged before it was stopped. No waiting is needed,
  // since the child has already exited.
  EXPECT_EQ(*error, (std::vector<std::string>{" ERROR DBG", " 1"}));
  ASSERT_FALSE(user->empty());
  EXPECT_EQ(user->back(), " " + c.message);
  // For point (1, 1) the lines between the first and the last are not compared. For another point,
  // such as (5, 3), the log must be exactly two lines.
  if (c.iPos1 == 1 && c.iPos2 == 1) {
    EXPECT_EQ(user->front(), " initialization");
  } else {
    EXPECT_EQ(*user, (std::vector<std::string>{" starting next phase", " " + c.message}));
  }
  fs::remove_all(folder);
}

const std::array<double, 6> kSig{-90, -120, -90, 0, 0, 0};

// The lambda of 0.01 equals the base kappa, and the N_c of 0.75 equals the base alpha_0. Each name
// becomes part of the test name, and so of the folder, and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Abi, ProcessStop,
    ::testing::Values(StopCase{"invalid_model_number", 2, 0, 0, -1, 0.3, kSig, 1, 1,
                               "ERROR - SR User_Mod: invalid model number iMod"},
                      StopCase{"model_number_zero", 0, 0, 0, -1, 0.3, kSig, 2, 1,
                               "ERROR - SR User_Mod: invalid model number iMod"},
                      StopCase{"pop_and_ocr", 1, 2, 10, -1, 0.3, kSig, 1, 1,
                               "ERROR: using POP and OCR together is not possible"},
                      StopCase{"pop_and_ocr_other_point", 1, 2, 10, -1, 0.3, kSig, 5, 3,
                               "ERROR: using POP and OCR together is not possible"},
                      StopCase{"negative_pop", 1, 0, -10, -1, 0.3, kSig, 1, 1,
                               "ERROR: POP has to be negative (compression=positive in DLL)"},
                      StopCase{"negative_ocr", 1, -1, 0, -1, 0.3, kSig, 2, 2,
                               "ERROR: negative OCR values are not possible"},
                      StopCase{"lambda_equals_kappa", 1, 0, 0, 0.01, 0.3, kSig, 1, 1,
                               "ERROR: dpmidEpsV not calculable - division by zero"},
                      StopCase{"zero_mean_stress",
                               1,
                               0,
                               0,
                               -1,
                               0.3,
                               {0, 0, 0, 0, 0, 0},
                               1,
                               1,
                               "ERROR: pm not calculable - division by zero"},
                      StopCase{"nc_equals_alpha0", 1, 0, 0, -1, 0.75, kSig, 7, 1,
                               "ERROR: pm not calculable - division by zero"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervalin::testing_support
