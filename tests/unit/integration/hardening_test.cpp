// The hardening law: what it keeps and how pm follows the volumetric
// plastic strain.
#include "integration/hardening.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace tervalin
