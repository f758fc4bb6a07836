// The image-point search: the march against crossings known in closed form,
// the march as a plain loop (bit for bit, where that loop ends), the
// safeguards that end it where it would not, and the choice between the two
// results.
#include "bounding/image_point.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "bounding/image_point_fast.h"
#include "common/constants.h"

namespace tervalin {
namespace {

// Collinearity of a result with the centre and the current stress: the
// trials are sums of a few rounded products of the stress size.
constexpr double kLineRelTol = 1e-10;
// Distance of a result from the closed-form crossing on the xx component,
// beyond what the band allows (band over the slope of F_s): rounding of the
// closed-form root and of the trials.
constexpr double kCrossingExtraTol = 1e-9;
// Trial limit of the plain loop in the comparison: far above the marches of
// the sampled states (stresses below 400 units) yet quick to exhaust.
constexpr std::int64_t kPlainLimit = 100'000;

// The march exactly as the model states it, with nothing but a trial limit.
struct PlainResult {
  bool found = false;
  Vec6 point{};
  std::int64_t trials = 0;
};

PlainResult plain_march(const ImagePointProblem& pr, double h0, double sign, std::int64_t limit) {
  Vec6 S = pr.sigma, Z = pr.sigma;
  double F_prev = pr.F_0, h = h0;
  std::int64_t i = 0;
  while (i < limit) {
    i = i + 1;
    const double t = static_cast<double>(i) * h;
    Vec6 u, X;
    for (std::size_t k = 0; k < 6; ++k) u[k] = (S[k] - pr.SigC[k]) / (S[0] - pr.SigC[0]);
    for (std::size_t k = 0; k < 6; ++k) X[k] = S[k] + sign * t * u[k];
    const double F = SearchFunction(X, pr.ad, pr.a, pr.N, pr.pm, pr.n_y, pr.r_y, pr.B);
    if (0.0 <= F && F <= band_f) return {true, X, i};
    if (F > band_f && F_prev <= 0.0) {
      h = h / 10.0;
      S = Z;
    } else {
      Z = X;
      F_prev = F;
    }
  }
  return {false, {}, i};
}

double sign1(const ImagePointProblem& pr) {
  return search_mean_stress(pr.SigC) > search_mean_stress(pr.sigma) ? -1.0 : 1.0;
}

double norm_3_2(const Vec6& v) {
  double s = 0;
  for (double x : v) s += x * x;
  return std::sqrt(1.5 * s);
}

// A centre on the anisotropy axis with mean stress p_c.
Vec6 centre_on_axis(double p_c, const Vec6& ad) {
  return {p_c * (1 + ad[0]), p_c * (1 + ad[1]), p_c * (1 + ad[2]),
          p_c * ad[3] / r2,  p_c * ad[4] / r2,  p_c * ad[5] / r2};
}

// ---------------------------------------------------------------------------
// Crossings in closed form. With no anisotropy and a centre on the
// hydrostatic axis, the points c + tau*(sigma - c) of the line have
// p = p_c + tau*(p_sigma - p_c) and q = |tau|*q_sigma, and the surface is the
// curve (q/N)^n_y = p^n_y * ln(pm/p)/ln(r_y) (q = 0 for p <= 0).
struct ClosedFormCase {
  std::string name;
  Vec6 sigma;
  double p_c, pm, N, n_y, r_y;
  int expected_choice;  // which march's result lies on the stress's side
};

std::ostream& operator<<(std::ostream& os, const ClosedFormCase& c) { return os << c.name; }

long double line_F(const ClosedFormCase& c, long double tau) {
  long double p_s = (c.sigma[0] + c.sigma[1] + c.sigma[2]) / 3.0L;
  long double ss = 0;
  for (std::size_t k = 0; k < 3; ++k) ss += (c.sigma[k] - p_s) * (c.sigma[k] - p_s);
  // The model's sqrt(2) is the single-precision one.
  for (std::size_t k = 3; k < 6; ++k)
    ss += (r2 * c.sigma[k]) * static_cast<long double>(r2 * c.sigma[k]);
  const long double q = std::fabs(tau) * std::sqrt(1.5L * ss);
  const long double p = c.p_c + tau * (p_s - c.p_c);
  const long double T1 = std::pow(q / c.N, static_cast<long double>(c.n_y));
  if (p <= 0) return T1;
  return T1 - std::pow(p, static_cast<long double>(c.n_y)) * std::log(c.pm / p) /
                  std::log(static_cast<long double>(c.r_y));
}

// The root of line_F between an inside tau and an outside one.
long double bisect(const ClosedFormCase& c, long double in, long double out) {
  for (int k = 0; k < 200; ++k) {
    const long double mid = 0.5L * (in + out);
    (line_F(c, mid) < 0 ? in : out) = mid;
  }
  return 0.5L * (in + out);
}

class ClosedFormCrossing : public ::testing::TestWithParam<ClosedFormCase> {};

TEST_P(ClosedFormCrossing, MarchesFindBothCrossingsAndTheChoiceKeepsTheStressSide) {
  const ClosedFormCase& c = GetParam();
  const Vec6 ad{};
  const Vec6 SigC = centre_on_axis(c.p_c, ad);
  const ImagePointProblem pr =
      make_image_point_problem(c.sigma, SigC, ad, 0.0, c.N, c.n_y, c.r_y, c.pm);
  ASSERT_LT(line_F(c, 1.0L), 0) << "the case's stress must lie inside";
  ASSERT_LT(pr.F_0, 0.0);

  long double out = 2;
  while (line_F(c, out) < 0) out *= 2;
  const long double tau_plus = bisect(c, 1.0L, out);
  out = -1;
  while (line_F(c, out) < 0) out *= 2;
  const long double tau_minus = bisect(c, 0.0L, out);

  const MarchResult X1 = ImagePoint1(pr);
  const MarchResult X2 = ImagePoint2(pr);
  ASSERT_EQ(X1.status, MarchStatus::Found);
  ASSERT_EQ(X2.status, MarchStatus::Found);

  const double d_xx = c.sigma[0] - SigC[0];
  for (const MarchResult* X : {&X1, &X2}) {
    const double F = SearchFunction(X->point, ad, 0.0, c.N, c.pm, c.n_y, c.r_y, pr.B);
    EXPECT_GE(F, 0.0);
    EXPECT_LE(F, band_f);
    // On the line through the centre and the stress.
    const double lambda = (X->point[0] - SigC[0]) / d_xx;
    double scale = 0;
    for (std::size_t k = 0; k < 6; ++k) scale = std::max(scale, std::fabs(X->point[k]));
    for (std::size_t k = 0; k < 6; ++k)
      EXPECT_NEAR(X->point[k], SigC[k] + lambda * (c.sigma[k] - SigC[k]), kLineRelTol * scale)
          << "component " << k;
    // At the closed-form crossing on its side of the centre.
    const long double tau_star = lambda > 0 ? tau_plus : tau_minus;
    const long double x_star = SigC[0] + tau_star * d_xx;
    const long double h = 1e-6L * std::fabs(tau_star);
    const long double slope =
        std::fabs((line_F(c, tau_star + h) - line_F(c, tau_star - h)) / (2 * h * d_xx));
    EXPECT_NEAR(X->point[0], static_cast<double>(x_star),
                static_cast<double>(2 * band_f / slope) + kCrossingExtraTol * std::fabs(x_star));
  }
  // The two marches leave the stress in opposite directions.
  EXPECT_LT(((X1.point[0] - SigC[0]) / d_xx) * ((X2.point[0] - SigC[0]) / d_xx), 0.0);

  const double p = search_mean_stress(c.sigma);
  const int chosen =
      choose_image_point(p, c.p_c, search_mean_stress(X1.point), search_mean_stress(X2.point));
  EXPECT_EQ(chosen, c.expected_choice);
  const Vec6& ip = chosen == 1 ? X1.point : X2.point;
  EXPECT_GT((ip[0] - SigC[0]) / d_xx, 1.0) << "the image point lies beyond the stress";
}

INSTANTIATE_TEST_SUITE_P(
    IsotropicAnisotropy, ClosedFormCrossing,
    ::testing::Values(
        ClosedFormCase{"compression_above_centre", {50, 80, 50, 0, 0, 0}, 40, 100, 1.0, 2, 2, 1},
        ClosedFormCase{"extension_above_centre", {70, 45, 70, 0, 0, 0}, 40, 100, 1.0, 2, 2, 1},
        // p < p_c and sigma_xx < SigC_xx: ImagePoint1 moves away from the
        // centre, ImagePoint2 through it, and the first is kept.
        ClosedFormCase{"below_centre_smaller_xx", {20, 35, 20, 0, 0, 0}, 50, 100, 1.0, 2, 2, 1},
        // p < p_c with sigma_xx above the centre's: ImagePoint1 now moves
        // through the centre, and the ImagePoint2 result is kept.
        ClosedFormCase{"below_centre_larger_xx", {52, 30, 40, 0, 0, 0}, 50, 100, 1.0, 2, 2, 2},
        ClosedFormCase{"with_shear", {60, 75, 55, 8, -3, 5}, 45, 120, 1.1, 2, 2, 1},
        ClosedFormCase{"non_integer_exponent", {90, 130, 90, 0, 0, 0}, 60, 200, 1.2, 1.5, 3, 1},
        ClosedFormCase{"cubic_exponent", {30, 45, 30, 0, 0, 0}, 25, 80, 0.9, 3, 2, 1},
        ClosedFormCase{"near_hydrostatic", {60, 61, 60, 0, 0, 0}, 50, 100, 1.0, 2, 2, 1}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The march with its safeguards equals the plain loop wherever the plain loop
// ends within its limit; where the safeguards stop a march, the plain loop
// finds nothing either.
TEST(ImagePointMarch, EqualsThePlainLoopWhereverItEnds) {
  std::mt19937_64 rng(20261222);
  std::uniform_real_distribution<double> U(0.0, 1.0);
  int found = 0, stopped = 0;
  for (int n = 0; n < 300; ++n) {
    const double pm = 50 + 250 * U(rng);
    const double N = 0.8 + 0.5 * U(rng);
    const double n_y = std::array<double, 3>{1.5, 2, 3}[n % 3];
    const double r_y = std::array<double, 3>{2, 1.5, 3}[(n / 3) % 3];
    const double k = 0.1 * (U(rng) - 0.5);
    Vec6 ad{-k, 2 * k, -k, 0.02 * (U(rng) - 0.5), 0, 0.02 * (U(rng) - 0.5)};
    const double a = norm_3_2(ad);
    const Vec6 SigC = centre_on_axis(pm * (0.1 + 0.8 * U(rng)), ad);
    // Stresses inside and outside, some with a tensile mean stress.
    const double p = pm * (-0.2 + 1.5 * U(rng));
    Vec6 sigma;
    for (std::size_t j = 0; j < 3; ++j) sigma[j] = p + 0.6 * pm * (U(rng) - 0.5);
    for (std::size_t j = 3; j < 6; ++j) sigma[j] = 0.2 * pm * (U(rng) - 0.5);
    const ImagePointProblem pr = make_image_point_problem(sigma, SigC, ad, a, N, n_y, r_y, pm);
    for (int which = 1; which <= 2; ++which) {
      const double h0 = which == 1 ? tenth_f : 1.0;
      const double sign = which == 1 ? sign1(pr) : -sign1(pr);
      // The same limit for both, so that a march the plain loop does not end
      // within it must not end either.
      const MarchResult got =
          which == 1 ? ImagePoint1(pr, kPlainLimit) : ImagePoint2(pr, kPlainLimit);
      const PlainResult want = plain_march(pr, h0, sign, kPlainLimit);
      SCOPED_TRACE("state " + std::to_string(n) + ", march " + std::to_string(which));
      if (want.found) {
        ++found;
        ASSERT_EQ(got.status, MarchStatus::Found);
        EXPECT_EQ(got.trials, want.trials);
        for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(got.point[j], want.point[j]);
      } else {
        ++stopped;
        EXPECT_NE(got.status, MarchStatus::Found);
      }
    }
  }
  // Both kinds of march must occur for the comparison to mean anything.
  EXPECT_GT(found, 100);
  EXPECT_GT(stopped, 20);
}

TEST(ImagePointMarch, RefinementRestoresTheLastInsidePointWithoutResettingTheCounter) {
  // The counter runs on through the refinements, so the trial count of a
  // march is that of the plain loop, and a limit one below it leaves the
  // march without a result.
  const ClosedFormCase c{"", {50, 80, 50, 0, 0, 0}, 40, 100, 1.0, 2, 2, 1};
  const Vec6 SigC = centre_on_axis(c.p_c, {});
  const ImagePointProblem pr =
      make_image_point_problem(c.sigma, SigC, {}, 0.0, c.N, c.n_y, c.r_y, c.pm);
  const MarchResult full = ImagePointMarch(pr, tenth_f, 1.0, kMarchTrialLimit);
  ASSERT_EQ(full.status, MarchStatus::Found);
  const PlainResult plain = plain_march(pr, tenth_f, 1.0, kPlainLimit);
  ASSERT_TRUE(plain.found);
  EXPECT_EQ(full.trials, plain.trials);
  // Stopping the march one trial early leaves it without a result.
  const MarchResult cut = ImagePointMarch(pr, tenth_f, 1.0, full.trials - 1);
  EXPECT_EQ(cut.status, MarchStatus::LimitReached);
  EXPECT_EQ(cut.trials, full.trials - 1);
}

// ---------------------------------------------------------------------------
// Safeguards: every march ends in a bounded number of trials.
struct StopCase {
  std::string name;
  Vec6 sigma;
  Vec6 SigC;
  MarchStatus expected1;  // ImagePoint1
  double pm = 100;
};
std::ostream& operator<<(std::ostream& os, const StopCase& c) { return os << c.name; }

class MarchStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(MarchStops, WithoutResultAndWithinFewTrials) {
  const StopCase& c = GetParam();
  const Vec6 ad{-0.02, 0.04, -0.02, 0, 0, 0};
  const ImagePointProblem pr =
      make_image_point_problem(c.sigma, c.SigC, ad, norm_3_2(ad), 1.0, 2, 2, c.pm);
  const MarchResult X1 = ImagePoint1(pr);
  EXPECT_EQ(X1.status, c.expected1);
  EXPECT_LT(X1.trials, 100'000);
  // Where the plain loop is stopped after many trials, it has found nothing.
  if (X1.status != MarchStatus::NoDirection) {
    const PlainResult plain = plain_march(pr, tenth_f, sign1(pr), 20'000);
    EXPECT_FALSE(plain.found);
  }
}

const double nan = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    Safeguards, MarchStops,
    ::testing::Values(StopCase{"stress_at_centre",
                               {49, 52, 49, 0, 0, 0},
                               {49, 52, 49, 0, 0, 0},
                               MarchStatus::NoDirection},
                      StopCase{"same_xx_as_centre",
                               {49, 80, 30, 0, 0, 0},
                               {49, 52, 49, 0, 0, 0},
                               MarchStatus::NoDirection},
                      StopCase{"stress_not_a_number",
                               {nan, 80, 30, 0, 0, 0},
                               {49, 52, 49, 0, 0, 0},
                               MarchStatus::NoDirection},
                      // Outside by the search function, moving away from the centre: the
                      // march as written accepts every trial and never refines.
                      StopCase{"outside_moving_out_above_pm",
                               {160, 190, 160, 0, 0, 0},
                               {49, 52, 49, 0, 0, 0},
                               MarchStatus::NeverEnds},
                      StopCase{"outside_moving_out_in_tension",
                               {-20, -5, -20, 0, 0, 0},
                               {49, 52, 49, 0, 0, 0},
                               MarchStatus::NeverEnds},
                      // A tensile mean stress makes F_0 not a number; the march then
                      // behaves as from outside.
                      StopCase{"start_value_not_a_number",
                               {-3, 1, -3, 0, 0, 0},
                               {49, 52, 49, 0, 0, 0},
                               MarchStatus::NeverEnds},
                      // A tensile start with a negative pm: F_0 is negative, every trial
                      // above the band refines, until the trial rounds to the start point
                      // itself and repeats for ever.
                      StopCase{"refines_onto_its_start",
                               {-50, -80, -50, 0, 0, 0},
                               {-80, -97, -80, 0, 0, 0},
                               MarchStatus::NeverEnds,
                               -102},
                      // A pm below zero or not a number: ln(pm/p) is not a number at every
                      // trial with a positive mean stress, and the march moves to larger
                      // ones.
                      StopCase{"negative_pm_rising_mean_stress",
                               {60, 100, 60, 0, 0, 0},
                               {43, 52, 43, 0, 0, 0},
                               MarchStatus::NeverEnds,
                               -50},
                      StopCase{"pm_not_a_number",
                               {60, 100, 60, 0, 0, 0},
                               {43, 52, 43, 0, 0, 0},
                               MarchStatus::NeverEnds,
                               nan}),
    [](const auto& info) { return info.param.name; });

TEST(ImagePointMarch, OutsideStartMovingTowardsTheCentreStillFindsACrossing) {
  // From outside towards the centre the march passes into the surface and
  // then refines on the far crossing as usual.
  const Vec6 ad{};
  const Vec6 SigC = centre_on_axis(50, ad);
  const ImagePointProblem pr =
      make_image_point_problem({150, 170, 150, 0, 0, 0}, SigC, ad, 0.0, 1.0, 2, 2, 100);
  ASSERT_GT(pr.F_0, band_f);
  const MarchResult X2 = ImagePoint2(pr);
  ASSERT_EQ(X2.status, MarchStatus::Found);
  EXPECT_LT(X2.point[0], SigC[0]);
  const PlainResult plain = plain_march(pr, 1.0, -sign1(pr), kPlainLimit);
  ASSERT_TRUE(plain.found);
  EXPECT_EQ(X2.trials, plain.trials);
}

TEST(ImagePointMarch, LimitBoundsAMarchThatCannotBeProvenEndless) {
  // An anisotropy norm above N makes A negative and, with n_y = 3, the
  // search function not a number along the whole line: every trial is
  // accepted, nothing is proven, and the limit ends the march.
  const Vec6 ad{-0.4, 0.8, -0.4, 0, 0, 0};
  const double a = norm_3_2(ad);
  ASSERT_GT(a, 0.9);
  const Vec6 SigC = centre_on_axis(50, ad);
  const ImagePointProblem pr =
      make_image_point_problem({20, 110, 20, 0, 0, 0}, SigC, ad, a, 0.9, 3, 2, 100);
  const MarchResult r = ImagePointMarch(pr, tenth_f, -1.0, 5000);
  EXPECT_EQ(r.status, MarchStatus::LimitReached);
  EXPECT_EQ(r.trials, 5000);
}

// Problems where the proofs that end or skip a march meet the exceptions of
// the arithmetic: an exponent n_y/2 of 0 (pow(NaN, 0) is 1) or a whole one
// (pow(x, 1) is x for a negative x), values that are not finite, a pm of -0
// or just below zero. Wherever the plain loop ends, the march with its
// safeguards and the inside branch's fast search (with its work cap) end
// at the same trial on the same point; where it does not, neither finds a
// point.
struct ProofExceptionCase {
  std::string name;
  Vec6 sigma, SigC, ad;
  double a, N, n_y, r_y, pm;
};

std::ostream& operator<<(std::ostream& os, const ProofExceptionCase& c) { return os << c.name; }

class ProofExceptions : public ::testing::TestWithParam<ProofExceptionCase> {};

TEST_P(ProofExceptions, MarchesEndWhereThePlainLoopEnds) {
  const ProofExceptionCase& c = GetParam();
  const ImagePointProblem pr =
      make_image_point_problem(c.sigma, c.SigC, c.ad, c.a, c.N, c.n_y, c.r_y, c.pm);
  for (int which = 1; which <= 2; ++which) {
    SCOPED_TRACE(which == 1 ? "ImagePoint1" : "ImagePoint2");
    const double sign = which == 1 ? sign1(pr) : -sign1(pr);
    const PlainResult plain = plain_march(pr, which == 1 ? tenth_f : 1.0, sign, kPlainLimit);
    const MarchResult march =
        which == 1 ? ImagePoint1(pr, kPlainLimit) : ImagePoint2(pr, kPlainLimit);
    const MarchResult fast = which == 1
                                 ? ImagePoint1Fast(pr, kPlainLimit, nullptr, -1, kMarchWorkCap)
                                 : ImagePoint2Fast(pr, kPlainLimit, nullptr, -1, kMarchWorkCap);
    if (!plain.found) {
      EXPECT_NE(march.status, MarchStatus::Found);
      EXPECT_NE(fast.status, MarchStatus::Found);
      continue;
    }
    for (const MarchResult* r : {&march, &fast}) {
      EXPECT_EQ(r->status, MarchStatus::Found);
      EXPECT_EQ(r->trials, plain.trials);
      EXPECT_EQ(std::memcmp(r->point.data(), plain.point.data(), sizeof(Vec6)), 0);
    }
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(ImagePointMarch, ProofExceptions,
                         ::testing::Values(
                             // n_y = 0 with N not a number: A is not a number, yet A^0 = 1 and
                             // B = 1, so the search function is 1 - ln(pm/p)/ln(r_y). From just
                             // outside (F_0 > 0) towards the centre ImagePoint2 meets the band
                             // after 5,032 trials; the proof of an endless march used to end it
                             // at its first trial.
                             ProofExceptionCase{"exponent_zero_ratio_not_a_number",
                                                {205000, 205100, 205000, 10, 0, 0},
                                                {1e4, 1e4, 1e4, 0, 0, 0},
                                                {0, 0, 0, 0, 0, 0},
                                                0.0,
                                                kNaN,
                                                0.0,
                                                2,
                                                4e5},
                             // The same with the anisotropy norm not a number.
                             ProofExceptionCase{"exponent_zero_anisotropy_not_a_number",
                                                {205000, 205100, 205000, 10, 0, 0},
                                                {1e4, 1e4, 1e4, 0, 0, 0},
                                                {0, 0, 0, 0, 0, 0},
                                                kNaN,
                                                1.0,
                                                0.0,
                                                2,
                                                4e5},
                             // n_y = 2 with the anisotropy norm above N: A < 0, but A^1 = A is a
                             // number, so no stretch is skipped as not a number; ImagePoint2
                             // finds its point after 588 trials.
                             ProofExceptionCase{"whole_exponent_anisotropy_above_N",
                                                {60, 110, 60, 5, 0, 0},
                                                {30, 90, 30, 0, 0, 0},
                                                {-0.4, 0.8, -0.4, 0, 0, 0},
                                                0.9797958971132712,
                                                0.9,
                                                2.0,
                                                2,
                                                100},
                             // n_y = 1: A^(1/2) of a negative A is not a number everywhere.
                             ProofExceptionCase{"half_exponent_anisotropy_above_N",
                                                {60, 110, 60, 5, 0, 0},
                                                {30, 90, 30, 0, 0, 0},
                                                {-0.4, 0.8, -0.4, 0, 0, 0},
                                                0.9797958971132712,
                                                0.9,
                                                1.0,
                                                2,
                                                100},
                             // pm = -0: pm/p is -0 and its logarithm -infinity, not a number.
                             ProofExceptionCase{"pm_negative_zero",
                                                {5, 30, 2, 3, 0, 0},
                                                {20, 20, 20, 0, 0, 0},
                                                {0, 0, 0, 0, 0, 0},
                                                0.0,
                                                1.0,
                                                1.2,
                                                2,
                                                -0.0},
                             // pm just below zero: pm/p could round to -0 at a huge p.
                             ProofExceptionCase{"pm_just_below_zero",
                                                {5, 30, 2, 3, 0, 0},
                                                {20, 20, 20, 0, 0, 0},
                                                {0, 0, 0, 0, 0, 0},
                                                0.0,
                                                1.0,
                                                1.2,
                                                2,
                                                -1e-300},
                             // N infinite: N^2 - a^2 is infinite, A is 0 and B not a number.
                             ProofExceptionCase{"ratio_infinite",
                                                {60, 90, 60, 0, 0, 0},
                                                {40, 40, 40, 0, 0, 0},
                                                {0, 0, 0, 0, 0, 0},
                                                0.0,
                                                kInf,
                                                2.0,
                                                2,
                                                100}),
                         [](const auto& info) { return info.param.name; });

// The work cap ends a search that would need more, without a point, with
// the counter where it stopped; with room enough the same search finds the
// march's point.
TEST(ImagePointMarchFast, WorkCapEndsTheSearchWithoutAPoint) {
  const Vec6 ad{};
  const ImagePointProblem pr = make_image_point_problem(
      {205000, 205100, 205000, 10, 0, 0}, {1e4, 1e4, 1e4, 0, 0, 0}, ad, 0.0, kNaN, 0.0, 2, 4e5);
  FastMarchCost cost;
  const MarchResult capped = ImagePoint2Fast(pr, kPlainLimit, &cost, -1, 5);
  EXPECT_EQ(capped.status, MarchStatus::WorkCapReached);
  EXPECT_LE(cost.work, (5 + kMarchWorkOvershoot) * kWorkUnit);
  const MarchResult full = ImagePoint2(pr, kPlainLimit);
  ASSERT_EQ(full.status, MarchStatus::Found);
  EXPECT_LT(capped.trials, full.trials);
  const MarchResult room = ImagePoint2Fast(pr, kPlainLimit, nullptr, -1, kMarchWorkCap);
  EXPECT_EQ(room.status, MarchStatus::Found);
  EXPECT_EQ(room.trials, full.trials);
}

TEST(ImagePointMarch, OutsideAtConstantMeanStressIsProvenEndless) {
  // Outside, moving away from the centre at constant mean stress between 0
  // and pm: A^(n_y/2) grows past the largest value of the logarithmic term.
  const Vec6 ad{};
  const Vec6 SigC = centre_on_axis(50, ad);
  const ImagePointProblem pr =
      make_image_point_problem({20, 110, 20, 0, 0, 0}, SigC, ad, 0.0, 1.0, 2, 2, 100);
  ASSERT_GT(pr.F_0, band_f);
  const MarchResult r = ImagePointMarch(pr, tenth_f, -1.0, kMarchTrialLimit);
  EXPECT_EQ(r.status, MarchStatus::NeverEnds);
  const PlainResult plain = plain_march(pr, tenth_f, -1.0, kPlainLimit);
  EXPECT_FALSE(plain.found);
}

// ---------------------------------------------------------------------------
TEST(SearchFunction, ClampsTheMeanStressOfATrialButNotOfTheStart) {
  const Vec6 ad{-0.02, 0.04, -0.02, 0, 0, 0};
  const double a = norm_3_2(ad), N = 1.0, B = search_factor_B(N, a, 2);
  const Vec6 tensile{-10, 5, -10, 2, 0, 0};
  // A trial in tension is judged by A^(n_y/2) alone: with n_y = 2 that is
  // 1.5*|r|^2/(N^2 - a^2), r formed with the unclamped mean stress.
  const double p = -5;
  double rr = 0;
  for (std::size_t k = 0; k < 3; ++k)
    rr += ((tensile[k] - p) - p * ad[k]) * ((tensile[k] - p) - p * ad[k]);
  rr += (r2 * 2) * (r2 * 2);
  EXPECT_DOUBLE_EQ(SearchFunction(tensile, ad, a, N, 100, 2, 2, B), 1.5 * rr / (N * N - a * a));
  EXPECT_TRUE(std::isnan(SearchFunctionStart(tensile, ad, a, N, 100, 2, 2, B)));
  // At p = pm the logarithmic term vanishes in both forms.
  const Vec6 at_pm{100, 100, 100, 0, 0, 0};
  EXPECT_EQ(SearchFunction(at_pm, {}, 0, N, 100, 2, 2, 1), 0.0);
}

TEST(SearchFunction, SharesItsZerosWithTheYieldFunctionWrittenWithTheNorm) {
  // F_s = A^(n/2) - (p^2)^(n/2)*B*l/ln r_y and F = Q/den - p^2*(B*l/ln r_y)^(2/n):
  // on F = 0 the first is zero too. Take the point of the surface on the
  // hydrostatic line through the anisotropy axis direction.
  const Vec6 ad{-0.05, 0.1, -0.05, 0, 0, 0};
  const double a = norm_3_2(ad), N = 1.1, n_y = 1.5, r_y = 2.5, pm = 150;
  const double B = search_factor_B(N, a, n_y);
  const double p = 90;
  const double l = std::log(pm / p);
  // Q_rel/den = p^2 * (B*l/ln r_y)^(2/n) for a deviator along the x-y shear.
  const double Qden = p * p * std::pow(B * l / std::log(r_y), 2.0 / n_y);
  const double tau = std::sqrt(Qden * (N * N - a * a) / 1.5) / r2;
  const Vec6 s{p * (1 + ad[0]), p * (1 + ad[1]), p * (1 + ad[2]), tau, 0, 0};
  const double F = SearchFunction(s, ad, a, N, pm, n_y, r_y, B);
  EXPECT_NEAR(F, 0.0, 1e-9 * p * p);
}

// The band of the search ends at 1e-5 in single precision,
// 9.999999747378752e-6: a trial whose value lies above that, even below 1e-5,
// is beyond the surface and refines the step. pm is tuned so that the first
// trial of ImagePoint1 has a chosen value (the trial does not depend on pm).
TEST(ImagePointMarch, BandEndsAtTheSinglePrecisionValue) {
  const Vec6 sigma{6, 9, 6, 0, 0, 0}, SigC{4, 4, 4, 0, 0, 0}, ad{};
  const double N = 1.0, n_y = 2, r_y = 2;
  Vec6 u;
  ASSERT_TRUE(march_direction(sigma, SigC, u));
  Vec6 X;  // the first trial: one step of 0.1 (single precision) outward
  for (std::size_t k = 0; k < 6; ++k) X[k] = sigma[k] + 1.0 * (1.0 * tenth_f) * u[k];
  const auto F_at = [&](double pm) {
    return SearchFunction(X, ad, 0.0, N, pm, n_y, r_y, search_factor_B(N, 0.0, n_y));
  };
  // F_s falls as pm grows: bisect pm for a target value of the first trial.
  const auto pm_for = [&](double target) {
    double lo = 7.0, hi = 100.0;  // F(lo) > target > F(hi)
    for (int k = 0; k < 200 && lo < hi; ++k) {
      const double mid = 0.5 * (lo + hi);
      if (mid == lo || mid == hi) break;
      (F_at(mid) > target ? lo : hi) = mid;
    }
    return F_at(lo) <= 9.99999999e-6 && F_at(lo) > band_f ? lo : hi;
  };
  const double pm_above = pm_for(9.9999999e-6);
  ASSERT_GT(F_at(pm_above), band_f);
  ASSERT_LE(F_at(pm_above), 1e-5) << "the case lies between the two bands";
  const ImagePointProblem above =
      make_image_point_problem(sigma, SigC, ad, 0.0, N, n_y, r_y, pm_above);
  ASSERT_LT(above.F_0, 0.0);
  const MarchResult refined = ImagePoint1(above);
  EXPECT_EQ(refined.status, MarchStatus::Found);
  EXPECT_GT(refined.trials, 1) << "a value above the band is not on the surface";
  EXPECT_NE(refined.point[0], X[0]);

  const double pm_in = pm_for(0.5 * band_f);
  ASSERT_GE(F_at(pm_in), 0.0);
  ASSERT_LE(F_at(pm_in), band_f);
  const MarchResult found =
      ImagePoint1(make_image_point_problem(sigma, SigC, ad, 0.0, N, n_y, r_y, pm_in));
  EXPECT_EQ(found.status, MarchStatus::Found);
  EXPECT_EQ(found.trials, 1);
  EXPECT_EQ(found.point, X);
}

// ---------------------------------------------------------------------------
struct ChoiceCase {
  std::string name;
  double p, p_c, p1, p2;
  int expected;
};
std::ostream& operator<<(std::ostream& os, const ChoiceCase& c) { return os << c.name; }
class Choice : public ::testing::TestWithParam<ChoiceCase> {};
TEST_P(Choice, FollowsTheTable) {
  const ChoiceCase& c = GetParam();
  EXPECT_EQ(choose_image_point(c.p, c.p_c, c.p1, c.p2), c.expected);
}
INSTANTIATE_TEST_SUITE_P(
    Table, Choice,
    ::testing::Values(ChoiceCase{"above_first_above", 60, 50, 80, 20, 1},
                      ChoiceCase{"above_first_at_centre", 60, 50, 50, 20, 1},
                      // Each boundary row has the other point on the chosen
                      // side, so that moving the boundary picks it instead
                      // of falling back to the same first point.
                      ChoiceCase{"above_first_at_centre_second_above", 60, 50, 50, 80, 1},
                      ChoiceCase{"above_second_above", 60, 50, 20, 80, 2},
                      ChoiceCase{"above_second_at_centre", 60, 50, 20, 50, 2},
                      ChoiceCase{"above_neither", 60, 50, 20, 30, 1},
                      ChoiceCase{"at_centre_counts_as_above", 50, 50, 40, 55, 2},
                      ChoiceCase{"at_centre_first_at_centre", 50, 50, 50, 40, 1},
                      ChoiceCase{"below_first_below", 40, 50, 20, 80, 1},
                      ChoiceCase{"below_first_at_centre", 40, 50, 50, 80, 1},
                      ChoiceCase{"below_first_at_centre_second_below", 40, 50, 50, 20, 1},
                      ChoiceCase{"below_second_below", 40, 50, 80, 20, 2},
                      ChoiceCase{"below_second_at_centre", 40, 50, 80, 50, 2},
                      ChoiceCase{"just_below_centre", std::nextafter(50.0, 0.0), 50, 40, 55, 1},
                      ChoiceCase{"below_neither", 40, 50, 80, 70, 1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tervalin
