// The Lode-dependent ratio, the yield function and the invariants they rest on.
#include "kernels/invariants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/constants.h"
#include "unit/integration/model_fixture.h"

namespace tervalin {
namespace {

using testing::ad_of;
using testing::anisotropy_state;

// The Lode term carries 3*sqrt(3)/2 in single precision, so a triaxial
// state gives |D| = 1 only to about 4e-8, and the ratio X_c or X_e to about
// 1.5e-8.
constexpr double kLodeTol = 5e-8;

struct LodeCase {
  std::string name;
  Vec6 sig;
  Vec6 ad;
  double expected;
};

std::ostream& operator<<(std::ostream& os, const LodeCase& c) { return os << c.name; }

constexpr double kXc = 1.2, kXe = 0.9;
const double kT = std::pow(kXe / kXc, 4.0);
const double kNeutral = kXc * std::pow(2.0 * kT / (1.0 + kT), 0.25);

class LodeRatio : public ::testing::TestWithParam<LodeCase> {};

TEST_P(LodeRatio, InterpolatesBetweenCompressionAndExtension) {
  const LodeCase& c = GetParam();
  EXPECT_NEAR(Get_LodeRatio(kXc, kXe, c.sig, c.ad), c.expected, kLodeTol);
}

// ad = (-0.25, 0.5, -0.25): stresses on its axis are exact in binary, so
// that r = 0 holds exactly.
const Vec6 kAxisAd = {-0.25, 0.5, -0.25, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Stresses, LodeRatio,
    ::testing::Values(
        LodeCase{"triaxial_compression", {300, 100, 100, 0, 0, 0}, {}, kXc},
        LodeCase{"triaxial_extension", {100, 300, 300, 0, 0, 0}, {}, kXe},
        LodeCase{"vertical_compression", {100, 300, 100, 0, 0, 0}, {}, kXc},
        LodeCase{"isotropic", {150, 150, 150, 0, 0, 0}, {}, kNeutral},
        // s = p*ad: the stress lies on the anisotropy axis, J2 = 0.
        LodeCase{"on_anisotropy_axis", {75, 150, 75, 0, 0, 0}, kAxisAd, kNeutral},
        // Pure shear: J3 = 0, D = 0.
        LodeCase{"pure_shear", {100, 100, 100, 40, 0, 0}, {}, kNeutral},
        // Compression relative to the anisotropy axis: r is triaxial.
        LodeCase{"relative_compression", {75 + 50, 150 - 25, 75 - 25, 0, 0, 0}, kAxisAd, kXc}),
    [](const auto& info) { return info.param.name; });

TEST(LodeRatio, EqualRatiosReturnTheCompressionValueWithoutInvariants) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Vec6 sig = {nan, 1, 2, 3, 4, 5};
  EXPECT_EQ(Get_LodeRatio(1.3, 1.3, sig, Vec6{}), 1.3);
}

TEST(LodeRatio, ShearCountsInTheThirdInvariant) {
  // A rotated triaxial compression: the same principal values as
  // (300, 100, 100) turned by 45 degrees about z.
  const Vec6 sig = {200, 200, 100, 100, 0, 0};
  EXPECT_NEAR(Get_LodeRatio(kXc, kXe, sig, Vec6{}), kXc, 1e-6);
}

// The Lode term is formed with 3*sqrt(3)/2 in single precision,
// 2.598076105117798, and t = t1^4 as (t1*t1)*(t1*t1); N's extension value is
// (M_e/M_c)*N_c. At a general stress each other choice gives another double.
TEST(LodeRatio, SinglePrecisionLodeConstantAndPairedSquaresToTheLastBit) {
  const Vec6 sig = {130, 80, 95, 12, -7, 4};
  const Vec6 ad = {-0.04, 0.07, -0.03, r2 * 0.01, r2 * -0.02, r2 * 0.015};
  const double M_c = 1.2, M_e = 0.9, N_c = 0.95;
  const Vec6 r = relative_deviator(sig, ad);
  double sum = 0.0;
  for (double c : r) sum += c * c;
  const double J2 = 0.5 * sum, J3 = third_invariant(r);
  const auto ratio = [&](double X_c, double X_e, double lode_constant, bool paired) {
    const double t1 = X_e / X_c;
    const double D = -lode_constant * J3 / std::pow(J2, 1.5);
    const double t = paired ? (t1 * t1) * (t1 * t1) : t1 * t1 * t1 * t1;
    return X_c * std::pow(2.0 * t / (1.0 + t + (1.0 - t) * D), 0.25);
  };
  const double single = 2.598076105117798, full = 3.0 * std::sqrt(3.0) / 2.0;
  const double expected = ratio(M_c, M_e, single, true);
  EXPECT_EQ(Get_LodeRatio(M_c, M_e, sig, ad), expected);
  EXPECT_NE(ratio(M_c, M_e, full, true), expected) << "the case tells the constants apart";

  // 1.3 and 0.97: t1*t1*t1*t1 rounds to another ratio.
  EXPECT_EQ(Get_LodeRatio(1.3, 0.97, sig, ad), ratio(1.3, 0.97, single, true));
  EXPECT_NE(ratio(1.3, 0.97, single, false), ratio(1.3, 0.97, single, true));

  // N's extension value is (M_e/M_c)*N_c; N_c*M_e/M_c would round to
  // another ratio here (the driver's order is pinned in its own tests).
  EXPECT_NE(ratio(N_c, N_c * M_e / M_c, single, true), ratio(N_c, M_e / M_c * N_c, single, true));
}

TEST(ThirdInvariant, IsTheDeterminantOfTheTensor) {
  const Vec6 r = {30, -10, -20, r2 * 7, r2 * -3, r2 * 5};
  const double R[3][3] = {{30, 7, 5}, {7, -10, -3}, {5, -3, -20}};
  const double det = R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) -
                     R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
                     R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
  EXPECT_NEAR(third_invariant(r), det, 1e-9);
}

