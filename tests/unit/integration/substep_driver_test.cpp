// Task 2 at the level of the driver: the number of sub-steps, the set-up and
// the end of the step, the hand-over between sub-steps and the driver's lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/constants.h"
#include "diagnostics/line_format.h"
#include "diagnostics/trace.h"
#include "integration/substep.h"
#include "kernels/invariants.h"
#include "unit/integration/model_fixture.h"

namespace tervalin {
namespace {

using testing::ad_of;
using testing::anisotropy_state;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct SubstepCase {
  std::string name;
  double StepSize;
  Vec6 dStrain;
  std::int32_t expected;
};

std::ostream& operator<<(std::ostream& os, const SubstepCase& c) { return os << c.name; }

class SubstepCount : public ::testing::TestWithParam<SubstepCase> {};

TEST_P(SubstepCount, FollowsStepSize) {
  const SubstepCase& c = GetParam();
  EXPECT_EQ(number_of_substeps(c.StepSize, c.dStrain.data()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SubstepCount,
    ::testing::Values(SubstepCase{"two", 2.0, {}, 2}, SubstepCase{"truncated", 2.9, {}, 2},
                      SubstepCase{"below_one", 0.5, {}, 1},
                      SubstepCase{"largest_count", 2147483647.0, {}, 2147483647},
                      SubstepCase{"count_beyond_32_bits", 3e9, {}, 1},
                      SubstepCase{"infinite_count", kInf, {}, 1},
                      SubstepCase{"zero", 0.0, {0, -0.0025, 0, 0, 0, 0}, 1},
                      SubstepCase{"not_a_number", kNaN, {0, -0.0025, 0, 0, 0, 0}, 1},
                      SubstepCase{"strain_norm", -1.0, {0, -0.0025, 0, 0, 0, 0}, 3},
                      SubstepCase{"strain_norm_exact", -1.0, {0, -0.002, 0, 0, 0, 0}, 2},
                      SubstepCase{
                          "engineering_shear_unscaled", -1.0, {0, 0, 0, 0.003, 0, -0.004}, 5},
                      SubstepCase{"no_strain", -1.0, {}, 1},
                      SubstepCase{"ceiling_beyond_32_bits", -1e-12, {0.01, 0, 0, 0, 0, 0}, 1},
                      SubstepCase{"strain_not_a_number", -1.0, {kNaN, 0, 0, 0, 0, 0}, 1},
                      SubstepCase{"infinite_target", -kInf, {0.01, 0, 0, 0, 0, 0}, 1}),
    [](const auto& info) { return info.param.name; });

// A stress point whose first sub-step lies outside the yield surface, so
// that a one-sub-step call takes the plastic branch only.
struct Point {
  Parameters prm = testing::sample_parameters();
  std::array<double, 50> Sig0{};
  std::array<double, 50> StVar0{};
  std::array<double, 12> dStrain{};
  Mat6 Dmat{};
  double Pw0 = -7.0, Kw = 860416.67;
};

Point outside_point() {
  Point pt;
  const Vec6 sig = {200, 60, 50, 15, -5, 8};  // model sign; p = 103.3, high q
  for (std::size_t k = 0; k < 6; ++k) pt.Sig0[k] = -sig[k];
  const Vec6 A = anisotropy_state(0.2, 0.01, 0, 0);
  for (std::size_t k = 0; k < 6; ++k) pt.StVar0[k] = A[k];
  pt.StVar0[idx(StVar::alpha_scalar)] = 0.2;
  pt.StVar0[idx(StVar::pm)] = 140.0;
  pt.StVar0[idx(StVar::e_current)] = 1.0;
  for (std::size_t k = 0; k < 6; ++k) pt.StVar0[idx(StVar::sig_x) + k] = 40.0 * A[k];
  pt.StVar0[idx(StVar::Gamma)] = 0.37;
  pt.StVar0[idx(StVar::init)] = init_marker;
  pt.dStrain = {-1.2e-4, 1e-5, 1e-5, -2e-5, 0, 1e-5};  // loading: more compression along x
  pt.Dmat = testing::elastic_matrix(20000, 12000);
  pt.prm.StepSize = 1.0;
  return pt;
}

struct Result {
  std::array<double, 50> SigEnd;
  std::array<double, 50> StVarEnd;
  double PwEnd = 0;
  std::int32_t iPlastic = 5;
  IntegrationStats stats;
};

Result run(const Point& pt, std::int32_t iUndrained = 0, std::int32_t nStateVars = 17,
           Trace* trace = nullptr) {
  Result r;
  r.SigEnd.fill(-123.0);
  r.StVarEnd.fill(-456.0);
  SilentTrace silent;
  IntegrateStep(pt.prm,
                StepInput{iUndrained, pt.Sig0.data(), pt.Pw0, pt.StVar0.data(), pt.dStrain.data(),
                          pt.Dmat.data(), pt.Kw, nStateVars},
                StepOutput{r.SigEnd.data(), &r.PwEnd, r.StVarEnd.data(), &r.iPlastic},
                trace ? *trace : silent, &r.stats);
  return r;
}

TEST(IntegrateStep, OutsideTheSurfaceTakesThePlasticBranch) {
  const Point pt = outside_point();
  const Result r = run(pt);
  EXPECT_EQ(r.stats.substeps_on_surface, 1);
  EXPECT_EQ(r.stats.substeps_inside, 0);
  EXPECT_NE(r.StVarEnd[idx(StVar::pm)], pt.StVar0[idx(StVar::pm)]);
}

TEST(IntegrateStep, EndOfStepFormulas) {
  Point pt = outside_point();
  pt.dStrain = {-1e-4, -1e-4, 0, 0, 0, 0};  // volumetric -0.0002
  const Result drained = run(pt, 0);
  EXPECT_EQ(drained.StVarEnd[idx(StVar::e_current)], 1.0 + 2.0 * (-1e-4 + -1e-4));
  EXPECT_NEAR(drained.StVarEnd[idx(StVar::e_current)], 0.9996, 1e-15);
  EXPECT_EQ(drained.PwEnd, pt.Pw0);
  EXPECT_EQ(drained.iPlastic, 0);
  EXPECT_EQ(drained.StVarEnd[idx(StVar::Gamma)], 0.37);
  EXPECT_EQ(drained.StVarEnd[idx(StVar::init)], init_marker);
  pt.dStrain = {-1e-4, 0, 0, 0, 0, 0};
  const Result undrained = run(pt, 1);
  EXPECT_NEAR(undrained.PwEnd, -93.041667, 1e-9);
  EXPECT_EQ(undrained.PwEnd, pt.Pw0 + pt.Kw * -1e-4);
  // iUndrained = 2 counts as drained.
  EXPECT_EQ(run(pt, 2).PwEnd, pt.Pw0);
  // Nothing beyond the six stresses and the 17 state values is written.
  for (std::size_t k = 6; k < 50; ++k) EXPECT_EQ(drained.SigEnd[k], -123.0);
  for (std::size_t k = 17; k < 50; ++k) EXPECT_EQ(drained.StVarEnd[k], -456.0);
}

TEST(IntegrateStep, CentreLiesOnTheAnisotropyAxisOfTheNewState) {
  const Point pt = outside_point();
  const Result r = run(pt);
  const double* st = r.StVarEnd.data();
  // The end of the sub-step uses the state the branch left and the stress
  // it produced; M and N are those of the start of the sub-step.
  Vec6 sig_new, sig0;
  for (std::size_t k = 0; k < 6; ++k) {
    sig_new[k] = -r.SigEnd[k];
    sig0[k] = -pt.Sig0[k];
  }
  const Vec6 ad0 =
      ad_of({pt.StVar0[0], pt.StVar0[1], pt.StVar0[2], pt.StVar0[3], pt.StVar0[4], pt.StVar0[5]});
  const double M = Get_LodeRatio(pt.prm.M_c, pt.prm.M_e, sig0, ad0);
  const double N = Get_LodeRatio(pt.prm.N_c, pt.prm.M_e / pt.prm.M_c * pt.prm.N_c, sig0, ad0);
  const double a_s = st[idx(StVar::alpha_scalar)], pm = st[idx(StVar::pm)];
  const double p = mean_stress(sig_new), q = norm_3_2(deviator(sig_new, p));
  const double y1 = std::pow(pt.prm.r_y, std::pow((1 - a_s / M) / (N / M - a_s / M), pt.prm.n_y));
  const double y2 =
      std::pow(pt.prm.r_y, std::pow(std::fabs((q / p - a_s) / (N - a_s)), pt.prm.n_y));
  const double g1 = 2 * y1 / y2 * p / pm, g2 = pm / (pm - p);
  const double p_c = (pm - p) * (g1 > std::fabs(g2) ? g2 : g1);
  for (std::size_t k = 0; k < 6; ++k)
    EXPECT_NEAR(st[idx(StVar::sig_x) + k], p_c * st[k], 1e-12 * std::fabs(p_c)) << k;
}

TEST(IntegrateStep, SameArraysInAndOutGiveTheSameResult) {
  const Point pt = outside_point();
  const Result separate = run(pt);
  std::array<double, 50> sig = pt.Sig0, stv = pt.StVar0;
  double Pw = pt.Pw0;
  std::int32_t iPlastic = 3;
  SilentTrace trace;
  IntegrateStep(
      pt.prm,
      StepInput{0, sig.data(), Pw, stv.data(), pt.dStrain.data(), pt.Dmat.data(), pt.Kw, 17},
      StepOutput{sig.data(), &Pw, stv.data(), &iPlastic}, trace);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(sig[k], separate.SigEnd[k]);
  for (std::size_t k = 0; k < 17; ++k) EXPECT_EQ(stv[k], separate.StVarEnd[k]);
  EXPECT_EQ(Pw, separate.PwEnd);
}

TEST(IntegrateStep, CopiesTheGivenNumberOfStateValues) {
  const Point pt = outside_point();
  // More than 17: the extra values are copied as they are.
  Point more = pt;
  for (std::size_t k = 17; k < 30; ++k) more.StVar0[k] = 1000.0 + k;
  const Result r30 = run(more, 0, 30);
  for (std::size_t k = 17; k < 30; ++k) EXPECT_EQ(r30.StVarEnd[k], 1000.0 + k);
  EXPECT_EQ(r30.StVarEnd[30], -456.0);

  // A negative count copies nothing: the step starts from what StVarEnd
  // held, with the void ratio of StVar0, and leaves entries 16 and 17 alone.
  Point held = pt;
  held.StVar0[idx(StVar::pm)] = 150.0;
  held.StVar0[idx(StVar::e_current)] = 0.6;
  std::array<double, 50> StVarEnd = held.StVar0;
  StVarEnd[idx(StVar::Gamma)] = -1.0;
  StVarEnd[idx(StVar::init)] = -2.0;
  StVarEnd[idx(StVar::e_current)] = 5.0;
  std::array<double, 50> SigEnd{};
  double PwEnd = 0;
  std::int32_t iPlastic = 1;
  SilentTrace trace;
  IntegrateStep(pt.prm,
                StepInput{0, pt.Sig0.data(), pt.Pw0, pt.StVar0.data(), pt.dStrain.data(),
                          pt.Dmat.data(), pt.Kw, -1},
                StepOutput{SigEnd.data(), &PwEnd, StVarEnd.data(), &iPlastic}, trace);
  Point reference = held;
  reference.StVar0[idx(StVar::e_current)] = pt.StVar0[idx(StVar::e_current)];
  const Result expected = run(reference);
  for (std::size_t k = 0; k < 15; ++k) EXPECT_EQ(StVarEnd[k], expected.StVarEnd[k]) << k;
  EXPECT_EQ(StVarEnd[idx(StVar::Gamma)], -1.0);
  EXPECT_EQ(StVarEnd[idx(StVar::init)], -2.0);
}

TEST(IntegrateStep, YieldFunctionNotANumberGoesInside) {
  Point pt = outside_point();
  // p above pm with 2/n_y not an integer: F is not a number.
  pt.StVar0[idx(StVar::pm)] = 50.0;
  const Result r = run(pt);
  EXPECT_EQ(r.stats.substeps_inside, 1);
  EXPECT_EQ(r.stats.substeps_on_surface, 0);
}

TEST(IntegrateStep, EverySubStepWritesTheDriverLines) {
  Point pt = outside_point();
  pt.prm.StepSize = 3.0;
  RecordingTrace trace;
  const Result r = run(pt, 0, 17, &trace);
  const auto lines = trace.lines(LogUnit::Error);
  int starts = 0;
  for (const std::string& l : lines) starts += l == " INITIALIZE STVARs";
  EXPECT_EQ(starts, 3);
  EXPECT_EQ(r.stats.substeps_on_surface + r.stats.substeps_inside, 3);
}

TEST(IntegrateStep, LinesOfOneSubStepInOrder) {
  const Point pt = outside_point();
  RecordingTrace trace;
  run(pt, 0, 17, &trace);
  const auto lines = trace.lines(LogUnit::Error);
  ASSERT_EQ(lines.size(), 5u + 9u);
  Vec6 sig;
  for (std::size_t k = 0; k < 6; ++k) sig[k] = -pt.Sig0[k];
  const Vec6 ad =
      ad_of({pt.StVar0[0], pt.StVar0[1], pt.StVar0[2], pt.StVar0[3], pt.StVar0[4], pt.StVar0[5]});
  const double N = Get_LodeRatio(pt.prm.N_c, pt.prm.M_e / pt.prm.M_c * pt.prm.N_c, sig, ad);
  const double F = YieldFunction(sig, ad, 0.2, N, 140.0, pt.prm.n_y, pt.prm.r_y);
  EXPECT_EQ(lines[0], " INITIALIZE STVARs");
  EXPECT_EQ(lines[1], std::string(FreeFormatLine().text("alpha_scalar = ").real(0.2).view()));
  EXPECT_EQ(lines[2], std::string(FreeFormatLine().text("pm = ").real(140.0).view()));
  EXPECT_EQ(lines[3], " 200 60 50");
  EXPECT_EQ(lines[4], std::string(FreeFormatLine().text("F = ").real(F).view()));
  EXPECT_EQ(lines[5], " F > 0. ");
  EXPECT_EQ(lines[13], "  END OF F > 0 ");
}

// N's extension value is formed as (M_e/M_c)*N_c. Over these N_c the
// other order, N_c*M_e/M_c, gives another yield function in some case.
TEST(IntegrateStep, ExtensionRatioOfNIsMeOverMcTimesNc) {
  bool told_apart = false;
  for (double N_c : {0.95, 1.05, 1.1, 1.15, 1.3}) {
    SCOPED_TRACE("N_c " + std::to_string(N_c));
    Point pt = outside_point();
    pt.prm.N_c = N_c;
    RecordingTrace trace;
    run(pt, 0, 17, &trace);
    Vec6 sig;
    for (std::size_t k = 0; k < 6; ++k) sig[k] = -pt.Sig0[k];
    const Vec6 ad =
        ad_of({pt.StVar0[0], pt.StVar0[1], pt.StVar0[2], pt.StVar0[3], pt.StVar0[4], pt.StVar0[5]});
    const auto F_with = [&](double N_e) {
      const double N = Get_LodeRatio(N_c, N_e, sig, ad);
      return YieldFunction(sig, ad, 0.2, N, 140.0, pt.prm.n_y, pt.prm.r_y);
    };
    const double F = F_with(pt.prm.M_e / pt.prm.M_c * N_c);
    EXPECT_EQ(trace.lines(LogUnit::Error)[4],
              std::string(FreeFormatLine().text("F = ").real(F).view()));
    told_apart = told_apart || F_with(N_c * pt.prm.M_e / pt.prm.M_c) != F;
  }
  EXPECT_TRUE(told_apart) << "no case tells the two orders apart";
}

// A stress on the anisotropy axis with p = pm: r = 0 and ln(pm/p) = 0, so
// the yield function is exactly 0, and the sub-step belongs to the plastic
// branch (F >= 0), not to the search for an image point.
TEST(IntegrateStep, ExactlyOnTheSurfaceTakesThePlasticBranch) {
  Point pt = outside_point();
  const Vec6 A = {0.75, 1.5, 0.75, 0, 0, 0};  // ad = (-0.25, 0.5, -0.25): exact in binary
  for (std::size_t k = 0; k < 6; ++k) pt.StVar0[k] = A[k];
  pt.StVar0[idx(StVar::alpha_scalar)] = 0.75;
  pt.StVar0[idx(StVar::pm)] = 100.0;
  for (std::size_t k = 0; k < 6; ++k) pt.StVar0[idx(StVar::sig_x) + k] = 40.0 * A[k];
  const Vec6 sig = {75, 150, 75, 0, 0, 0};  // p = 100 = pm, s = p*ad
  for (std::size_t k = 0; k < 6; ++k) pt.Sig0[k] = -sig[k];
  RecordingTrace trace;
  const Result r = run(pt, 0, 17, &trace);
  const auto lines = trace.lines(LogUnit::Error);
  ASSERT_GT(lines.size(), 5u);
  EXPECT_EQ(lines[4], std::string(FreeFormatLine().text("F = ").real(0.0).view()));
  EXPECT_EQ(lines[5], " F > 0. ");
  EXPECT_EQ(r.stats.substeps_on_surface, 1);
  EXPECT_EQ(r.stats.substeps_inside, 0);
}

// A sub-step that ends with p > pm: gamma2 = pm/(pm - p) is negative and
// keeps its sign, so the centre's mean stress (pm - p)*gamma2 is pm, on the
// compression side. Here p = 2 pm exactly: gamma2 = -1, and gamma1 > 1.
TEST(IntegrateStep, SubStepEndingBeyondPmKeepsTheSignOfGamma2) {
  Point pt = outside_point();
  pt.prm.n_y = 2.0;  // 2/n_y = 1: the yield function is real for p > pm
  pt.prm.n_p = 2.0;  // and the plastic potential for q/p below the anisotropy
  const Vec6 A = anisotropy_state(0.2, 0.01, -0.02, 0.015);
  for (std::size_t k = 0; k < 6; ++k) pt.StVar0[k] = A[k];
  pt.StVar0[idx(StVar::pm)] = 125.0;
  for (std::size_t k = 0; k < 6; ++k) pt.Sig0[k] = k < 3 ? -250.0 : 0.0;
  pt.dStrain = {};  // the stress stays where the host left it
  const Result r = run(pt);
  ASSERT_EQ(r.stats.substeps_on_surface, 1);
  const double pm = r.StVarEnd[idx(StVar::pm)];
  ASSERT_EQ(pm, 125.0) << "no plastic strain without a strain increment";
  EXPECT_EQ(-(r.SigEnd[0] + r.SigEnd[1] + r.SigEnd[2]) / 3.0, 250.0);
  for (std::size_t k = 0; k < 6; ++k)
    EXPECT_EQ(r.StVarEnd[idx(StVar::sig_x) + k], pm * r.StVarEnd[k]) << k;
}

}  // namespace
}  // namespace tervalin
