// The plastic branch on the yield surface: the consistency condition, the
// elastic unloading and its error-log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "diagnostics/line_format.h"
#include "diagnostics/trace.h"
#include "integration/substep.h"
#include "kernels/elastoplastic_matrix.h"
#include "kernels/gradients.h"
#include "kernels/invariants.h"
#include "material/elasticity.h"
#include "material/initial_state.h"
#include "unit/integration/model_fixture.h"

namespace tervalin {
namespace {

using testing::ad_of;
using testing::anisotropy_state;

// Halving the increment must divide the drift of F by about 4 (second
// order); the band allows for the third-order terms of the largest steps.
constexpr double kMinRatio = 3.5, kMaxRatio = 4.5;
constexpr int kHalvings = 8;

// A shear-free state on the yield surface with equal Lode ratios, so that
// the consistency condition the modulus is built on holds for the law that
// changes the state: the size of the anisotropy equals its stored value
// and the flow is compactive.
struct SurfaceState {
  Parameters prm;
  SubStep sub;
  StateVector st{};
  Mat6 D;
};

SurfaceState surface_state(const Vec6& sig) {
  SurfaceState s;
  s.prm = testing::sample_parameters();
  s.prm.M_e = s.prm.M_c;
  const Vec6 A = anisotropy_state(0.2);
  s.sub.sig = sig;
  s.sub.ad = ad_of(A);
  s.sub.ad_norm = norm_3_2(s.sub.ad);
  s.sub.M_theta = s.prm.M_c;
  s.sub.N_theta = s.prm.N_c;
  s.sub.e = 0.8;
  for (std::size_t k = 0; k < 6; ++k) s.st[k] = A[k];
  s.st[idx(StVar::alpha_scalar)] = s.sub.ad_norm;
  s.st[idx(StVar::pm)] =
      testing::pm_on_surface(sig, s.sub.ad, s.sub.ad_norm, s.prm.N_c, s.prm.n_y, s.prm.r_y);
  const double p = mean_stress(sig);
  const double K = p * (1.0 + s.sub.e) / s.prm.kappa;
  s.D = testing::elastic_matrix(K, 1.5 * (1.0 - 2.0 * s.prm.nu) * K / (1.0 + s.prm.nu));
  return s;
}

double yield_after(const SurfaceState& s, const Vec6& dSig, const StateVector& st) {
  Vec6 sig;
  for (std::size_t k = 0; k < 6; ++k) sig[k] = s.sub.sig[k] + dSig[k];
  return YieldFunction(sig, anisotropy_vector(st), st[idx(StVar::alpha_scalar)], s.sub.N_theta,
                       st[idx(StVar::pm)], s.prm.n_y, s.prm.r_y);
}

class Consistency : public ::testing::TestWithParam<Vec6> {};

TEST_P(Consistency, DriftOfTheYieldFunctionIsSecondOrder) {
  SurfaceState s = surface_state(GetParam());
  ASSERT_NEAR(YieldFunction(s.sub.sig, s.sub.ad, s.st[idx(StVar::alpha_scalar)], s.sub.N_theta,
                            s.st[idx(StVar::pm)], s.prm.n_y, s.prm.r_y),
              0.0, 1e-9);
  // A loading increment along the yield-function gradient, of size 1e-4.
  Vec6 nF;
  Get_dFdS(s.sub.sig, s.sub.ad, s.sub.N_theta, s.prm.n_y, s.prm.r_y, s.st[idx(StVar::pm)], nF);
  const double size = std::sqrt(testing::sum_sq(nF));
  Vec6 deps;
  for (std::size_t k = 0; k < 6; ++k) deps[k] = 1e-4 * nF[k] / size;
  double prev = 0.0;
  double scale = 1.0;
  for (int i = 0; i <= kHalvings; ++i, scale *= 0.5) {
    SubStep sub = s.sub;
    for (std::size_t k = 0; k < 6; ++k) sub.dEps[k] = scale * deps[k];
    StateVector st = s.st;
    Vec6 dSig;
    SilentTrace trace;
    PlasticBranch(s.prm, sub, s.D, st, dSig, trace, nullptr);
    ASSERT_GT(st[idx(StVar::pm)], s.st[idx(StVar::pm)]) << "the step loads plastically";
    const double drift = std::fabs(yield_after(s, dSig, st));
    if (i > 0) {
      EXPECT_GT(prev / drift, kMinRatio) << "halving " << i;
      EXPECT_LT(prev / drift, kMaxRatio) << "halving " << i;
    }
    prev = drift;
  }
}

INSTANTIATE_TEST_SUITE_P(States, Consistency,
                         ::testing::Values(Vec6{80, 110, 80, 0, 0, 0}, Vec6{95, 120, 70, 0, 0, 0},
                                           Vec6{100, 60, 90, 0, 0, 0}));

TEST(PlasticBranch, UnloadingIsElasticAndKeepsTheHardeningState) {
  SurfaceState s = surface_state({80, 110, 80, 0, 0, 0});
  s.st[idx(StVar::alpha_scalar)] = -0.2;  // as initialisation stores a negative alpha_0
  s.sub.dEps = {2e-5, -1e-4, 1e-5, 3e-5, 0, -1e-5};
  StateVector st = s.st;
  Vec6 dSig, elastic;
  SilentTrace trace;
  PlasticBranch(s.prm, s.sub, s.D, st, dSig, trace, nullptr);
  MulMatVec(s.D, s.sub.dEps, elastic);
  EXPECT_EQ(dSig, elastic);
  EXPECT_EQ(st[idx(StVar::pm)], s.st[idx(StVar::pm)]);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(st[k], 1.0 + s.sub.ad[k]);
  // The stored size is rewritten as the norm of the vector.
  EXPECT_EQ(st[idx(StVar::alpha_scalar)], s.sub.ad_norm);
}

std::string line_of(std::string_view label, double v) {
  return std::string(FreeFormatLine().text(label).real(v).view());
}
std::string vec_line(std::string_view label, const Vec6& v) {
  return std::string(FreeFormatLine().text(label).reals(v.data(), 3).view());
}

TEST(PlasticBranch, WritesItsLinesInOrder) {
  SurfaceState s = surface_state({80, 110, 80, 0, 0, 0});
  s.sub.dEps = {-2e-5, 1e-4, -1e-5, 0, 0, 0};
  StateVector st = s.st;
  Vec6 dSig;
  RecordingTrace trace;
  PlasticBranch(s.prm, s.sub, s.D, st, dSig, trace, nullptr);
  const auto lines = trace.lines(LogUnit::Error);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], " F > 0. ");
  EXPECT_EQ(lines[1].rfind(" pg =  ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], " Get_dFdS and  Get_dGdS are determined");
  EXPECT_EQ(lines[3].rfind(" PlasticModulus =  ", 0), 0u) << lines[3];
  const double dpm = st[idx(StVar::pm)] - s.st[idx(StVar::pm)];
  EXPECT_EQ(lines[4].rfind(" dpm =  ", 0), 0u) << lines[4];
  EXPECT_NEAR(std::stod(lines[4].substr(8)), dpm, 1e-12 * std::fabs(dpm));
  EXPECT_EQ(lines[5].rfind(" dad =  ", 0), 0u) << lines[5];
  EXPECT_EQ(lines[6], line_of("pm = ", st[idx(StVar::pm)]));
  EXPECT_EQ(lines[7], vec_line("ad = ", s.sub.ad)) << "the vector of the start of the sub-step";
  EXPECT_EQ(lines[8], "  END OF F > 0 ");
}

// A soft clay initialised isotropically at 177 kPa with alpha_0 = 0.88:
// pm is about 2.7e18, and in the first sub-step of the next step, on the
// surface, the plastic modulus and so the loading index are not a number.
// The sub-step is elastic, says so in the error log, and pm and the
// anisotropy keep their values (they became NaN for every later call).
Parameters soft_clay_at_high_anisotropy() {
  Parameters prm = testing::sample_parameters();
  prm.kappa = 0.02, prm.nu = 0.2, prm.lambda = 0.2, prm.M_c = 1.2, prm.M_e = 0.9;
  prm.N_c = 1.0, prm.n_y = 2, prm.r_y = 2, prm.n_p = 2, prm.m_p = 1.5, prm.mu = 10;
  prm.psi_r = 0.5, prm.a_r = 1, prm.b_r = 1, prm.alpha_0 = 0.88, prm.h_l = 0.01;
  prm.phi_1 = 0.2, prm.e_0 = 1.2, prm.StepSize = 4;
  return prm;
}

TEST(PlasticBranch, LoadingIndexNotANumberGivesAnElasticSubStepAndKeepsTheState) {
  const Parameters prm = soft_clay_at_high_anisotropy();
  const double Sig0[6] = {-177, -177, -177, 0, 0, 0};
  const InitialState init = compute_initial_state(prm, Sig0);
  ASSERT_TRUE(std::isfinite(init.pm));
  ASSERT_GT(init.pm, 1e18);
  const ElasticStiffness el = elastic_stiffness(prm, Sig0, prm.e_0, 0);
  const double dStrain[6] = {-0.001, 0.002, -0.001, 0.001, 0, 0};
  double SigEnd[6], PwEnd = 0;
  StateVector StVarEnd{};
  std::int32_t iPlastic = 0;
  RecordingTrace trace;
  IntegrateStep(prm, StepInput{0, Sig0, 0.0, init.StVar.data(), dStrain, el.Dmat.data(), 0.0, 17},
                StepOutput{SigEnd, &PwEnd, StVarEnd.data(), &iPlastic}, trace);

  const auto lines = trace.lines(LogUnit::Error);
  const auto modulus = std::find(lines.begin(), lines.end(), line_of("PlasticModulus = ", NAN));
  ASSERT_NE(modulus, lines.end()) << "the step must reach a modulus that is not a number";
  ASSERT_LT(modulus + 2, lines.end());
  std::string nan_line = " ";  // appended: GCC 12 -O3 warns (-Wrestrict) on " " + string
  nan_line += kNanLoadingIndexLine;
  EXPECT_EQ(*(modulus + 1), nan_line);
  EXPECT_EQ(*(modulus + 2), line_of("dpm = ", 0.0));

  EXPECT_EQ(StVarEnd[idx(StVar::pm)], init.pm);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(StVarEnd[k], init.StVar[k]) << k;
  EXPECT_TRUE(std::isfinite(StVarEnd[idx(StVar::alpha_scalar)]));
  // Every sub-step of this step is elastic: the stress moves by D dEps
  // (host sign on both sides).
  Vec6 elastic;
  const Vec6 deps{dStrain[0], dStrain[1], dStrain[2], dStrain[3], dStrain[4], dStrain[5]};
  MulMatVec(el.Dmat, deps, elastic);
  for (std::size_t k = 0; k < 6; ++k)
    EXPECT_NEAR(SigEnd[k], Sig0[k] + elastic[k], 1e-9 * std::fabs(elastic[0])) << k;
}

}  // namespace
}  // namespace tervalin
