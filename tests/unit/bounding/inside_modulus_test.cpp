// The inside-surface modulus: the potential size through the image point,
// the distance interpolation of K_p near the surface and near the centre,
// and where the interpolation has no value.
#include "bounding/inside_modulus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/constants.h"

namespace tervalin {
namespace {

// Closed-form identities evaluated through powers and logarithms.
constexpr double kIdentityRelTol = 1e-12;
// cot(x) = 1/x - x/3 + ...: at x ~ 1e-9 the first term alone is good to
// far below this; the bound covers the rounding of the tangent.
constexpr double kCotAsymptoticRelTol = 1e-9;

Parameters soft_clay() {
  Parameters p{};
  p.kappa = 0.02;
  p.nu = 0.2;
  p.lambda = 0.2;
  p.M_c = 1.2;
  p.M_e = 0.9;
  p.N_c = 1.0;
  p.n_y = 2;
  p.r_y = 2;
  p.n_p = 2;
  p.m_p = 1.5;
  p.mu = 10;
  p.psi_r = 0.5;
  p.a_r = 1;
  p.b_r = 1;
  p.alpha_0 = 0.2;
  p.h_l = 0.01;
  p.phi_1 = 2 * std::sqrt(0.01);
  p.e_0 = 1.2;
  p.StepSize = 4;
  return p;
}

// pm^3 is pm*pm*pm, two roundings, which differs from the cube rounded
// once (as glibc's pow(pm, 3) gives it) for some pm; with a modulus of its
// own small beside the distance term the difference shows in K_p.
TEST(InterpolatedModulus, CubeOfPmAsThreeFactorsToTheLastBit) {
  const double K_bar = 0.5, h_l = 0.01, rho = 40.0, delta = 20.0, phi_1 = 0.2;
  const double cot = 1.0 / std::tan(half_pi * std::pow((rho - delta) / rho, phi_1));
  bool told_apart = false;
  for (double pm : {166.7786365565585, 119.54783751788852, 153.3, 97.25, 1234.567}) {
    const double expected = K_bar + h_l * (pm * pm * pm) * cot;
    EXPECT_EQ(interpolated_modulus(K_bar, h_l, pm, rho, delta, phi_1), expected) << pm;
    // The cube rounded once: the square's rounding error carried by fma.
    const double sq = pm * pm;
    const double once = std::fma(sq, pm, std::fma(pm, pm, -sq) * pm);
    told_apart = told_apart || K_bar + h_l * once * cot != expected;
  }
  EXPECT_TRUE(told_apart) << "the cube rounded once equals pm*pm*pm in every case";
}

TEST(InterpolatedModulus, OnTheSurfaceIsTheImagePointModulusPlusTheCotangentOfHalfPi) {
  const double K_bar = 1234.5, h_l = 0.01, pm = 150, phi_1 = 0.2;
  const double K_p = interpolated_modulus(K_bar, h_l, pm, 40.0, 0.0, phi_1);
  // cot(pi/2) in double is about 6.1e-17, not 0.
  const double cot_half_pi = 1.0 / std::tan(half_pi);
  EXPECT_GT(cot_half_pi, 6e-17);
  EXPECT_EQ(K_p, K_bar + h_l * (pm * pm * pm) * cot_half_pi);
  // Continuous as the stress approaches the surface.
  const double near = interpolated_modulus(K_bar, h_l, pm, 40.0, 1e-9, phi_1);
  EXPECT_GT(near, K_p);
  EXPECT_LT(near - K_p, 1e-4 * h_l * pm * pm * pm);
}

TEST(InterpolatedModulus, GrowsWithoutBoundTowardsTheCentre) {
  const double K_bar = 500, h_l = 0.01, pm = 100, phi_1 = 0.2, rho = 30;
  double previous = -std::numeric_limits<double>::infinity();
  for (double f : {0.0, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99, 0.999999}) {
    const double K_p = interpolated_modulus(K_bar, h_l, pm, rho, f * rho, phi_1);
    EXPECT_GT(K_p, previous) << "delta/rho = " << f;
    previous = K_p;
  }
  // Near the centre cot(x) -> 1/x: with phi_1 = 1 and delta/rho = 1 - 2^-30
  // (exact in binary) x = pi/2 * 2^-30, where 1/x is exact to x^2/3.
  const double rho2 = 32, delta2 = rho2 - rho2 * std::ldexp(1.0, -30);
  const double x = half_pi * std::ldexp(1.0, -30);
  const double K_near = interpolated_modulus(K_bar, h_l, pm, rho2, delta2, 1.0);
  EXPECT_NEAR(K_near, K_bar + h_l * pm * pm * pm / x, kCotAsymptoticRelTol * K_near);
  // At the centre the modulus is unbounded.
  EXPECT_EQ(interpolated_modulus(K_bar, h_l, pm, rho, rho, phi_1),
            std::numeric_limits<double>::infinity());
}

struct DefinedCase {
  std::string name;
  double rho, delta;
  bool defined;
};
std::ostream& operator<<(std::ostream& os, const DefinedCase& c) { return os << c.name; }
class Interpolation : public ::testing::TestWithParam<DefinedCase> {};
TEST_P(Interpolation, HasAValueOnlyBetweenTheSurfaceAndTheCentre) {
  EXPECT_EQ(interpolation_defined(GetParam().rho, GetParam().delta), GetParam().defined);
}
const double kNaN = std::numeric_limits<double>::quiet_NaN();
INSTANTIATE_TEST_SUITE_P(Cases, Interpolation,
                         ::testing::Values(DefinedCase{"on_surface", 10, 0, true},
                                           DefinedCase{"between", 10, 5, true},
                                           DefinedCase{"at_centre", 10, 10, true},
                                           DefinedCase{"beyond_centre", 10, 10.000001, false},
                                           DefinedCase{"image_point_at_centre", 0, 0, false},
                                           DefinedCase{"rho_not_a_number", kNaN, 1, false},
                                           DefinedCase{"delta_not_a_number", 10, kNaN, false}),
                         [](const auto& info) { return info.param.name; });

TEST(ImagePointValues, FormTheDeviatorWithTheClampedMeanStress) {
  const ImagePointValues ip = image_point_values({-10, 4, -3, 2, -1, 0.5});
  EXPECT_EQ(ip.p_hat, 0.0);
  EXPECT_EQ(ip.s_ip[0], -10.0);
  EXPECT_EQ(ip.s_ip[1], 4.0);
  EXPECT_EQ(ip.s_ip[3], r2 * 2);
  EXPECT_EQ(ip.s_ip[4], -r2);
  const ImagePointValues jp = image_point_values({30, 60, 30, 0, 0, 0});
  EXPECT_EQ(jp.p_hat, 40.0);
  EXPECT_EQ(jp.s_ip[1], 20.0);
}

TEST(NormalDistance, IgnoresTheShearComponents) {
  EXPECT_EQ(normal_distance({1, 2, 3, 10, 20, 30}, {1, 2, 3, 0, 0, 0}), 0.0);
  EXPECT_EQ(normal_distance({4, 0, 0, 1, 1, 1}, {1, 4, 0, 0, 0, 0}), 5.0);
}

TEST(ImagePointPotential, PassesThroughTheImagePointWithoutAnisotropy) {
  // With a = 0 the potential of size pg through a point of ratio eta has
  // ((pg/p)^k - 1)/(m_p - 1) = (eta/M)^n_p, k = n_p*(m_p - 1)/m_p.
  const Parameters prm = soft_clay();
  const double M = 1.2;
  for (double tau : {0.0, 5.0, 20.0, 45.0}) {
    const ImagePointValues ip = image_point_values({50, 80, 40, tau, 0, 0});
    double ss = 0;
    for (double s : ip.s_ip) ss += s * s;
    const double eta = std::sqrt(1.5 * ss) / ip.p_hat;
    const double pg = image_point_pg(ip, 0.0, M, prm);
    const double k = prm.n_p * (prm.m_p - 1) / prm.m_p;
    const double Y = (std::pow(pg / ip.p_hat, k) - 1) / (prm.m_p - 1);
    EXPECT_NEAR(Y, std::pow(eta / M, prm.n_p), kIdentityRelTol * (1 + Y)) << "tau " << tau;
  }
  // A hydrostatic image point is its own potential size.
  const ImagePointValues hydro = image_point_values({70, 70, 70, 0, 0, 0});
  EXPECT_EQ(image_point_pg(hydro, 0.0, M, prm), 70.0);
  // An image point in tension gives a potential of size 0.
  EXPECT_EQ(image_point_pg(image_point_values({-5, 2, 1, 0, 0, 0}), 0.0, M, prm), 0.0);
}

TEST(ImagePointPotential, TreatsATinyAnisotropyAsNoneAndStaysRealBelowIt) {
  const Parameters prm = soft_clay();
  const ImagePointValues ip = image_point_values({50, 80, 40, 3, 0, 0});
  const double none = image_point_pg(ip, 0.0, 1.2, prm);
  EXPECT_EQ(image_point_pg(ip, milli_f, 1.2, prm), none);
  EXPECT_EQ(image_point_pg(ip, -0.0009, 1.2, prm), none);
  EXPECT_NE(image_point_pg(ip, 0.0011, 1.2, prm), none);
  // A stress ratio below the anisotropy norm: the square keeps pg real.
  const ImagePointValues low = image_point_values({60, 61, 60, 0, 0, 0});
  const double pg = image_point_pg(low, 0.3, 1.2, prm);
  EXPECT_TRUE(std::isfinite(pg));
  EXPECT_GT(pg, low.p_hat);
}

}  // namespace
}  // namespace tervalin
