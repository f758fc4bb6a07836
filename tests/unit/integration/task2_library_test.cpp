// Task 2 through the built library, called as the host calls it: the number
// of sub-steps, the end-of-step values and the error-log lines of a sub-step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "abi/log_settle.h"
#include "diagnostics/line_format.h"
#include "diagnostics/trace.h"
#include "hostlib/host_library.h"
#include "integration/substep.h"
#include "material/parameters.h"
#include "unit/integration/model_fixture.h"

namespace tervalin {
namespace {

namespace fs = std::filesystem;

const host::HostLibrary& library() {
  static const host::HostLibrary lib(TERVALIN_LIBRARY);
  return lib;
}

// The library opens its error log in the working directory of the first
// call; every test of this program moves there first, so the log of the
// whole process is in one known folder. The folder is named after the test
// that made it: CTest runs the tests of this program in parallel processes.
const fs::path& log_folder() {
  static const fs::path folder = [] {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "task2_library_test.logs";
    if (info) name = name + "." + info->test_suite_name() + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    const fs::path f = fs::current_path() / name;
    fs::remove_all(f);
    fs::create_directories(f);
    fs::current_path(f);
    return f;
  }();
  return folder;
}

std::vector<std::string> error_log_lines() {
  std::vector<std::string> lines;
  testing_support::wait_for_quiet_file(log_folder() / "PlaxisUdsmOutput" / "errdbg.cwy");
  std::ifstream in(log_folder() / "PlaxisUdsmOutput" / "errdbg.cwy", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::array<double, 21> props_of(const Parameters& p) {
  return {p.kappa, p.nu,  p.lambda, p.M_c,     p.M_e, p.N_c,   p.n_y, p.r_y, p.n_p, p.m_p,     p.mu,
          p.psi_r, p.a_r, p.b_r,    p.alpha_0, p.h_l, p.phi_1, p.e_0, p.OCR, p.POP, p.StepSize};
}

// A task-2 call for a stress point outside the yield surface, so that its
// first sub-step is plastic and the result depends on the number of
// sub-steps. The host's arrays beyond what the library may write hold a
// value it never writes.
constexpr double kUntouched = -777.0;

host::HostCall task2_call(double StepSize, const Vec6& dStrain) {
  log_folder();
  Parameters prm = testing::sample_parameters();
  prm.StepSize = StepSize;
  host::HostCall c;
  c.iTask = 2;
  c.Props.fill(0.0);
  const auto props = props_of(prm);
  std::copy(props.begin(), props.end(), c.Props.begin());
  c.Sig0.fill(kUntouched);
  c.StVar0.fill(kUntouched);
  c.SigEnd.fill(kUntouched);
  c.StVarEnd.fill(kUntouched);
  const Vec6 sig = {200, 60, 50, 15, -5, 8};
  for (std::size_t k = 0; k < 6; ++k) c.Sig0[k] = -sig[k];
  const Vec6 A = testing::anisotropy_state(0.2, 0.01, 0, 0);
  for (std::size_t k = 0; k < 6; ++k) c.StVar0[k] = A[k];
  c.StVar0[idx(StVar::alpha_scalar)] = 0.2;
  c.StVar0[idx(StVar::pm)] = 140.0;
  c.StVar0[idx(StVar::e_current)] = 1.0;
  for (std::size_t k = 0; k < 6; ++k) c.StVar0[idx(StVar::sig_x) + k] = 40.0 * A[k];
  c.StVar0[idx(StVar::Gamma)] = 0.37;
  c.StVar0[idx(StVar::init)] = init_marker;
  c.dStrain.fill(kUntouched);
  for (std::size_t k = 0; k < 6; ++k) c.dStrain[k] = dStrain[k];
  const Mat6 D = testing::elastic_matrix(20000, 12000);
  std::copy(D.begin(), D.end(), c.Dmat.begin());
  c.Pw0 = -7.0;
  c.Kw = 860416.67;
  c.nStateVars = 17;
  c.iPlastic = 7;
  return c;
}

// The same step integrated in this program with a given number of sub-steps.
host::HostCall direct(const host::HostCall& in, std::int32_t nSub) {
  host::HostCall out = in;
  Parameters prm = unpack_parameters(in.Props.data());
  prm.StepSize = nSub;
  SilentTrace trace;
  IntegrateStep(prm,
                StepInput{in.iUndrained, in.Sig0.data(), in.Pw0, in.StVar0.data(),
                          in.dStrain.data(), in.Dmat.data(), in.Kw, in.nStateVars},
                StepOutput{out.SigEnd.data(), &out.PwEnd, out.StVarEnd.data(), &out.iPlastic},
                trace);
  return out;
}

bool same_results(const host::HostCall& a, const host::HostCall& b) {
  return a.SigEnd == b.SigEnd && a.StVarEnd == b.StVarEnd && a.PwEnd == b.PwEnd &&
         a.iPlastic == b.iPlastic;
}

struct CountCase {
  std::string name;
  double StepSize;
  Vec6 dStrain;
  std::int32_t nSub;
};

std::ostream& operator<<(std::ostream& os, const CountCase& c) { return os << c.name; }

class Task2SubstepCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(Task2SubstepCount, LibraryIntegratesWithTheCount) {
  const CountCase& c = GetParam();
  host::HostCall call = task2_call(c.StepSize, c.dStrain);
  const host::HostCall expected = direct(call, c.nSub);
  ASSERT_FALSE(same_results(expected, direct(call, c.nSub + 1)))
      << "the step must depend on the count for the test to show it";
  call.call(library());
  EXPECT_TRUE(same_results(call, expected));
  EXPECT_EQ(call.iPlastic, 0);
}

const Vec6 kStrain = {-1.2e-4, 1e-5, 1e-5, -2e-5, 0, 1e-5};  // loading along x

INSTANTIATE_TEST_SUITE_P(
    Table, Task2SubstepCount,
    ::testing::Values(CountCase{"one", 1.0, kStrain, 1}, CountCase{"two", 2.0, kStrain, 2},
                      CountCase{"truncated", 2.9, kStrain, 2},
                      CountCase{"below_one", 0.5, kStrain, 1}, CountCase{"zero", 0.0, kStrain, 1},
                      CountCase{"strain_norm", -1.0, {-0.0025, 0, 0, 0, 0, 0}, 3},
                      CountCase{"strain_norm_small_target", -0.05, kStrain, 3},
                      CountCase{"ceiling_beyond_32_bits", -1e-12, kStrain, 1}),
    [](const auto& info) { return info.param.name; });

TEST(Task2Library, EndOfStepValues) {
  // Volumetric strain -0.0002 on e = 1: e_current = 0.9996.
  host::HostCall drained = task2_call(1.0, {-1e-4, -1e-4, 0, 0, 0, 0});
  drained.call(library());
  EXPECT_NEAR(drained.StVarEnd[idx(StVar::e_current)], 0.9996, 1e-15);
  EXPECT_EQ(drained.PwEnd, -7.0);
  EXPECT_EQ(drained.iPlastic, 0);
  EXPECT_EQ(drained.StVarEnd[idx(StVar::Gamma)], 0.37);
  EXPECT_EQ(drained.StVarEnd[idx(StVar::init)], init_marker);
  for (std::size_t k = 6; k < drained.SigEnd.size(); ++k) EXPECT_EQ(drained.SigEnd[k], kUntouched);
  for (std::size_t k = 17; k < drained.StVarEnd.size(); ++k)
    EXPECT_EQ(drained.StVarEnd[k], kUntouched);

  host::HostCall undrained = task2_call(1.0, {-1e-4, 0, 0, 0, 0, 0});
  undrained.iUndrained = 1;
  undrained.call(library());
  EXPECT_NEAR(undrained.PwEnd, -93.041667, 1e-9);
}

TEST(Task2Library, ErrorLogLinesOfOneSubStep) {
#if defined(_WIN32)
  // On Windows the logs go to the fixed folder F:\PlaxisUdsmOutput\, shared by
  // every process; the Windows tests check them there.
  GTEST_SKIP() << "the error log is in F:\\PlaxisUdsmOutput\\ on Windows";
#endif
  host::HostCall call = task2_call(1.0, kStrain);
  const std::size_t before = error_log_lines().size();
  call.call(library());
  const std::vector<std::string> all = error_log_lines();
  ASSERT_GT(all.size(), before);
  std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  // A first call of the process opens the log with its header.
  if (!lines.empty() && lines[0] == " ERROR DBG") lines.erase(lines.begin());
  const std::vector<std::string> head = {
      " 2",
      " INITIALIZE STVARs",
      std::string(FreeFormatLine().text("alpha_scalar = ").real(0.2).view()),
      std::string(FreeFormatLine().text("pm = ").real(140.0).view()),
      " 200 60 50",
  };
  ASSERT_EQ(lines.size(), 1u + 5u + 9u);
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << i;
  EXPECT_EQ(lines[5].rfind(" F =  ", 0), 0u) << lines[5];
  const std::vector<std::string> labels = {" F > 0. ",
                                           " pg =  ",
                                           " Get_dFdS and  Get_dGdS are determined",
                                           " PlasticModulus =  ",
                                           " dpm =  ",
                                           " dad =  ",
                                           " pm =  ",
                                           " ad =  ",
                                           "  END OF F > 0 "};
  for (std::size_t i = 0; i < labels.size(); ++i)
    EXPECT_EQ(lines[6 + i].rfind(labels[i], 0), 0u) << lines[6 + i];
}

// Through the library as the host calls it: task 1 of a soft clay at
// 177 kPa with alpha_0 = 0.88 stores pm of about 2.7e18; the plastic
// modulus of the next task 2 is not a number. pm and the anisotropy are kept
// and every later step stays finite (they were NaN from that call on), and
// the error log says why the sub-step was elastic.
TEST(Task2Library, LoadingIndexNotANumberLeavesTheStateFinite) {
  log_folder();
  host::HostCall c;
  const std::array<double, 21> props = {0.02, 0.2, 0.2, 1.2,  0.9,  1.0, 2,   2, 2, 1.5, 10,
                                        0.5,  1.0, 1.0, 0.88, 0.01, 0,   1.2, 0, 0, 4};
  std::copy(props.begin(), props.end(), c.Props.begin());
  for (std::size_t k = 0; k < 3; ++k) c.Sig0[k] = -177.0;
  c.iPos1 = 2;
  c.iTask = 1;
  c.call(library());
  const double pm = c.StVar0[idx(StVar::pm)];
  ASSERT_GT(pm, 1e18);
  ASSERT_TRUE(std::isfinite(pm));
#if !defined(_WIN32)
  const std::size_t before = error_log_lines().size();
#endif
  for (int step = 0; step < 2; ++step) {
    c.iTask = 3;
    c.call(library());
    const Vec6 d = {-0.001, 0.002, -0.001, 0.001, 0, 0};
    for (std::size_t k = 0; k < 6; ++k) c.dStrain[k] = d[k];
    c.iTask = 2;
    c.call(library());
    EXPECT_EQ(c.StVarEnd[idx(StVar::pm)], pm) << "step " << step;
    for (std::size_t k = 0; k < 17; ++k)
      EXPECT_TRUE(std::isfinite(c.StVarEnd[k])) << "step " << step << ", state variable " << k + 1;
    for (std::size_t k = 0; k < 6; ++k) EXPECT_TRUE(std::isfinite(c.SigEnd[k])) << k;
    std::copy(c.SigEnd.begin(), c.SigEnd.begin() + 6, c.Sig0.begin());
    std::copy(c.StVarEnd.begin(), c.StVarEnd.begin() + 17, c.StVar0.begin());
  }
#if !defined(_WIN32)
  const std::vector<std::string> all = error_log_lines();
  ASSERT_GT(all.size(), before);
  std::string nan_line = " ";  // appended: GCC 12 -O3 warns (-Wrestrict) on " " + string
  nan_line += kNanLoadingIndexLine;
  EXPECT_NE(std::find(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(), nan_line),
            all.end());
#endif
}

}  // namespace
}  // namespace tervalin
