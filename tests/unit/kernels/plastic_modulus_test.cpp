// The plastic modulus against the consistency condition it stands for: its
// derivatives of F with respect to pm and to the anisotropy, taken here by
// central differences of the yield function, combined with the hardening
// rates measured on the plastic potential.
#include "kernels/plastic_modulus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "common/constants.h"
#include "kernels/gradients.h"
#include "unit/integration/model_fixture.h"

namespace tervalin {
namespace {

using testing::ad_of;
using testing::anisotropy_state;
using testing::sample_parameters;

// Differences of F in pm and in the anisotropy entries: relative step 1e-6,
// good to about 1e-9 relative; the modulus is held to 1e-6.
constexpr double kRelStep = 1e-6;
constexpr double kRelTol = 1e-6;

struct ModulusCase {
  std::string name;
  Vec6 sig;
  Vec6 A;
  double pm;
  double pg;
  double M;
  double N;
};

std::ostream& operator<<(std::ostream& os, const ModulusCase& c) { return os << c.name; }

// The modulus written on its definition: K = -dF/dpm * h * eps_v -
// mu * Phi/a * (alpha . dF/dalpha) * (T*max(0, eps_v) + (1 - T)*eps_q), with
// eps_v the trace of the potential gradient and the derivatives of F by
// differences (the anisotropy size of F follows the anisotropy).
double expected_modulus(const ModulusCase& c, const Parameters& prm, double e) {
  const Vec6 ad = ad_of(c.A);
  const double a = std::sqrt(1.5 * testing::sum_sq(ad));
  auto F = [&](const Vec6& adv, double pm) {
    return testing::yield_F(c.sig, adv, c.N, prm.n_y, prm.r_y, pm);
  };
  const double hpm = kRelStep * c.pm;
  const double dF_dpm = (F(ad, c.pm + hpm) - F(ad, c.pm - hpm)) / (2.0 * hpm);
  double alpha_dF = 0.0;
  for (std::size_t k = 0; k < 6; ++k) {
    const double h = kRelStep * std::max(std::fabs(ad[k]), 1e-3);
    Vec6 up = ad, dn = ad;
    up[k] += h;
    dn[k] -= h;
    alpha_dF += ad[k] * (F(up, c.pm) - F(dn, c.pm)) / (2.0 * h);
  }
  Vec6 nG;
  Get_dGdS(c.sig, ad, c.M, prm.n_p, prm.m_p, c.pg, nG);
  const double eps_v = nG[0] + nG[1] + nG[2];
  const double p = testing::mean_of(c.sig);
  const Vec6 r = testing::relative_of(c.sig, ad);
  const double D_M = c.M * c.M - 1.5 * testing::sum_sq(ad);
  double gg = 0.0;
  for (double rk : r) gg += (3.0 * rk / D_M) * (3.0 * rk / D_M);
  const double eps_q = std::sqrt(two_thirds_f * gg);
  const Vec6 s = {c.sig[0] - p,  c.sig[1] - p,  c.sig[2] - p,
                  r2 * c.sig[3], r2 * c.sig[4], r2 * c.sig[5]};
  const double eta = std::sqrt(1.5 * testing::sum_sq(s)) / p;
  const double T = std::tanh(prm.a_r * std::pow(std::max(0.0, 1.0 - eta / c.M), prm.b_r));
  const double lk = prm.lambda - prm.kappa;
  const double Phi = prm.psi_r * (1.0 - T) +
                     std::pow(c.M / c.N, prm.n_y) * lk * std::log(prm.r_y) * T -
                     lk * std::pow((c.M - a) / (c.N - a), prm.n_y) * std::log(prm.r_y);
  const double h = (1.0 + e) * c.pm / lk;
  return -dF_dpm * h * eps_v -
         prm.mu * Phi / a * alpha_dF * (T * std::max(0.0, eps_v) + (1.0 - T) * eps_q);
}

// Anisotropies whose normal values average to 1, with and without shear;
// compactive and dilatant flow, stress ratios below and above M.
const ModulusCase kCases[] = {
    {"triaxial_compactive", {110, 80, 80, 0, 0, 0}, anisotropy_state(0.2), 150, 160, 1.2, 1.1},
    {"general_shear",
     {120, 75, 95, 12, -7, 4},
     anisotropy_state(0.15, 0.02, -0.01, 0.03),
     140,
     150,
     1.15,
     1.05},
    {"dilatant",
     {40, 150, 40, 10, 0, -5},
     anisotropy_state(0.1, 0.0, 0.02, 0.0),
     400,
     450,
     1.2,
     1.1},
    {"negative_anisotropy",
     {60, 110, 70, -9, 5, 15},
     anisotropy_state(-0.1, -0.03, 0.02, 0),
     130,
     140,
     1.0,
     0.95},
};

class ModulusConsistency : public ::testing::TestWithParam<ModulusCase> {};

TEST_P(ModulusConsistency, MatchesTheDerivativesOfTheYieldFunction) {
  const ModulusCase& c = GetParam();
  const Parameters prm = sample_parameters();
  const double e = 0.7;
  const double a = std::sqrt(1.5 * testing::sum_sq(ad_of(c.A)));
  double pg = c.pg;
  const double K = PlasticModulus(c.sig, c.A, c.pm, pg, a, c.M, c.N, e, prm);
  const double expected = expected_modulus(c, prm, e);
  EXPECT_NEAR(K, expected, kRelTol * std::fabs(expected));
  EXPECT_EQ(pg, c.pg) << "pg is raised only to a mean stress above it";
}

INSTANTIATE_TEST_SUITE_P(States, ModulusConsistency, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(PlasticModulus, NoMeanStressGivesZero) {
  const Parameters prm = sample_parameters();
  const Vec6 A = anisotropy_state(0.2, 0.01, 0, 0);
  for (const Vec6& sig : {Vec6{-10, 5, -25, 3, 0, 1}, Vec6{10, -10, 0, 4, 0, 0}}) {
    double pg = 50.0;
    EXPECT_EQ(PlasticModulus(sig, A, 100.0, pg, 0.2, 1.2, 1.1, 0.7, prm), 0.0);
    EXPECT_EQ(pg, 50.0);
  }
}

TEST(PlasticModulus, IsotropicStateKeepsOnlyThePmTerm) {
  Parameters prm = sample_parameters();
  const Vec6 A = anisotropy_state(0.0);
  const Vec6 sig = {130, 90, 80, 0, 0, 0};
  const double pm = 150, pg_in = 160, M = 1.2, N = 1.1, e = 0.7;
  double pg = pg_in;
  const double K = PlasticModulus(sig, A, pm, pg, 0.0, M, N, e, prm);
  // With alpha = 0 the anisotropy rate is irrelevant: a large mu changes nothing.
  prm.mu = 1e6;
  double pg2 = pg_in;
  EXPECT_EQ(PlasticModulus(sig, A, pm, pg2, 0.0, M, N, e, prm), K);
  const auto F = [&](double pmv) {
    return testing::yield_F(sig, Vec6{}, N, prm.n_y, prm.r_y, pmv);
  };
  const double h = 1e-6 * pm;
  const double dF_dpm = (F(pm + h) - F(pm - h)) / (2 * h);
  Vec6 nG;
  Get_dGdS(sig, Vec6{}, M, prm.n_p, prm.m_p, pg_in, nG);
  const double expected =
      -dF_dpm * (1 + e) * pm / (prm.lambda - prm.kappa) * (nG[0] + nG[1] + nG[2]);
  EXPECT_NEAR(K, expected, kRelTol * std::fabs(expected));
}

TEST(PlasticModulus, MeanStressAbovePgRaisesPg) {
  const Parameters prm = sample_parameters();
  const Vec6 A = anisotropy_state(0.2);
  const Vec6 sig = {130, 100, 70, 5, 0, 0};  // p = 100
  double pg = 90.0;
  PlasticModulus(sig, A, 150.0, pg, 0.2, 1.2, 1.1, 0.7, prm);
  EXPECT_EQ(pg, 100.0);
}

TEST(PlasticModulus, MeanStressWithinTheBandOfPmDropsThePmTerm) {
  // At p = pm (snapped) only the anisotropy term is left; it does not depend
  // on h, so the factor (1 + e) leaves K unchanged.
  const Parameters prm = sample_parameters();
  const Vec6 A = anisotropy_state(0.2, 0.01, 0, 0);
  const Vec6 sig = {130, 100, 70, 5, 0, 0};  // p = 100
  const double pm = 100.0 + 5e-6;
  double pg1 = 120.0, pg2 = 120.0;
  const double K1 = PlasticModulus(sig, A, pm, pg1, 0.2, 1.2, 1.1, 0.7, prm);
  const double K2 = PlasticModulus(sig, A, pm, pg2, 0.2, 1.2, 1.1, 3.0, prm);
  EXPECT_NE(K1, 0.0);
  EXPECT_EQ(K1, K2);
}

// The snap onto pm reaches 1e-5 in single precision, 9.999999747378752e-6,
// and no further: a mean stress 9.9999999e-6 below pm keeps its pm term,
// whose factor (1 + e) then shows in K.
TEST(PlasticModulus, SnapOntoPmEndsAtTheSinglePrecisionBand) {
  const Parameters prm = sample_parameters();
  const Vec6 A = anisotropy_state(0.2, 0.01, 0, 0);
  const Vec6 sig = {130, 100, 70, 5, 0, 0};  // p = 100
  const auto K_at = [&](double pm, double e) {
    double pg = 120.0;
    return PlasticModulus(sig, A, pm, pg, 0.2, 1.2, 1.1, e, prm);
  };
  const double outside = 100.0 + 9.9999999e-6, inside = 100.0 + 9.9999997e-6;
  ASSERT_GT(outside - 100.0, band_f);
  ASSERT_LE(outside - 100.0, 1e-5);
  ASSERT_LE(inside - 100.0, band_f);
  EXPECT_NE(K_at(outside, 0.7), K_at(outside, 3.0)) << "not snapped: the pm term counts";
  EXPECT_EQ(K_at(inside, 0.7), K_at(inside, 3.0)) << "snapped: the pm term is dropped";
}

// Dilatant flow with anisotropy: the volumetric part of the anisotropy
// rate takes max(0, eps_v) = 0. With T = 1 exactly (a_r = 100 below the
// critical ratio) that part is the whole rate, so the anisotropy term
// vanishes and K does not depend on mu; eps_v itself would make it depend.
TEST(PlasticModulus, DilatantFlowAtFullWeightHasNoAnisotropyTerm) {
  Parameters prm = sample_parameters();
  prm.a_r = 100.0;
  const Vec6 A = anisotropy_state(0.2);
  const Vec6 ad = ad_of(A);
  const Vec6 sig = {90, 120, 90, 0, 0, 0};  // s = 150 ad: eta = 0.3 > a = 0.2
  const double pm = 150, M = 1.2, N = 1.1, e = 0.7, a = 0.2;
  // pg below p: pg is raised to p and eps_v is the deviatoric trace alone.
  Vec6 nG;
  Get_dGdS(sig, ad, M, prm.n_p, prm.m_p, 100.0, nG);
  ASSERT_LT(nG[0] + nG[1] + nG[2], 0.0) << "dilatant";
  const auto K_with = [&](double mu, double a_r) {
    Parameters q = prm;
    q.mu = mu;
    q.a_r = a_r;
    double pg = 90.0;
    return PlasticModulus(sig, A, pm, pg, a, M, N, e, q);
  };
  EXPECT_EQ(K_with(5.0, 100.0), K_with(50.0, 100.0));
  EXPECT_EQ(K_with(5.0, 100.0), K_with(0.0, 100.0));
  // Below full weight the deviatoric part drives the anisotropy: the state
  // has an anisotropy term that mu scales.
  EXPECT_NE(K_with(5.0, 1.0), K_with(50.0, 1.0));
}

}  // namespace
}  // namespace tervalin
