// The hardening law: what it keeps and how pm follows the volumetric
// plastic strain.
#include "integration/hardening.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "common/constants.h"
#include "kernels/invariants.h"
#include "unit/integration/model_fixture.h"

namespace tervalin {
namespace {

using testing::ad_of;
using testing::anisotropy_state;
using testing::sample_parameters;

constexpr double kRelTol = 1e-13;

StateVector state_with(const Vec6& A, double a_s, double pm) {
  StateVector st{};
  for (std::size_t k = 0; k < 6; ++k) st[k] = A[k];
  st[idx(StVar::alpha_scalar)] = a_s;
  st[idx(StVar::pm)] = pm;
  return st;
}

const Vec6 kS = {20, -10, -10, 5, 0, 0};              // a deviator, sqrt(2) form
const Vec6 kFlow = {0.8, -0.1, 0.2, 0.3, -0.2, 0.1};  // compactive (trace > 0)

TEST(HardeningLaw, ZeroMultiplierOnlyRewritesTheScalarSize) {
  const Parameters prm = sample_parameters();
  const Vec6 A = anisotropy_state(-0.001, 0.01, 0.0, -0.02);
  const Vec6 ad = ad_of(A);
  StateVector st = state_with(A, -0.001, 150.0);
  const HardeningIncrement inc =
      HardeningLaw(0.0, kFlow, kS, 100.0, ad, -0.001, 0.7, 1.2, 1.1, prm, st);
  EXPECT_EQ(inc.dpm, 0.0);
  for (double d : inc.dad) EXPECT_EQ(d, 0.0);
  EXPECT_EQ(st[idx(StVar::pm)], 150.0);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(st[k], (1.0 + ad[k]));
  for (std::size_t k = 3; k < 6; ++k) EXPECT_EQ(st[k], ad[k] / r2);
  // The stored size becomes the norm of the unchanged vector.
  EXPECT_EQ(st[idx(StVar::alpha_scalar)], norm_3_2(ad));
  EXPECT_GT(st[idx(StVar::alpha_scalar)], 0.0);
}

TEST(HardeningLaw, PmFollowsTheSignOfTheVolumetricPlasticStrain) {
  const Parameters prm = sample_parameters();
  const Vec6 A = anisotropy_state(0.2);
  const Vec6 ad = ad_of(A);
  const double pm = 150.0, e = 0.7, Lambda = 1e-3;
  for (double sign : {1.0, -1.0}) {
    Vec6 flow = kFlow;
    for (std::size_t k = 0; k < 3; ++k) flow[k] *= sign;
    StateVector st = state_with(A, 0.2, pm);
    const HardeningIncrement inc =
        HardeningLaw(Lambda, flow, kS, 100.0, ad, 0.2, e, 1.2, 1.1, prm, st);
    const double deps_v = Lambda * flow[0] + Lambda * flow[1] + Lambda * flow[2];
    EXPECT_NEAR(inc.dpm, (1 + e) * pm * deps_v / (prm.lambda - prm.kappa),
                kRelTol * std::fabs(inc.dpm));
    if (sign > 0)
      EXPECT_GT(st[idx(StVar::pm)], pm);
    else
      EXPECT_LT(st[idx(StVar::pm)], pm) << "dilatant flow softens";
  }
}

// dpm = (((1 + e)*pm)*deps_v)/(lambda - kappa), in that order; over these
// multipliers dividing deps_v first rounds differently in some case.
TEST(HardeningLaw, PmIncrementInItsOrderToTheLastBit) {
  const Parameters prm = sample_parameters();
  const Vec6 A = anisotropy_state(0.2);
  const Vec6 ad = ad_of(A);
  const double pm = 153.7, e = 0.83;
  bool told_apart = false;
  for (double Lambda : {1e-3, 3.7e-4, 2.2e-5, 7.1e-3, 5.5e-4}) {
    StateVector st = state_with(A, 0.2, pm);
    const HardeningIncrement inc =
        HardeningLaw(Lambda, kFlow, kS, 100.0, ad, 0.2, e, 1.2, 1.1, prm, st);
    const double deps_v = Lambda * kFlow[0] + Lambda * kFlow[1] + Lambda * kFlow[2];
    const double dpm = (1.0 + e) * pm * deps_v / (prm.lambda - prm.kappa);
    EXPECT_EQ(inc.dpm, dpm) << Lambda;
    EXPECT_EQ(st[idx(StVar::pm)], pm + dpm);
    told_apart = told_apart || (1.0 + e) * pm * (deps_v / (prm.lambda - prm.kappa)) != dpm;
  }
  EXPECT_TRUE(told_apart);
}

TEST(HardeningLaw, AnisotropyChangesOnlyInSize) {
  // The initial form (-k, 2k, -k, 0, 0, 0) is kept whatever the flow and
  // the stress; only k changes, and the zero shear entries stay zero.
  Parameters prm = sample_parameters();
  const Vec6 A = anisotropy_state(0.2);
  const Vec6 ad = ad_of(A);
  for (const Vec6& x : {kS, Vec6{-30, 50, -20, 10, 20, -5}, Vec6{0, 0, 0, 0, 0, 0}}) {
    StateVector st = state_with(A, 0.15, 150.0);
    const HardeningIncrement inc =
        HardeningLaw(2e-3, kFlow, x, 90.0, ad, 0.15, 0.7, 1.2, 1.1, prm, st);
    const double k = st[idx(StVar::alpha_y)] - 1.0;
    EXPECT_NE(k, ad[1]) << "the size changed";
    EXPECT_EQ(st[idx(StVar::alpha_x)], st[idx(StVar::alpha_z)]);
    EXPECT_NEAR(st[idx(StVar::alpha_x)] - 1.0, -k / 2.0, kRelTol);
    for (std::size_t j = 3; j < 6; ++j) EXPECT_EQ(st[j], 0.0);
    EXPECT_NEAR(st[idx(StVar::alpha_scalar)],
                norm_3_2(ad_of({st[0], st[1], st[2], st[3], st[4], st[5]})), kRelTol);
    // dad is parallel to ad.
    for (std::size_t j = 0; j < 3; ++j)
      EXPECT_NEAR(inc.dad[j] * ad[1], inc.dad[1] * ad[j], kRelTol);
  }
}

TEST(HardeningLaw, StressRatioAtCriticalLeavesOnlyDeviatoricDrive) {
  // eta_h >= M gives T = 0: the volumetric strain no longer drives dad, so
  // flows with the same deviatoric part but a different trace give the same dad.
  const Parameters prm = sample_parameters();
  const Vec6 A = anisotropy_state(0.2);
  const Vec6 ad = ad_of(A);
  const Vec6 x = {100, -50, -50, 0, 0, 0};  // eta_h = 1.5 at p_x = 100
  Vec6 flow2 = kFlow;
  for (std::size_t k = 0; k < 3; ++k) flow2[k] += 0.3;
  StateVector st1 = state_with(A, 0.2, 150.0), st2 = st1;
  const HardeningIncrement i1 =
      HardeningLaw(1e-3, kFlow, x, 100.0, ad, 0.2, 0.7, 1.2, 1.1, prm, st1);
  const HardeningIncrement i2 =
      HardeningLaw(1e-3, flow2, x, 100.0, ad, 0.2, 0.7, 1.2, 1.1, prm, st2);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(i1.dad[k], i2.dad[k], 1e-15);
  EXPECT_NE(i1.dpm, i2.dpm);
}

// The law written out step by step, independently of the library's code:
// plastic strain, its volumetric and deviatoric measures, dpm, the stress
// ratio and the weight T, the target term, the direction and dad, and the
// new state. The anisotropy has shear entries and the flow shear strains,
// so a shear factor or a sign of any component shows.
struct LawCase {
  const char* name;
  Vec6 flow;  // nG
  Vec6 x;     // deviator, sqrt(2) form
  double p_x;
};

std::ostream& operator<<(std::ostream& os, const LawCase& c) { return os << c.name; }

class HardeningFormulas : public ::testing::TestWithParam<LawCase> {};

TEST_P(HardeningFormulas, EachStepAsWrittenOut) {
  const LawCase& c = GetParam();
  const Parameters prm = sample_parameters();
  const Vec6 A = anisotropy_state(0.25, 0.02, -0.015, 0.01);
  const Vec6 alpha = ad_of(A);
  const double a_s = 0.24, pm = 130.0, e = 0.9, M = 1.15, N = 1.05, Lambda = 2e-3;
  StateVector st = state_with(A, a_s, pm);
  const HardeningIncrement inc =
      HardeningLaw(Lambda, c.flow, c.x, c.p_x, alpha, a_s, e, M, N, prm, st);

  Vec6 d;
  for (std::size_t k = 0; k < 6; ++k) d[k] = Lambda * c.flow[k];
  const double dv = d[0] + d[1] + d[2];
  const double de[6] = {(2 * d[0] - d[1] - d[2]) / 3,
                        (2 * d[1] - d[0] - d[2]) / 3,
                        (2 * d[2] - d[0] - d[1]) / 3,
                        r2 * d[3],
                        r2 * d[4],
                        r2 * d[5]};
  double de2 = 0;
  for (double v : de) de2 += v * v;
  const double dq = std::sqrt(0.6666666865348816 * de2);
  const double dpm = (1 + e) * pm * dv / (prm.lambda - prm.kappa);
  double eta = 0;
  if (c.p_x != 0) {
    double sum = 0;
    for (double v : c.x) sum += (v / c.p_x) * (v / c.p_x);
    eta = std::sqrt(1.5 * sum);
  }
  const double T = std::tanh(prm.a_r * std::pow(std::max(0.0, 1 - eta / M), prm.b_r));
  const double Phi = (std::pow(M / N, prm.n_y) * T - std::pow((M - a_s) / (N - a_s), prm.n_y)) *
                         std::log(prm.r_y) * (prm.lambda - prm.kappa) +
                     prm.psi_r * (1 - T);
  double aa = 0;
  for (double v : alpha) aa += v * v;
  const double a = std::sqrt(1.5 * aa);
  Vec6 dad, next;
  for (std::size_t k = 0; k < 6; ++k) {
    dad[k] = prm.mu * (T * dv + (1 - T) * dq) * Phi * alpha[k] / a;
    next[k] = alpha[k] + dad[k];
  }

  const auto near = [](double got, double want, const char* what) {
    EXPECT_NEAR(got, want, kRelTol * std::max(1e-300, std::fabs(want))) << what;
  };
  near(inc.dpm, dpm, "dpm");
  for (std::size_t k = 0; k < 6; ++k) {
    near(inc.dad[k], dad[k], "dad");
    EXPECT_NE(inc.dad[k], 0.0) << "every component moves, " << k;
  }
  near(st[idx(StVar::alpha_x)], 1 + next[0], "alpha_x");
  near(st[idx(StVar::alpha_y)], 1 + next[1], "alpha_y");
  near(st[idx(StVar::alpha_z)], 1 + next[2], "alpha_z");
  near(st[idx(StVar::alpha_xy)], next[3] / r2, "alpha_xy");
  near(st[idx(StVar::alpha_yz)], next[4] / r2, "alpha_yz");
  near(st[idx(StVar::alpha_zx)], next[5] / r2, "alpha_zx");
  double nn = 0;
  for (double v : next) nn += v * v;
  near(st[idx(StVar::alpha_scalar)], std::sqrt(1.5 * nn), "alpha_scalar");
  near(st[idx(StVar::pm)], pm + dpm, "pm");
}

INSTANTIATE_TEST_SUITE_P(
    HardeningLaw, HardeningFormulas,
    ::testing::Values(
        // eta_h about 0.37 of M = 1.15: T between 0 and tanh(a_r).
        LawCase{"compactive_below_critical", kFlow, {30, -10, -20, 8, -5, 3}, 100.0},
        LawCase{"dilatant_below_critical",
                {-0.3, 0.1, -0.2, 0.3, -0.2, 0.1},
                {30, -10, -20, 8, -5, 3},
                100.0},
        // p_x = 0: eta_h = 0, T = tanh(a_r).
        LawCase{"zero_mean_stress", kFlow, {30, -10, -20, 8, -5, 3}, 0.0},
        // eta_h = 1.5 > M: T = 0.
        LawCase{"beyond_critical", kFlow, {100, -50, -50, 0, 0, 0}, 100.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervalin
