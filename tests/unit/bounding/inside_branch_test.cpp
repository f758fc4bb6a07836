// The bounding-surface branch on over-consolidated states: elastic where the
// loading index is not positive (state untouched, D*dEps exactly), hardening
// where it is, the lines it writes, and the sub-steps without an image point.
#include "bounding/inside_branch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bounding/image_point.h"
#include "bounding/inside_modulus.h"
#include "common/constants.h"
#include "diagnostics/line_format.h"
#include "integration/substep.h"
#include "kernels/elastoplastic_matrix.h"
#include "kernels/invariants.h"
#include "material/elasticity.h"
#include "material/initial_state.h"
#include "material/parameters.h"

namespace tervalin {
namespace {

// Dep*dEps against D*dEps - L*D*nG: two ways of rounding the same product.
constexpr double kIncrementRelTol = 1e-12;

PropsVector soft_clay_props() {
  PropsVector p{};
  auto set = [&p](Param id, double v) { p[static_cast<std::size_t>(id)] = v; };
  set(Param::kappa, 0.02);
  set(Param::nu, 0.2);
  set(Param::lambda, 0.2);
  set(Param::M_c, 1.2);
  set(Param::M_e, 0.9);
  set(Param::N_c, 1.0);
  set(Param::n_y, 2);
  set(Param::r_y, 2);
  set(Param::n_p, 2);
  set(Param::m_p, 1.5);
  set(Param::mu, 10);
  set(Param::psi_r, 0.5);
  set(Param::a_r, 1);
  set(Param::b_r, 1);
  set(Param::alpha_0, 0.2);
  set(Param::h_l, 0.01);
  set(Param::phi_1, 0);
  set(Param::e_0, 1.2);
  set(Param::OCR, 0);
  set(Param::POP, 0);
  set(Param::StepSize, 4);
  return p;
}

std::vector<std::string> lines_of(const RecordingTrace& trace) {
  return trace.lines(LogUnit::Error);
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// One inside sub-step at the initial state of an over-consolidated point.
struct Fixture {
  Parameters prm;
  StateVector st{};
  SubStep sub;
  Mat6 D{};

  Fixture(double OCR, const Vec6& dEps) {
    PropsVector props = soft_clay_props();
    props[static_cast<std::size_t>(Param::OCR)] = OCR;
    prm = unpack_parameters(props.data());
    const double Sig0[6] = {-60, -100, -60, 0, 0, 0};
    const InitialState init = compute_initial_state(prm, Sig0);
    st = init.StVar;
    sub.sig = negated({Sig0[0], Sig0[1], Sig0[2], Sig0[3], Sig0[4], Sig0[5]});
    sub.ad = anisotropy_vector(st);
    sub.ad_norm = norm_3_2(sub.ad);
    sub.M_theta = Get_LodeRatio(prm.M_c, prm.M_e, sub.sig, sub.ad);
    sub.N_theta = Get_LodeRatio(prm.N_c, prm.N_c * (prm.M_e / prm.M_c), sub.sig, sub.ad);
    sub.e = st[idx(StVar::e_current)];
    sub.dEps = dEps;
    D = elastic_stiffness(prm, Sig0, sub.e, 0).Dmat;
  }

  double F() const {
    return YieldFunction(sub.sig, sub.ad, st[idx(StVar::alpha_scalar)], sub.N_theta,
                         st[idx(StVar::pm)], prm.n_y, prm.r_y);
  }
};

const Vec6 kAxialLoading{0, 1e-4, 0, 0, 0, 0};     // model sign: axial compression
const Vec6 kAxialUnloading{0, -1e-4, 0, 0, 0, 0};  // axial extension

TEST(InsideBranch, NonPositiveIndexGivesTheElasticIncrementAndLeavesTheState) {
  Fixture f(2.0, kAxialUnloading);
  ASSERT_LT(f.F(), 0.0);
  const StateVector before = f.st;
  RecordingTrace trace;
  IntegrationStats stats;
  Vec6 dSig{};
  InsideBranch(f.prm, f.sub, f.D, f.st, dSig, trace, &stats);

  Vec6 elastic{};
  MulMatVec(f.D, f.sub.dEps, elastic);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(dSig[k], elastic[k]) << k;
  for (std::size_t k = 0; k < kNumStateVars; ++k) EXPECT_EQ(f.st[k], before[k]) << k;
  EXPECT_EQ(stats.substeps_inside, 1);
  EXPECT_EQ(stats.substeps_inside_plastic, 0);
  EXPECT_EQ(stats.substeps_without_image_point, 0);
  EXPECT_GT(stats.march_trials, 0);

  const auto lines = lines_of(trace);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(starts_with(lines.back(), " L (when F<0) = ")) << lines.back();
}

TEST(InsideBranch, PositiveIndexHardensAndWritesItsLinesInOrder) {
  Fixture f(2.0, kAxialLoading);
  ASSERT_LT(f.F(), 0.0);
  const StateVector before = f.st;
  RecordingTrace trace;
  IntegrationStats stats;
  Vec6 dSig{};
  InsideBranch(f.prm, f.sub, f.D, f.st, dSig, trace, &stats);
  ASSERT_EQ(stats.substeps_inside_plastic, 1);

  const std::vector<std::string> labels = {"  F < 0 ",           "  ImagePoint1 ",
                                           "  ImagePoint2 ",     " sig_ip = ",
                                           " K_bar_p1 = ",       " K_p = ",
                                           " L (when F<0) = ",   " dSig_trial (when F<0) = ",
                                           " dpm (when F<0) = ", " dad (when F<0) = ",
                                           " pm (when F<0) = ",  " ad (when F<0) = "};
  const auto lines = lines_of(trace);
  ASSERT_EQ(lines.size(), labels.size());
  for (std::size_t k = 0; k < labels.size(); ++k)
    EXPECT_TRUE(starts_with(lines[k], labels[k])) << lines[k];
  // The printed anisotropy is the one the sub-step started with.
  EXPECT_EQ(lines.back(), std::string(" ad (when F<0) =  ") + format_free_real(f.sub.ad[0]) + " " +
                              format_free_real(f.sub.ad[1]) + " " + format_free_real(f.sub.ad[2]));

  // The anisotropy values are rewritten and alpha_scalar becomes a norm; the
  // centre is left to the driver.
  EXPECT_NE(f.st[idx(StVar::alpha_scalar)], before[idx(StVar::alpha_scalar)]);
  for (StVar v :
       {StVar::e_current, StVar::sig_x, StVar::sig_y, StVar::sig_z, StVar::Gamma, StVar::init})
    EXPECT_EQ(f.st[idx(v)], before[idx(v)]);

  // Dep*dEps = D*dEps - L*D*nG for the symmetric elastic matrix, with the
  // gradients and the index of the chosen image point.
  const Vec6 SigC{before[idx(StVar::sig_x)],  before[idx(StVar::sig_y)],
                  before[idx(StVar::sig_z)],  before[idx(StVar::sig_xy)],
                  before[idx(StVar::sig_yz)], before[idx(StVar::sig_zx)]};
  const ImagePointProblem pr =
      make_image_point_problem(f.sub.sig, SigC, f.sub.ad, f.sub.ad_norm, f.sub.N_theta, f.prm.n_y,
                               f.prm.r_y, before[idx(StVar::pm)]);
  const MarchResult X1 = ImagePoint1(pr), X2 = ImagePoint2(pr);
  const int chosen = choose_image_point(search_mean_stress(f.sub.sig), search_mean_stress(SigC),
                                        search_mean_stress(X1.point), search_mean_stress(X2.point));
  SilentTrace silent;
  const InsideModulus m = inside_modulus(
      f.prm, f.sub, f.D, before, image_point_values(chosen == 1 ? X1.point : X2.point), silent);
  ASSERT_GT(m.L, 0.0);
  Vec6 elastic{};
  MulMatVec(f.D, f.sub.dEps, elastic);
  for (std::size_t k = 0; k < 6; ++k)
    EXPECT_NEAR(dSig[k], elastic[k] - m.L * m.DnG[k], kIncrementRelTol * std::fabs(elastic[1]))
        << k;
  // pm follows the volumetric plastic strain L*tr(nG) at the image point
  // (here dilatant: the image point lies on the dry side).
  const double dev = m.L * (m.nG[0] + m.nG[1] + m.nG[2]);
  ASSERT_NE(dev, 0.0);
  EXPECT_EQ(f.st[idx(StVar::pm)] > before[idx(StVar::pm)], dev > 0);
  // Inside the surface the modulus is stiffer than at the image point.
  EXPECT_GT(m.K_p, m.K_bar_p1);
  EXPECT_GT(m.delta, 0.0);
  EXPECT_LT(m.delta, m.rho);
}

TEST(InsideModulus, ShearOnlyDistanceLeavesTheImagePointModulus) {
  // A current stress that differs from the image point only in its shear
  // components is at distance 0 from it.
  Fixture f(2.0, kAxialLoading);
  Vec6 sig_ip = f.sub.sig;
  sig_ip[3] = 7.5;
  SilentTrace silent;
  const InsideModulus m =
      inside_modulus(f.prm, f.sub, f.D, f.st, image_point_values(sig_ip), silent);
  EXPECT_EQ(m.delta, 0.0);
  const double pm = f.st[idx(StVar::pm)];
  EXPECT_EQ(m.K_p, m.K_bar_p1 + f.prm.h_l * (pm * pm * pm) * (1.0 / std::tan(half_pi)));
}

TEST(InsideModulus, ImagePointOnTheCentresSideGivesAnUnboundedModulusAndNoLoading) {
  // delta > rho: the interpolation has no value; K_p is taken as unbounded,
  // L as 0, and the lines say so.
  Fixture f(2.0, kAxialLoading);
  Vec6 sig_ip;
  for (std::size_t k = 0; k < 6; ++k) sig_ip[k] = f.st[idx(StVar::sig_x) + k];
  sig_ip[0] += 1.0;
  RecordingTrace trace;
  const InsideModulus m =
      inside_modulus(f.prm, f.sub, f.D, f.st, image_point_values(sig_ip), trace);
  ASSERT_GT(m.delta, m.rho);
  EXPECT_FALSE(m.interpolated);
  EXPECT_EQ(m.L, 0.0);
  EXPECT_TRUE(std::isinf(m.K_p));
  const auto lines = lines_of(trace);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(starts_with(lines[0], " K_bar_p1 = "));
  EXPECT_EQ(lines[1], std::string(" ") + kNoImagePointLine);
  EXPECT_EQ(lines[2], " K_p =  Infinity");
  EXPECT_EQ(lines[3], " L (when F<0) =  0");
}

// Runs the branch on the fixture's sub-step and checks that it had no
// image point and was elastic with the state untouched; returns its lines.
std::vector<std::string> expect_elastic_without_image_point(Fixture& f) {
  const StateVector before = f.st;
  RecordingTrace trace;
  IntegrationStats stats;
  Vec6 dSig{};
  InsideBranch(f.prm, f.sub, f.D, f.st, dSig, trace, &stats);
  Vec6 elastic{};
  MulMatVec(f.D, f.sub.dEps, elastic);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(dSig[k], elastic[k]);
  for (std::size_t k = 0; k < kNumStateVars; ++k) EXPECT_EQ(f.st[k], before[k]);
  EXPECT_EQ(stats.substeps_without_image_point, 1);
  return lines_of(trace);
}

TEST(InsideBranch, StressAtTheCentreHasNoImagePointAndIsElastic) {
  Fixture f(2.0, kAxialLoading);
  for (std::size_t k = 0; k < 6; ++k) f.sub.sig[k] = f.st[idx(StVar::sig_x) + k];
  const auto lines = expect_elastic_without_image_point(f);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "  F < 0 ");
  EXPECT_EQ(lines[1], std::string(" ") + kNoImagePointLine);
}

// An exponent n_y far beyond its range (200) makes both terms of the search
// function overflow: it is infinite or not a number over long stretches
// that no proof settles, and ImagePoint1 reaches its work cap. The sub-step
// has no image point, says so in a line of its own, and is elastic; the
// march walked trial by trial finds no point either.
TEST(InsideBranch, ASearchAtItsWorkCapHasNoImagePointAndSaysSo) {
  Fixture f(2.0, kAxialLoading);
  f.prm.n_y = 200;
  ASSERT_LT(f.F(), 0.0);
  const auto lines = expect_elastic_without_image_point(f);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "  F < 0 ");
  EXPECT_EQ(lines[1], std::string(" ") + kWorkCapLine);
  EXPECT_EQ(lines[2], std::string(" ") + kNoImagePointLine);

