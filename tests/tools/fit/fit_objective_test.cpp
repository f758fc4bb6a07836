// The objective of a fit: the normalisation of a curve, the interpolation of
// the simulated curve at the measured x, the residuals and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "lab/fit/objective.h"
#include "lab/fit/scaling.h"
#include "lab/fit/starts.h"

namespace tervalin::lab::fit {
namespace {

// The tolerance is absolute: doubles near 50, the largest value interpolated below, are about
// 7e-15 apart, so it leaves room for about one rounding step there.
constexpr double kExact = 1e-14;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct InterpolationCase {
  const char* name;
  std::vector<double> x, y;
  double at;
  double expected;
  bool outside;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// case type; a failing case then prints its name instead of its raw bytes.
void PrintTo(const InterpolationCase& c, std::ostream* os) { *os << c.name; }

class Interpolation : public ::testing::TestWithParam<InterpolationCase> {};

TEST_P(Interpolation, IsLinearBetweenNeighboursAndTheNearerEndBeyond) {
  const auto& c = GetParam();
  const SimulatedCurve s{c.x, c.y, ""};
  // An empty text means the curve is usable. The assertion stops the case here, so that a
  // malformed table entry is not mistaken for a wrong interpolation.
  ASSERT_EQ(simulated_curve_problem(s), "");
  const Interpolated got = interpolate(s, c.at);
  EXPECT_NEAR(got.y, c.expected, kExact);
  EXPECT_EQ(got.outside, c.outside);
}

// Falling curves appear beside rising ones because the search for the neighbours must work in both
// directions: at 0.5 the falling curve lies halfway between (1, 10) and (0, 0) and gives 5. An end
// point itself still counts as inside. Where x = 1 occurs twice, with y = 1 and y = 5, the later
// point decides, which also avoids dividing by an x step of zero.
INSTANTIATE_TEST_SUITE_P(
    Curves, Interpolation,
    ::testing::Values(
        InterpolationCase{"rising_inside", {0, 1, 3}, {0, 10, 30}, 2, 20, false},
        InterpolationCase{"rising_on_a_point", {0, 1, 3}, {0, 10, 50}, 1, 10, false},
        InterpolationCase{"rising_last_point", {0, 1, 3}, {0, 10, 50}, 3, 50, false},
        InterpolationCase{"falling_inside", {3, 1, 0}, {30, 10, 0}, 0.5, 5, false},
        InterpolationCase{"falling_first_point", {3, 1, 0}, {30, 10, 0}, 3, 30, false},
        InterpolationCase{
            "vertical_step_takes_the_later_side", {0, 1, 1, 2}, {0, 1, 5, 6}, 1, 5, false},
        InterpolationCase{"below_the_range", {1, 2}, {10, 20}, 0, 10, true},
        InterpolationCase{"above_the_range", {1, 2}, {10, 20}, 3, 20, true},
        InterpolationCase{"falling_above_the_range", {2, 1}, {20, 10}, 3, 20, true},
        InterpolationCase{"falling_below_the_range", {2, 1}, {20, 10}, 0, 10, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnusableCase {
  const char* name;
  SimulatedCurve curve;
  const char* problem;
};

void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class UnusableCurve : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableCurve, IsAFailureWithItsReason) {
  const auto& c = GetParam();
  EXPECT_EQ(simulated_curve_problem(c.curve), c.problem);
  // Two points, a scale of 1 and a weight of 4.
  PreparedCurve measured{{0.5, 1.5}, {1, 2}, 1, 4};
  double residuals[2] = {0, 0};
  const CurveMisfit m = compare_curve(measured, c.curve, residuals);
  EXPECT_EQ(m.failure, c.problem);
  // Every point ten ranges off: a share of 100 times the weight.
  EXPECT_NEAR(m.misfit, 400, 1e-12);
  // The weight is shared by the points under the root: each residual is sqrt(4 / 2) * 10, its
  // square is 200, and the two points add up to the 400 above.
  EXPECT_NEAR(residuals[0], std::sqrt(4.0 / 2) * kFailedCurveResidual, kExact);
}

// Each curve is meant to trip one check. The x of "infinite_x" rises, so a test of order alone
// would let it through, and the constant x of "no_extent" never turns back, so it needs a check of
// its own besides the one for monotone x. A failure text that the curve brings along is passed on
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Curves, UnusableCurve,
    ::testing::Values(
        UnusableCase{"own_failure", {{0, 1}, {0, 1}, "a library stop"}, "a library stop"},
        UnusableCase{
            "lengths_differ", {{0, 1, 2}, {0, 1}, ""}, "simulated x and y differ in length"},
        UnusableCase{"one_point", {{0}, {0}, ""}, "fewer than two simulated points"},
        UnusableCase{"empty", {{}, {}, ""}, "fewer than two simulated points"},
        UnusableCase{
            "not_finite", {{0, 1, 2}, {0, kNaN, 2}, ""}, "a simulated value is not finite"},
        UnusableCase{"infinite_x", {{0, INFINITY}, {0, 1}, ""}, "a simulated value is not finite"},
        UnusableCase{"loop", {{0, 2, 1, 3}, {0, 1, 2, 3}, ""}, "simulated x is not monotone"},
        UnusableCase{"no_extent", {{1, 1, 1}, {0, 1, 2}, ""}, "simulated x has no extent"}),
    [](const auto& info) { return std::string(info.param.name); });

// The scale divides the residuals, so it must never be zero. The range 3 - (-1) gives 4; a
// constant curve has no range and falls back to its largest magnitude, 2.5; a curve of zeros or
// without points falls back to 1.
TEST(CurveScale, IsTheMeasuredRangeElseTheLargestValueElseOne) {
  EXPECT_EQ(curve_scale({3, -1, 2}), 4);
  EXPECT_EQ(curve_scale({-2.5, -2.5}), 2.5);
  EXPECT_EQ(curve_scale({0, 0}), 1);
  EXPECT_EQ(curve_scale({}), 1);
}

TEST(CompareCurve, ResidualsAreWeightedNormalisedAndSharedByThePoints) {
  // Points at x = 0 .. 3, of which x_min = 0.5 and x_max = 3 keep three,
  // whose y range is 4; the simulation is 0.5 above them everywhere.
  const Curve curve{"c", {0, 1, 2, 3}, {9, 0, 2, 4}, 3.0, 0.5, 3};
  const PreparedCurve prepared = prepare_curve(curve);
  ASSERT_EQ(prepared.x, (std::vector<double>{1, 2, 3}));
  // The range is taken after the cut to x_min and x_max: the dropped point's y of 9 would have
  // made it 9 instead of 4.
  EXPECT_EQ(prepared.scale, 4);
  const SimulatedCurve simulated{{0, 1, 2, 2.5}, {0.5, 0.5, 2.5, 3.5}, ""};
  double residuals[3];
  const CurveMisfit m = compare_curve(prepared, simulated, residuals);
  // The last point lies beyond the simulation and meets its last y, 3.5.
  EXPECT_EQ(m.points, 3u);
  EXPECT_EQ(m.outside, 1u);
  // The square root of weight over points, here 1, so that the squared residuals sum to the weight
  // times the mean squared relative error.
  const double factor = std::sqrt(3.0 / 3);
  EXPECT_NEAR(residuals[0], factor * 0.5 / 4, kExact);
  EXPECT_NEAR(residuals[1], factor * 0.5 / 4, kExact);
  EXPECT_NEAR(residuals[2], factor * -0.5 / 4, kExact);
  EXPECT_NEAR(m.misfit, 3 * (3.0 / 3) * (0.125 * 0.125), kExact);
  // Unlike the misfit, the rms stays in the units of the curve, without scale or weight: all three
  // differences have the magnitude 0.5.
  EXPECT_NEAR(m.rms, 0.5, kExact);
}

TEST(CompareCurve, ALongCurveWeighsAsMuchAsAShortOneOfTheSameFit) {
  // The same relative misfit on 10 and on 1000 points: equal shares.
  auto share = [](int points) {
    Curve c{"c", {}, {}, 1.0};
    for (int i = 0; i < points; ++i) {
      c.x.push_back(i);
      c.y.push_back(i);
    }
    // The simulation is the line y = x + 1, one unit above the measured y = x at every point, and
    // it reaches past the last measured x.
    const SimulatedCurve s{{0, double(points)}, {1, double(points) + 1}, ""};
    std::vector<double> residuals(points);
    return compare_curve(prepare_curve(c), s, residuals.data()).misfit;
  };
  // The ranges are 9 and 999, so the shares are 1/81 and 1/999^2, and multiplying by the squared
  // range brings both to 1. Without the division by the number of points they would come to 10 and
  // 1000.
  EXPECT_NEAR(share(10) * 81, share(1000) * 999 * 999, 1e-9);
}

TEST(Objective, AThrowingSimulationCountsAsAFailedCurve) {
  FitProblem problem;
  problem.parameters = {{"a", 0, 1, 0.5}};
  problem.curves = {{"good", {0, 1}, {0, 1}}, {"bad", {0, 1}, {0, 1}}};
  const Objective objective(problem, [](const std::vector<double>& v, std::size_t curve) {
    if (curve == 1) throw std::runtime_error("no convergence");
    return SimulatedCurve{{0, 1}, {v[0], 1 + v[0]}, ""};
  });
  const Evaluation e = objective.evaluate({{0.25}}).front();
  EXPECT_EQ(e.curves[0].failure, "");
  EXPECT_EQ(e.curves[1].failure, "the simulation threw: no convergence");
  // The good curve is off by 0.25 at both points over a range of 1, which gives 0.25^2; the failed
  // one adds the fixed 100.
  EXPECT_NEAR(e.misfit, 0.25 * 0.25 + 100, kExact);
  // The failed curve still fills its two places, so the length of the residual vector does not
  // depend on which simulations succeed.
  EXPECT_EQ(e.residuals.size(), 4u);
}

TEST(Scaling, MapsTheBoundsToZeroAndOneAndNeverLeavesThem) {
  const FreeParameter linear{"a", -2, 6, 0, false};
  const FreeParameter logarithmic{"b", 0.01, 100, 1, true};
  // (2 - (-2)) / (6 - (-2)) = 0.5. The logarithmic range spans four decades, so 1 lies in its
  // middle, and a quarter of the way up from 0.01 is 0.1.
  EXPECT_EQ(to_scaled(linear, 2), 0.5);
  EXPECT_NEAR(to_scaled(logarithmic, 1), 0.5, kExact);
  EXPECT_NEAR(from_scaled(logarithmic, 0.25), 0.1, 1e-15);
  for (const auto& p : {linear, logarithmic}) {
    // The bounds must come back exactly, without a tolerance: a logarithm followed by an
    // exponential could round to a value just outside them.
    EXPECT_EQ(from_scaled(p, 0), p.lower);
    EXPECT_EQ(from_scaled(p, 1), p.upper);
    EXPECT_EQ(from_scaled(p, 1.5), p.upper);
    EXPECT_EQ(from_scaled(p, -0.5), p.lower);
    // The step is a power of two, so the sums are exact and the loop does reach u = 1.
    for (double u = 0; u <= 1; u += 1.0 / 1024) {
      const double v = from_scaled(p, u);
      EXPECT_GE(v, p.lower);
      EXPECT_LE(v, p.upper);
    }
    // d(value)/du against a central difference.
    const double h = 1e-6;
    const double fd = (from_scaled(p, 0.3 + h) - from_scaled(p, 0.3 - h)) / (2 * h);
    EXPECT_NEAR(value_per_scaled(p, 0.3), fd, 1e-7 * std::fabs(fd));
  }
  // The unbounded form does not clamp: a quarter of four decades above 100 is 1000.
  EXPECT_NEAR(from_scaled_unbounded(logarithmic, 1.25), 1000, 1e-9);
}

TEST(Starts, ALatinHypercubeHasOnePointInEverySliceOfEveryDimension) {
  constexpr std::size_t kCount = 7;
  const auto points = latin_hypercube(kCount, 3, 42);
  ASSERT_EQ(points.size(), kCount);
  for (std::size_t d = 0; d < 3; ++d) {
    std::vector<int> in_slice(kCount, 0);
    for (const auto& p : points) {
      ASSERT_GE(p[d], 0);
      ASSERT_LT(p[d], 1);
      // The slice is the integer part of p * 7, so 0.5 falls into slice 3. The assertions above
      // have to stop the test first, because a coordinate of 1 would index one past the end.
      ++in_slice[static_cast<std::size_t>(p[d] * kCount)];
    }
    for (int n : in_slice) EXPECT_EQ(n, 1);
  }
  // The same seed repeats the points exactly, and another seed gives others.
  EXPECT_EQ(latin_hypercube(kCount, 3, 42), points);
  EXPECT_NE(latin_hypercube(kCount, 3, 43), points);
}

TEST(Starts, TheSequenceIsTheTwisterItself) {
  // The 10000th output of the default-seeded std::mt19937_64 is fixed by
  // the standard: the starts are the same with every library.
  UniformSequence s(5489u);
  double last = 0;
  for (int i = 0; i < 10000; ++i) last = s.next();
  // The top 53 bits of the 64-bit output, times 2^-53, give a number in [0, 1) that a double holds
  // exactly, hence the comparison without a tolerance.
  EXPECT_EQ(last, static_cast<double>(9981545732273789042ull >> 11) * 0x1.0p-53);
}

}  // namespace
}  // namespace tervalin::lab::fit
