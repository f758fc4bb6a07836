// The engineer's derived quantities on synthetic curves whose answers are
// known by hand: a peak-and-soften deviator, a linear-elastic rise, a
// bilinear e–log σ′v curve, a linear K0 stage, an ideal elliptical loop.
#include "lab/results/derived.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace tervalin::lab {
namespace {

// Quantities read exactly off rows or straight lines: only rounding remains.
constexpr double kExact = 1e-12;
// Straight lines through interpolated log10 values: a few ulps of log10.
constexpr double kLog = 1e-9;

using Curve = std::vector<double>;
constexpr ShearDirection kComp = ShearDirection::compression;
constexpr ShearDirection kExt = ShearDirection::extension;

// ---------------------------------------------------------------------------
// Undrained strength and the strain at the peak.

struct StrengthCase {
  const char* name;
  Curve strain, q;
  ShearDirection dir;
  double su_peak, su_end, strain_at_peak;
  std::size_t peak_index;
};
void PrintTo(const StrengthCase& c, std::ostream* os) { *os << c.name; }

class Strength : public ::testing::TestWithParam<StrengthCase> {};

TEST_P(Strength, PeakAndEndOfTheDeviator) {
  const auto& c = GetParam();
  const ShearStrength s = triaxial_strength(c.strain, c.q, c.dir);
  EXPECT_NEAR(s.su_peak, c.su_peak, kExact);
  EXPECT_NEAR(s.su_end, c.su_end, kExact);
  EXPECT_NEAR(s.strain_at_peak, c.strain_at_peak, kExact);
  EXPECT_EQ(s.peak_index, c.peak_index);
}

INSTANTIATE_TEST_SUITE_P(
    Triaxial, Strength,
    ::testing::Values(
        // From a K0 deviator of 20 to a peak of 80 at 2 % (strains counted
        // from the start of shearing, which begins at 0.1 %), softening to 60.
        StrengthCase{"compression_softening",
                     {0.001, 0.006, 0.011, 0.021, 0.051, 0.101},
                     {20, 50, 70, 80, 70, 60},
                     kComp,
                     40,
                     30,
                     0.02,
                     3},
        // Extension from the same K0 deviator: q passes 0 and peaks at −50.
        StrengthCase{"extension_from_k0",
                     {0.0, -0.01, -0.02, -0.03, -0.06},
                     {20, -10, -40, -50, -40},
                     kExt,
                     25,
                     20,
                     0.03,
                     3},
        // A hardening curve has its peak at its end; a plateau keeps the first row.
        StrengthCase{
            "hardening", {0, 0.01, 0.02, 0.03}, {0, 30, 40, 45}, kComp, 22.5, 22.5, 0.03, 3},
        StrengthCase{"plateau", {0, 0.01, 0.02, 0.03}, {0, 40, 40, 40}, kComp, 20, 20, 0.01, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Strength, ExtensionThatNeverReachesTheExtensionSideHasNoStrength) {
  // From a K0 deviator of 40 the deviator falls to 2.6 and recovers to 6.8
  // without crossing zero: no extension strength can be read off it.
  const ShearStrength s =
      triaxial_strength(Curve{0, -0.005, -0.02, -0.1}, Curve{40, 2.6, 8.8, 6.8}, kExt);
  EXPECT_TRUE(std::isnan(s.su_peak));
  EXPECT_TRUE(std::isnan(s.su_end));
  EXPECT_TRUE(std::isnan(s.strain_at_peak));
  // A stage that crosses but ends back on the compression side has a peak only.
  const ShearStrength back = triaxial_strength(Curve{0, -0.01, -0.02}, Curve{40, -10, 5}, kExt);
  EXPECT_NEAR(back.su_peak, 5, kExact);
  EXPECT_TRUE(std::isnan(back.su_end));
}

TEST(Strength, SimpleShearTakesTheShearStressItselfInEitherDirection) {
  const ShearStrength pos = simple_shear_strength(Curve{0, 0.01, 0.05}, Curve{0, 30, 25});
  EXPECT_NEAR(pos.su_peak, 30, kExact);
  EXPECT_NEAR(pos.su_end, 25, kExact);
  const ShearStrength neg = simple_shear_strength(Curve{0, -0.01, -0.05}, Curve{0, -30, -25});
  EXPECT_NEAR(neg.su_peak, 30, kExact);
  EXPECT_NEAR(neg.strain_at_peak, 0.01, kExact);
}

TEST(Strength, RatioToTheVerticalStressAndItsUndefinedCase) {
  EXPECT_NEAR(strength_ratio(40, 100), 0.4, kExact);
  EXPECT_TRUE(std::isnan(strength_ratio(40, 0)));
}

TEST(Strength, EmptyAndMismatchedColumns) {
  EXPECT_TRUE(std::isnan(triaxial_strength(Curve{}, Curve{}, kComp).su_peak));
  EXPECT_THROW(triaxial_strength(Curve{0, 1}, Curve{0}, kComp), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Secant moduli.

// q = q0 + E·|ε| up to a peak change of 60, flat afterwards; rows every
// 0.07 % so that the 50 % point (ε = 0.3 %) falls between rows.
Curve bilinear_q(const Curve& strain, double q0, double E, double peak_change, double sign) {
  Curve q;
  for (double e : strain) q.push_back(q0 + sign * std::min(E * std::abs(e), peak_change));
  return q;
}
Curve strain_rows(double step, int n) {
  Curve s;
  for (int i = 0; i <= n; ++i) s.push_back(step * i);
  return s;
}

TEST(Modulus, E50OfALinearRiseIsItsSlope) {
  const Curve eps = strain_rows(0.0007, 20);
  const Curve q = bilinear_q(eps, 20, 10000, 60, 1);
  EXPECT_NEAR(secant_modulus_at_fraction(eps, q, kComp, 0.5), 10000, 1e-8);
  EXPECT_NEAR(secant_modulus_at_strain(eps, q, kComp, 0.001), 10000, 1e-8);
  // Beyond the elastic part the secant softens: at 1 % it is 60/0.01.
  EXPECT_NEAR(secant_modulus_at_strain(eps, q, kComp, 0.01), 6000, 1e-8);
  EXPECT_TRUE(std::isnan(secant_modulus_at_strain(eps, q, kComp, 0.1)));  // never reached
}

TEST(Modulus, ExtensionModulusIsPositive) {
  Curve eps = strain_rows(-0.0007, 20);
  const Curve q = bilinear_q(eps, 20, 10000, 60, -1);
  EXPECT_NEAR(secant_modulus_at_fraction(eps, q, kExt, 0.5), 10000, 1e-8);
}

TEST(Modulus, HyperbolicCurveMatchesItsClosedForm) {
  // Δq = ε/(a + b·ε) (Kondner); its 50 % point of the change at the last row
  // lies at ε50 = a·Δq50/(1 − b·Δq50). Rows every 1e-5 keep the chord error
  // of the interpolation below 1e-4 of the modulus.
  const double a = 1e-4, b = 1.0 / 120;
  Curve eps, q;
  for (int i = 0; i <= 5000; ++i) {
    eps.push_back(1e-5 * i);
    q.push_back(eps.back() / (a + b * eps.back()));
  }
  const double dq50 = 0.5 * q.back();
  const double eps50 = a * dq50 / (1 - b * dq50);
  EXPECT_NEAR(secant_modulus_at_fraction(eps, q, kComp, 0.5), dq50 / eps50, 1e-4 * dq50 / eps50);
}

TEST(Modulus, UndefinedWithoutLoading) {
  const Curve eps{0, 0.01, 0.02};
  EXPECT_TRUE(std::isnan(secant_modulus_at_fraction(eps, Curve{50, 40, 30}, kComp, 0.5)));
  EXPECT_TRUE(std::isnan(secant_modulus_at_fraction(eps, Curve{50, 60, 70}, kComp, 0)));
}

// ---------------------------------------------------------------------------
// Friction angles.

struct FrictionCase {
  const char* name;
  double M;
  ShearDirection dir;
  double phi_deg;  // NaN: no angle
};
void PrintTo(const FrictionCase& c, std::ostream* os) { *os << c.name; }

class Friction : public ::testing::TestWithParam<FrictionCase> {};

TEST_P(Friction, AngleOfAStressRatio) {
  const auto& c = GetParam();
  const double phi = friction_angle_deg(c.M, c.dir);
  if (std::isnan(c.phi_deg)) {
    EXPECT_TRUE(std::isnan(phi)) << phi;
  } else {
    EXPECT_NEAR(phi, c.phi_deg, 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ratios, Friction,
    ::testing::Values(FrictionCase{"compression_30deg", 1.2, kComp, 30},
                      // 6·sin 30°/(3 + sin 30°) = 6/7.
                      FrictionCase{"extension_30deg", 6.0 / 7.0, kExt, 30},
                      FrictionCase{"extension_sign_ignored", -6.0 / 7.0, kExt, 30},
                      FrictionCase{"zero", 0, kComp, 0},
                      FrictionCase{"extension_limit_90deg", 1.5, kExt, 90},
                      FrictionCase{"extension_beyond_limit", 1.6, kExt, std::nan("")},
                      FrictionCase{"compression_limit_90deg", 3.0, kComp, 90},
                      FrictionCase{"compression_beyond_limit", 3.1, kComp, std::nan("")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Friction, MobilisedAtMaximumObliquityAndAtTheEnd) {
  // q/p′ = 0.5, 0.9, 1.2, 1.1 in compression (an undrained path of a clay
  // whose p′ drops): the peak ratio 1.2 is φ′ = 30° although q still rises.
  const Curve p{100, 90, 80, 90};
  const Curve q{50, 81, 96, 99};
  const MobilisedFriction f = mobilised_friction(q, p, kComp);
  EXPECT_NEAR(f.eta_peak, 1.2, kExact);
  EXPECT_NEAR(f.phi_peak_deg, 30, 1e-12);
  EXPECT_EQ(f.peak_index, 2u);
  EXPECT_NEAR(f.phi_end_deg, friction_angle_deg(1.1, kComp), kExact);
}

TEST(Friction, ExtensionPassesOverRowsOnTheCompressionSide) {
  // Starts from a K0 deviator of +40 (ratio 0.4 on the compression side).
  const Curve p{100, 90, 70};
  const Curve q{40, -30, -60};
  const MobilisedFriction f = mobilised_friction(q, p, kExt);
  EXPECT_NEAR(f.eta_peak, 60.0 / 70.0, kExact);
  EXPECT_NEAR(f.phi_peak_deg, 30, 1e-12);
  EXPECT_EQ(f.peak_index, 2u);
  // The compression peak of the same rows is the K0 start.
  EXPECT_EQ(mobilised_friction(q, p, kComp).peak_index, 0u);
  EXPECT_TRUE(std::isnan(mobilised_friction(q, p, kComp).phi_end_deg));
}

// ---------------------------------------------------------------------------
// Oedometer: Cc, Cs and σ′p on a bilinear e–log10 σ′v curve.

constexpr double kCr = 0.03, kCc = 0.3, kCs = 0.05, kSigmaP = 110, kE0 = 1.5, kSigma0 = 25;

// e on the first loading: recompression below σ′p, virgin line above it.
double virgin_e(double s) {
  const double e_p = kE0 - kCr * std::log10(kSigmaP / kSigma0);
  return s <= kSigmaP ? kE0 - kCr * std::log10(s / kSigma0) : e_p - kCc * std::log10(s / kSigmaP);
}

struct Oedometer {
  Curve sigma, e;
  // Loading along the first-loading curve in steps of 2^(1/4) from the last row.
  void load_to(double top) {
    for (double s = sigma.back() * std::pow(2.0, 0.25); s <= top * (1 + 1e-12);
         s *= std::pow(2.0, 0.25)) {
      sigma.push_back(s);
      e.push_back(virgin_e(s));
    }
  }
  // Unloading (or reloading below the largest stress) on a line of slope Cs.
  void swell_to(double to, int steps) {
    const double s0 = sigma.back(), e0 = e.back();
    for (int i = 1; i <= steps; ++i) {
      const double s = s0 * std::pow(to / s0, double(i) / steps);
      sigma.push_back(s);
      e.push_back(e0 - kCs * std::log10(s / s0));
    }
  }
};

Oedometer first_loading(double top) {
  Oedometer o{{kSigma0}, {kE0}};
  o.load_to(top);
  return o;
}

TEST(Oedometer, BilinearCurveGivesItsIndicesAndTheKink) {
  Oedometer o = first_loading(800);
  o.swell_to(200, 8);
  const OedometerIndices ix = oedometer_indices(o.sigma, o.e);
  EXPECT_NEAR(ix.Cc, kCc, kLog);
  EXPECT_NEAR(ix.Cs, kCs, kLog);
  EXPECT_NEAR(ix.recompression_slope, kCr, kLog);
  EXPECT_NEAR(ix.sigma_p, kSigmaP, kSigmaP * kLog);
}

TEST(Oedometer, CcFromTheReloadingBranchThatReachesFurthest) {
  // Load to 200, unload to 50, reload to 800: the reload follows the swelling
  // line back to 200 and the virgin line beyond, so only its last doubling
  // gives Cc; the first unloading gives Cs; σ′p is that of the first loading.
  Oedometer o = first_loading(200);
  o.swell_to(50, 8);
  o.swell_to(200, 8);
  o.load_to(800);
  const std::vector<CompressionBranch> b = compression_branches(o.sigma, o.e);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_TRUE(b[0].loading);
  EXPECT_FALSE(b[1].loading);
  EXPECT_TRUE(b[2].loading);
  EXPECT_EQ(b[0].last, b[1].first);  // the turning row belongs to both
  EXPECT_EQ(b[2].last, o.sigma.size() - 1);
  const OedometerIndices ix = oedometer_indices(o.sigma, o.e);
  EXPECT_NEAR(ix.Cc, kCc, kLog);
  EXPECT_NEAR(ix.Cs, kCs, kLog);
  EXPECT_NEAR(ix.sigma_p, kSigmaP, kSigmaP * kLog);
}

TEST(Oedometer, NormallyConsolidatedSampleYieldsAtItsFirstStress) {
  Curve sigma, e;
  for (int i = 0; i <= 12; ++i) {
    sigma.push_back(100 * std::pow(2.0, i / 4.0));
    e.push_back(1.2 - kCc * std::log10(sigma.back() / 100));
  }
  const OedometerIndices ix = oedometer_indices(sigma, e);
  EXPECT_NEAR(ix.Cc, kCc, kLog);
  EXPECT_TRUE(std::isnan(ix.Cs));  // no unloading branch
  EXPECT_DOUBLE_EQ(ix.sigma_p, 100);
}

TEST(Oedometer, ShortBranchTakesItsWholeChordAndRowsWithoutChangeContinueIt) {
  // Loading from 100 to 150 only (less than a doubling), a held row in between.
  const Curve sigma{100, 125, 125, 150};
  const Curve e{1.0, 0.99, 0.99, 0.98};
  const OedometerIndices ix = oedometer_indices(sigma, e);
  EXPECT_NEAR(ix.Cc, 0.02 / std::log10(1.5), kLog);
  EXPECT_EQ(compression_branches(sigma, e).size(), 1u);
}

TEST(Oedometer, StressThatIsNotPositiveIsRefused) {
  EXPECT_THROW(compression_branches(Curve{100, 0}, Curve{1, 1}), std::invalid_argument);
  EXPECT_TRUE(std::isnan(oedometer_indices(Curve{100, 100}, Curve{1, 1}).Cc));  // no branch
}

// ---------------------------------------------------------------------------
// K0 of a K0 stage.

TEST(EarthPressure, EndRatioAndIncrementalSlope) {
  // From σ′h/σ′v = 60/100 along σ′h = 60 + 0.5·(σ′v − 100) to σ′v = 200.
  const Curve sv{100, 150, 200};
  const Curve sh{60, 85, 110};
  const EarthPressure k = k0_of_stage(sh, sv);
  EXPECT_NEAR(k.K0_end, 0.55, kExact);
  EXPECT_NEAR(k.K0_incremental, 0.5, kExact);
  EXPECT_TRUE(std::isnan(k0_of_stage(Curve{60, 60}, Curve{100, 100}).K0_incremental));
}

// ---------------------------------------------------------------------------
// Cyclic loops.

// Rows of an ideal loop γ = γa·sin θ, τ = τa·sin(θ + δ), N rows a cycle
// (θ = 2πk/N, k = 1..N), after a first row at θ = 0 in cycle 0. The loop is a
// regular N-gon mapped linearly: area (N/2)·sin(2π/N)·γa·τa·sin δ.
struct Loops {
  Curve cycle, gamma, tau;
};
Loops ellipse_loops(int cycles, int N, double tau_a, double delta, double (*gamma_a)(int cycle)) {
  Loops l{{0}, {0}, {tau_a * std::sin(delta)}};
  for (int c = 1; c <= cycles; ++c) {
    for (int k = 1; k <= N; ++k) {
      const double th = 2 * std::numbers::pi * k / N;
      l.cycle.push_back(c);
      l.gamma.push_back(gamma_a(c) * std::sin(th));
      l.tau.push_back(tau_a * std::sin(th + delta));
    }
  }
  return l;
}

TEST(Cycles, IdealEllipticalLoopHasItsModulusAndDamping) {
  // N = 36 rows a cycle and δ = 30° (three rows): both extremes of γ and τ
  // fall on rows, so the peak-to-peak secant is τa/γa.
  constexpr int N = 36;
  constexpr double tau_a = 20, ga = 0.002, delta = std::numbers::pi / 6, Gmax = 20000;
  const Loops l = ellipse_loops(3, N, tau_a, delta, [](int) { return 0.002; });
  const std::vector<CycleResponse> r = cycle_responses(l.cycle, l.gamma, l.tau, Gmax);
  ASSERT_EQ(r.size(), 3u);
  const double area = N / 2.0 * std::sin(2 * std::numbers::pi / N) * ga * tau_a * std::sin(delta);
  // W_s = ½·τa·γa; damping = area/(4π·W_s), → sin δ/2 = 0.25 for a smooth ellipse.
  const double damping = area / (4 * std::numbers::pi * 0.5 * tau_a * ga);
  for (const CycleResponse& c : r) {
    SCOPED_TRACE(c.cycle);
    EXPECT_NEAR(c.double_amplitude, 2 * ga, 1e-15);
    EXPECT_NEAR(c.secant_modulus, tau_a / ga, 1e-9);
    EXPECT_NEAR(c.modulus_ratio, tau_a / ga / Gmax, 1e-12);
    EXPECT_NEAR(c.loop_area, area, 1e-15);
    EXPECT_NEAR(c.damping, damping, 1e-12);
    EXPECT_EQ(c.last - c.first + 1, static_cast<std::size_t>(N));
  }
  EXPECT_NEAR(damping, 0.25, 0.002);
  EXPECT_EQ(r[0].first, 1u);
}

TEST(Cycles, ElasticLineDissipatesNothingAndDirectionOfTravelDoesNotMatter) {
  const Loops line = ellipse_loops(1, 36, 20, 0, [](int) { return 0.002; });
  EXPECT_NEAR(cycle_responses(line.cycle, line.gamma, line.tau, 1e4)[0].damping, 0, 1e-12);
  const Loops ccw = ellipse_loops(1, 36, 20, -std::numbers::pi / 6, [](int) { return 0.002; });
  const Loops cw = ellipse_loops(1, 36, 20, std::numbers::pi / 6, [](int) { return 0.002; });
  EXPECT_NEAR(cycle_responses(ccw.cycle, ccw.gamma, ccw.tau, 1e4)[0].damping,
              cycle_responses(cw.cycle, cw.gamma, cw.tau, 1e4)[0].damping, 1e-12);
}

TEST(Cycles, ARunAwayToOneSideHasNoLoopAndNoDoubleAmplitude) {
  // One reversed cycle of ±1 %, then a second that runs 8 % one way and
  // never turns back (the stage ended on its strain limit).
  const Loops l = ellipse_loops(1, 36, 20, 0.3, [](int) { return 0.01; });
  Curve cycle = l.cycle, gamma = l.gamma, tau = l.tau;
  for (int k = 1; k <= 40; ++k) {
    cycle.push_back(2);
    gamma.push_back(gamma.back() + 0.002);
    tau.push_back(20.0);
  }
  const std::vector<CycleResponse> r = cycle_responses(cycle, gamma, tau, 1e4);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(r[0].reversed);
  EXPECT_NEAR(r[0].double_amplitude, 0.02, 1e-12);
  EXPECT_FALSE(r[1].reversed);
  EXPECT_TRUE(std::isnan(r[1].double_amplitude));
  EXPECT_TRUE(std::isnan(r[1].damping));
  EXPECT_TRUE(std::isnan(r[1].modulus_ratio));
  EXPECT_GT(r[1].strain_max - r[1].strain_min, 0.05);
  EXPECT_EQ(cycles_to_double_amplitude(r), std::nullopt);
}

TEST(Cycles, CountToDoubleAmplitudeAndToPorePressureRatio) {
  // γa = 1 %·cycle: double amplitude 2, 4, 6, 8 % → 5 % first in cycle 3.
  const Loops l = ellipse_loops(4, 36, 20, 0.3, [](int c) { return 0.01 * c; });
  const std::vector<CycleResponse> r = cycle_responses(l.cycle, l.gamma, l.tau, 1e4);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(cycles_to_double_amplitude(r), 3);
  EXPECT_EQ(cycles_to_double_amplitude(r, 0.1), std::nullopt);
  // r_u grows by 0.01 a row (36 rows a cycle): 0.9 is reached at row 90, in cycle 3.
  Curve ru;
  for (std::size_t i = 0; i < l.cycle.size(); ++i) ru.push_back(0.01 * i);
  EXPECT_EQ(cycles_to_pore_pressure_ratio(l.cycle, ru), 3);
  EXPECT_EQ(cycles_to_pore_pressure_ratio(l.cycle, ru, 5.0), std::nullopt);
}

TEST(Cycles, RowsOutsideCyclesAreLeftOut) {
  // A monotonic stage (cycle 0), two cycles, and rows after cycling (cycle 0).
  const Curve cycle{0, 0, 1, 1, 2, 2, 0};
  const Curve gamma{0, 0, 1, 0, -1, 0, 5};
  const Curve tau{0, 0, 1, 0, -1, 0, 5};
  const std::vector<CycleResponse> r = cycle_responses(cycle, gamma, tau, 1);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].first, 2u);
  EXPECT_EQ(r[1].last, 5u);
  EXPECT_NEAR(r[1].strain_min, -1, kExact);
  EXPECT_NEAR(r[1].strain_max, 0, kExact);  // the closing row of cycle 1 is its start
  EXPECT_THROW(cycle_responses(cycle, gamma, Curve{0}, 1), std::invalid_argument);
}

}  // namespace
}  // namespace tervalin::lab