  const Vec6 SigC{f.st[idx(StVar::sig_x)],  f.st[idx(StVar::sig_y)],  f.st[idx(StVar::sig_z)],
                  f.st[idx(StVar::sig_xy)], f.st[idx(StVar::sig_yz)], f.st[idx(StVar::sig_zx)]};
  const ImagePointProblem pr =
      make_image_point_problem(f.sub.sig, SigC, f.sub.ad, f.sub.ad_norm, f.sub.N_theta, f.prm.n_y,
                               f.prm.r_y, f.st[idx(StVar::pm)]);
  EXPECT_NE(ImagePoint1(pr, kPlainMarchTrialLimit).status, MarchStatus::Found);
}

TEST(InsideBranch, StatsArePurelyOptional) {
  Fixture f(2.0, kAxialLoading);
  Fixture g(2.0, kAxialLoading);
  SilentTrace silent;
  Vec6 a{}, b{};
  IntegrationStats stats;
  InsideBranch(f.prm, f.sub, f.D, f.st, a, silent, nullptr);
  InsideBranch(g.prm, g.sub, g.D, g.st, b, silent, &stats);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(a[k], b[k]);
  for (std::size_t k = 0; k < kNumStateVars; ++k) EXPECT_EQ(f.st[k], g.st[k]);
}

// A normally consolidated K0 start with the default alpha_0 lies on the
// yield surface up to rounding, but the search function (written with the
// anisotropy norm, +0.001, where the yield test takes alpha_scalar, -0.001)
// finds it outside: the march leaving it outward would never end. Every call
// ends, and an inside sub-step that meets this is elastic.
struct K0Case {
  std::string name;
  double tau_xy;  // host shear stress
  Vec6 dStrain;   // host sign
};
std::ostream& operator<<(std::ostream& os, const K0Case& c) { return os << c.name; }
class NormallyConsolidatedStart : public ::testing::TestWithParam<K0Case> {};

TEST_P(NormallyConsolidatedStart, EndsThroughTheSafeguard) {
  const K0Case& c = GetParam();
  PropsVector props = soft_clay_props();
  props[static_cast<std::size_t>(Param::M_e)] = 1.2;
  props[static_cast<std::size_t>(Param::alpha_0)] = 0.0;
  const Parameters prm = unpack_parameters(props.data());
  const double Sig0[6] = {-60, -100, -60, c.tau_xy, 0, 0};
  const InitialState init = compute_initial_state(prm, Sig0);
  ASSERT_TRUE(init.pm_calculable);
  ASSERT_EQ(init.StVar[idx(StVar::alpha_scalar)], -milli_f);
  const ElasticStiffness el = elastic_stiffness(prm, Sig0, init.StVar[idx(StVar::e_current)], 0);

  // The state as the first sub-step of task 2 sees it.
  const Vec6 sig = negated({Sig0[0], Sig0[1], Sig0[2], Sig0[3], Sig0[4], Sig0[5]});
  const Vec6 ad = anisotropy_vector(init.StVar);
  const double N = Get_LodeRatio(prm.N_c, prm.N_c * (prm.M_e / prm.M_c), sig, ad);
  const Vec6 SigC = init.SigC;
  const ImagePointProblem pr = make_image_point_problem(sig, SigC, ad, norm_3_2(ad), N, prm.n_y,
                                                        prm.r_y, init.StVar[idx(StVar::pm)]);
  EXPECT_GT(pr.F_0, band_f) << "the search function finds the start outside";

  // Both marches end, found or stopped by a safeguard.
  const MarchResult X1 = ImagePoint1(pr), X2 = ImagePoint2(pr);
  EXPECT_LE(X1.trials, kMarchTrialLimit);
  EXPECT_LE(X2.trials, kMarchTrialLimit);
  EXPECT_TRUE(X1.status != MarchStatus::Found || X2.status != MarchStatus::Found);

  // Task 2 over one step: every sub-step ends, inside ones without an image
  // point are elastic, and the results are finite.
  double SigEnd[6], StVarEnd[17], PwEnd = 0;
  std::int32_t iPlastic = 0;
  RecordingTrace trace;
  IntegrationStats stats;
  IntegrateStep(
      prm, StepInput{0, Sig0, 0.0, init.StVar.data(), c.dStrain.data(), el.Dmat.data(), el.Kw, 17},
      StepOutput{SigEnd, &PwEnd, StVarEnd, &iPlastic}, trace, &stats);
  for (double s : SigEnd) EXPECT_TRUE(std::isfinite(s));
  for (double s : StVarEnd) EXPECT_TRUE(std::isfinite(s));
  if (YieldFunction(sig, ad, -milli_f, N, init.StVar[idx(StVar::pm)], prm.n_y, prm.r_y) < 0) {
    EXPECT_GE(stats.substeps_inside, 1);
    EXPECT_GE(stats.substeps_without_image_point, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    DefaultAnisotropy, NormallyConsolidatedStart,
    ::testing::Values(K0Case{"no_shear_loading", 0.0, {0, -1e-3, 0, 0, 0, 0}},
                      K0Case{"no_shear_no_strain", 0.0, {0, 0, 0, 0, 0, 0}},
                      K0Case{"small_shear_loading", -2.0, {0, -1e-3, 0, -1e-4, 0, 0}},
                      K0Case{"small_shear_unloading", -2.0, {0, 1e-3, 0, 0, 0, 0}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tervalin