TEST(Invariants, DeviatorAndAnisotropyUseTheSqrt2Form) {
  const Vec6 sig = {130, 80, 90, 12, -7, 4};
  const double p = mean_stress(sig);
  EXPECT_EQ(p, 100.0);
  const Vec6 s = deviator(sig, p);
  EXPECT_EQ(s, (Vec6{30, -20, -10, r2 * 12, r2 * -7, r2 * 4}));
  const double A[6] = {0.9, 1.2, 0.9, 0.01, 0.0, -0.02};
  const Vec6 ad = anisotropy_vector(A);
  EXPECT_EQ(ad, (Vec6{0.9 - 1.0, 1.2 - 1.0, 0.9 - 1.0, r2 * 0.01, 0.0, r2 * -0.02}));
  EXPECT_DOUBLE_EQ(norm_3_2(Vec6{1, 0, 0, 0, 0, 1}), std::sqrt(3.0));
}

TEST(YieldFunction, MeanStressAtPmLeavesTheLogarithmicTermOut) {
  // r = 0 and p = pm: exactly on the surface, even where the power of the
  // logarithmic term would have no real value.
  const Vec6 ad = kAxisAd;
  const Vec6 sig = {75, 150, 75, 0, 0, 0};
  const double p = mean_stress(sig);
  EXPECT_EQ(YieldFunction(sig, ad, 0.2, 1.1, p, 1.7, 2.2), 0.0);
  // With a deviator relative to the axis only the first term is left.
  const Vec6 sig2 = {120, 90, 90, 10, 0, 0};
  const Vec6 r = relative_deviator(sig2, ad);
  double rr = 0;
  for (double v : r) rr += v * v;
  EXPECT_DOUBLE_EQ(YieldFunction(sig2, ad, 0.25, 1.1, 100.0, 1.7, 2.2),
                   1.5 * rr / (1.1 * 1.1 - 0.25 * 0.25));
}

// F = Q_rel/den - p^2*X^(2/n_y) with X = ((A/B)*l)/ln(r_y), in that order;
// the value is what the error log shows after "F = ". Over these states
// forming l/ln(r_y) first rounds differently in some case.
TEST(YieldFunction, ValueInItsOrderToTheLastBit) {
  const Vec6 ad = ad_of(anisotropy_state(0.2, 0.01, -0.02, 0.015));
  const double a_s = 0.21, N = 1.1, n_y = 1.7, r_y = 2.2;
  bool told_apart = false;
  for (const Vec6& sig : {Vec6{120, 80, 85, 6, 0, -3}, Vec6{60, 100, 60, 0, 0, 0},
                          Vec6{75, 130, 70, -9, 4, 2}, Vec6{40, 55, 45, 3, 3, 3}}) {
    for (double pm : {150.0, 171.3, 133.33}) {
      const double p = mean_stress(sig);
      const Vec6 r = relative_deviator(sig, ad);
      double rr = 0;
      for (double v : r) rr += v * v;
      const double den = N * N - a_s * a_s;
      const double l = std::log(pm / p);
      const double AB = std::pow(N - a_s, n_y) / std::pow(den, 0.5 * n_y);
      const double F = 1.5 * rr / den - p * p * std::pow(AB * l / std::log(r_y), 2.0 / n_y);
      EXPECT_EQ(YieldFunction(sig, ad, a_s, N, pm, n_y, r_y), F);
      told_apart =
          told_apart || 1.5 * rr / den - p * p * std::pow(AB * (l / std::log(r_y)), 2.0 / n_y) != F;
    }
  }
  EXPECT_TRUE(told_apart);
}

TEST(YieldFunction, SignTellsInsideOnAndOutside) {
  const Vec6 A = anisotropy_state(0.2);
  const Vec6 ad = ad_of(A);
  const double a_s = 0.2, N = 1.1, n_y = 1.7, r_y = 2.2;
  const Vec6 sig = {120, 80, 85, 6, 0, -3};
  const double pm = testing::pm_on_surface(sig, ad, a_s, N, n_y, r_y);
  const double scale = 100.0 * 100.0;
  EXPECT_NEAR(YieldFunction(sig, ad, a_s, N, pm, n_y, r_y), 0.0, 1e-12 * scale);
  EXPECT_LT(YieldFunction(sig, ad, a_s, N, pm * 1.05, n_y, r_y), 0.0);
  EXPECT_GT(YieldFunction(sig, ad, a_s, N, pm * 0.95, n_y, r_y), 0.0);
}

TEST(YieldFunction, UsesTheStoredSizeNotThatOfTheVector) {
  const Vec6 ad = ad_of(anisotropy_state(0.2));
  const Vec6 sig = {120, 80, 85, 6, 0, -3};
  EXPECT_NE(YieldFunction(sig, ad, -0.2, 1.1, 150, 1.7, 2.2),
            YieldFunction(sig, ad, 0.2, 1.1, 150, 1.7, 2.2));
}

TEST(YieldFunction, MeanStressAbovePmIsNotANumberForAFractionalExponent) {
  const Vec6 sig = {220, 180, 200, 10, 0, 0};
  EXPECT_TRUE(std::isnan(YieldFunction(sig, Vec6{}, 0.0, 1.1, 150, 1.7, 2.2)));
  // 2/n_y = 2 is an integer: the square is real.
  EXPECT_FALSE(std::isnan(YieldFunction(sig, Vec6{}, 0.0, 1.1, 150, 1.0, 2.2)));
}

}  // namespace
}  // namespace tervalin
