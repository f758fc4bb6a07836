// The gradients of the yield function and the plastic potential against
// central differences of the two functions, and their closed-form limits.
#include "kernels/gradients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "common/constants.h"
#include "unit/integration/model_fixture.h"

namespace tervalin {
namespace {

using testing::ad_of;
using testing::anisotropy_state;

// Central differences with a step of kRelStep times the component (or
// kRelStep itself for a zero component) are good to about 1e-8 of the
// gradient's scale here; both bounds leave a margin of two digits.
constexpr double kRelStep = 1e-5;
constexpr double kFdRelTol = 1e-6;
constexpr double kFdAbsTol = 1e-6;
// The expanded normal entries and the compact form differ in rounding only.
constexpr double kFormRelTol = 1e-12;

struct GradientCase {
  std::string name;
  Vec6 sig;     // model sign, tensor shear
  Vec6 A;       // anisotropy state values
  double t;     // N for F, M for G
  double size;  // pm for F, pg for G
};

std::ostream& operator<<(std::ostream& os, const GradientCase& c) { return os << c.name; }

constexpr double n_y = 1.7, r_y = 2.2, n_p = 1.4, m_p = 1.6;

Vec6 fd_gradient(const Vec6& sig, double (*f)(const Vec6&, const GradientCase&),
                 const GradientCase& c) {
  Vec6 g;
  for (std::size_t k = 0; k < 6; ++k) {
    const double h = kRelStep * std::max(std::fabs(sig[k]), 1.0);
    Vec6 up = sig, dn = sig;
    up[k] += h;
    dn[k] -= h;
    g[k] = (f(up, c) - f(dn, c)) / (up[k] - dn[k]);
  }
  return g;
}

double F_of(const Vec6& s, const GradientCase& c) {
  return testing::yield_F(s, ad_of(c.A), c.t, n_y, r_y, c.size);
}
double G_of(const Vec6& s, const GradientCase& c) {
  return testing::potential_G(s, ad_of(c.A), c.t, n_p, m_p, c.size);
}

void expect_near_fd(const Vec6& got, const Vec6& fd) {
  for (std::size_t k = 0; k < 6; ++k) {
    const double tol = std::max(kFdAbsTol, kFdRelTol * std::fabs(fd[k]));
    EXPECT_NEAR(got[k], fd[k], tol) << "entry " << k;
  }
}

// Stresses with and without shear, anisotropies with and without shear,
// Lode ratios, and mean stresses inside and outside (0, size).
const GradientCase kCases[] = {
    {"triaxial_inside", {130, 80, 90, 0, 0, 0}, anisotropy_state(0.2), 1.1, 150},
    {"general_shear_inside",
     {120, 75, 95, 12, -7, 4},
     anisotropy_state(0.15, 0.02, -0.01, 0.03),
     1.05,
     140},
    {"general_shear_other_ratio",
     {60, 110, 70, -9, 5, 15},
     anisotropy_state(-0.1, -0.03, 0.02, 0),
     0.95,
     120},
    {"isotropic_anisotropy_shear", {100, 90, 80, 10, 20, -5}, anisotropy_state(0.0), 1.2, 130},
    {"mean_above_size",
     {220, 180, 200, 10, -20, 5},
     anisotropy_state(0.2, 0.01, 0, -0.02),
     1.1,
     150},
    {"tension", {-20, -30, 5, 4, 3, -2}, anisotropy_state(0.1, 0.01, 0.02, 0.0), 1.1, 150},
    {"near_origin", {2.0, 1.0, 1.5, 0.3, -0.2, 0.1}, anisotropy_state(0.3, 0, 0.01, 0), 1.3, 150},
};

class GradientFd : public ::testing::TestWithParam<GradientCase> {};

TEST_P(GradientFd, YieldFunctionGradientMatchesDifferences) {
  const GradientCase& c = GetParam();
  Vec6 nF;
  Get_dFdS(c.sig, ad_of(c.A), c.t, n_y, r_y, c.size, nF);
  expect_near_fd(nF, fd_gradient(c.sig, F_of, c));
}

TEST_P(GradientFd, PotentialGradientMatchesDifferences) {
  const GradientCase& c = GetParam();
  Vec6 nG;
  Get_dGdS(c.sig, ad_of(c.A), c.t, n_p, m_p, c.size, nG);
  expect_near_fd(nG, fd_gradient(c.sig, G_of, c));
}

// The compact normal entries 3*(r_k - c_r)/D_t.
Vec6 compact_deviatoric_gradient(const Vec6& sig, const Vec6& ad, double t) {
  const double p = testing::mean_of(sig);
  const Vec6 r = testing::relative_of(sig, ad);
  const double D_t = t * t - 1.5 * testing::sum_sq(ad);
  double c_r = 0.0;
  for (std::size_t j = 0; j < 3; ++j) c_r += r[j] * (1.0 + ad[j]);
  for (std::size_t j = 3; j < 6; ++j) c_r += ((three_r2 / 3.0) * sig[j] - p * ad[j]) * ad[j];
  c_r /= 3.0;
  Vec6 g;
  for (std::size_t k = 0; k < 3; ++k) g[k] = 3.0 * (r[k] - c_r) / D_t;
  for (std::size_t k = 3; k < 6; ++k) g[k] = three_r2 * (r2 * sig[k] - p * ad[k]) / D_t;
  return g;
}

TEST_P(GradientFd, ExpandedNormalEntriesAgreeWithCompactForm) {
  const GradientCase& c = GetParam();
  // A size of 0 leaves the deviatoric part alone.
  Vec6 nF, nG;
  Get_dFdS(c.sig, ad_of(c.A), c.t, n_y, r_y, 0.0, nF);
  Get_dGdS(c.sig, ad_of(c.A), c.t, n_p, m_p, 0.0, nG);
  const Vec6 compact = compact_deviatoric_gradient(c.sig, ad_of(c.A), c.t);
  double scale = 0.0;
  for (double v : compact) scale = std::max(scale, std::fabs(v));
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_NEAR(nF[k], compact[k], kFormRelTol * scale) << "entry " << k;
    EXPECT_EQ(nF[k], nG[k]) << "entry " << k;
  }
}

// The expanded normal entries fix the rounding of the gradient: term for
// term and addend for addend as written, for entry k with the other two
// normal directions i < j,
//   -12*[s_k*((a_k - 4)a_k + 6 + 2a_i + a_i^2 + 2a_j + a_j^2 + Q)
//        + s_i*(a_k^2 - a_k + a_i^2 - a_i + a_j^2 + 2a_j - 3 + Q)
//        + s_j*(a_k^2 - a_k + a_j^2 - a_j + a_i^2 + 2a_i - 3 + Q)
//        - 4.242640495300293*(a_4 t_4 + a_5 t_5 + a_6 t_6)] / (18*(3 S_a - 2 t^2)).
TEST_P(GradientFd, ExpandedNormalEntriesInTheirOrderToTheLastBit) {
  const GradientCase& c = GetParam();
  const Vec6 a = ad_of(c.A);
  const Vec6& s = c.sig;
  Vec6 nF;
  Get_dFdS(s, a, c.t, n_y, r_y, 0.0, nF);  // size 0: the deviatoric part alone
  const double Q = a[3] * a[3] + a[4] * a[4] + a[5] * a[5];
  const double S_a = testing::sum_sq(a);
  const std::size_t others[3][2] = {{1, 2}, {0, 2}, {0, 1}};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t i = others[k][0], j = others[k][1];
    const double ak = a[k], ai = a[i], aj = a[j];
    const double bracket =
        s[k] * ((ak - 4.0) * ak + 6.0 + 2.0 * ai + ai * ai + 2.0 * aj + aj * aj + Q) +
        s[i] * (ak * ak - ak + ai * ai - ai + aj * aj + 2.0 * aj - 3.0 + Q) +
        s[j] * (ak * ak - ak + aj * aj - aj + ai * ai + 2.0 * ai - 3.0 + Q) -
        4.242640495300293 * (a[3] * s[3] + a[4] * s[4] + a[5] * s[5]);
    EXPECT_EQ(nF[k], -12.0 * bracket / (18.0 * (3.0 * S_a - 2.0 * (c.t * c.t)))) << "entry " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Stresses, GradientFd, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(Gradients, ZeroAnisotropyGivesTheClosedForm) {
  const Vec6 sig = {130, 80, 90, 12, -7, 4};
  const Vec6 ad{};
  const double t = 1.1;
  Vec6 nF;
  Get_dFdS(sig, ad, t, n_y, r_y, 0.0, nF);
  const double p = testing::mean_of(sig);
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_NEAR(nF[k], 3.0 * (sig[k] - p) / (t * t), 1e-12 * std::fabs(p));
  for (std::size_t k = 3; k < 6; ++k)
    EXPECT_NEAR(nF[k], three_r2 * r2 * sig[k] / (t * t), 1e-12 * std::fabs(p));
}

TEST(Gradients, HydrostaticStressWithoutAnisotropyHasOnlyThePressureTerm) {
  const Vec6 sig = {90, 90, 90, 0, 0, 0};
  const Vec6 ad{};
  Vec6 nF, nG;
  Get_dFdS(sig, ad, 1.1, n_y, r_y, 150.0, nF);
  Get_dGdS(sig, ad, 1.2, n_p, m_p, 150.0, nG);
  EXPECT_NE(nF[0], 0.0);
  EXPECT_NE(nG[0], 0.0);
  for (std::size_t k = 1; k < 3; ++k) {
    EXPECT_EQ(nF[k], nF[0]);
    EXPECT_EQ(nG[k], nG[0]);
  }
  for (std::size_t k = 3; k < 6; ++k) {
    EXPECT_EQ(nF[k], 0.0);
    EXPECT_EQ(nG[k], 0.0);
  }
}

TEST(Gradients, PressureTermOnlyStrictlyBetweenZeroAndSize) {
  const Vec6 A = anisotropy_state(0.2, 0.01, 0, 0);
  const Vec6 sig = {120, 80, 100, 5, 0, 0};  // p = 100
  Vec6 dev, at_size, above;
  Get_dFdS(sig, ad_of(A), 1.1, n_y, r_y, 0.0, dev);
  Get_dFdS(sig, ad_of(A), 1.1, n_y, r_y, 100.0, at_size);
  Get_dFdS(sig, ad_of(A), 1.1, n_y, r_y, 99.0, above);
  EXPECT_EQ(at_size, dev);
  EXPECT_EQ(above, dev);
  Get_dGdS(sig, ad_of(A), 1.2, n_p, m_p, 0.0, dev);
  Get_dGdS(sig, ad_of(A), 1.2, n_p, m_p, 100.0, at_size);
  Get_dGdS(sig, ad_of(A), 1.2, n_p, m_p, 50.0, above);
  EXPECT_EQ(at_size, dev);
  EXPECT_EQ(above, dev);
}

TEST(Gradients, ExchangingTwoAxesExchangesTheirEntries) {
  const Vec6 A = anisotropy_state(0.2, 0.01, -0.02, 0.03);
  const Vec6 sig = {130, 80, 95, 12, -7, 4};
  Vec6 swapped_sig = sig, swapped_A = A;
  std::swap(swapped_sig[0], swapped_sig[1]);
  std::swap(swapped_A[0], swapped_A[1]);
  Vec6 g, gs;
  Get_dFdS(sig, ad_of(A), 1.1, n_y, r_y, 150.0, g);
  Get_dFdS(swapped_sig, ad_of(swapped_A), 1.1, n_y, r_y, 150.0, gs);
  EXPECT_DOUBLE_EQ(gs[0], g[1]);
  EXPECT_DOUBLE_EQ(gs[1], g[0]);
  EXPECT_DOUBLE_EQ(gs[2], g[2]);
}

}  // namespace
}  // namespace tervalin
