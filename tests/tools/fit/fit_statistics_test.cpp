// The statistics at an optimum against closed forms: Student's t, the
// eigen-decomposition, the covariance of a straight-line fit, and the
// warnings for parameters the data do not determine.
#include <gtest/gtest.h>

#include <cmath>

#include "lab/fit/statistics.h"

namespace tervalin::lab::fit {
namespace {

struct QuantileCase {
  const char* name;
  double level;
  std::size_t dof;
  double t;  // from the published tables, to their five significant digits
};

void PrintTo(const QuantileCase& c, std::ostream* os) { *os << c.name; }

class StudentT : public ::testing::TestWithParam<QuantileCase> {};

TEST_P(StudentT, QuantileMatchesTheTables) {
  const auto& c = GetParam();
  const double t = student_t_quantile(c.level, c.dof);
  EXPECT_NEAR(t, c.t, 6e-5 * c.t);
  EXPECT_NEAR(student_t_two_sided(t, c.dof), c.level, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, StudentT,
    ::testing::Values(
        QuantileCase{"dof1_95", 0.95, 1, 12.7062}, QuantileCase{"dof2_95", 0.95, 2, 4.30265},
        QuantileCase{"dof3_95", 0.95, 3, 3.18245}, QuantileCase{"dof5_95", 0.95, 5, 2.57058},
        QuantileCase{"dof10_95", 0.95, 10, 2.22814}, QuantileCase{"dof30_95", 0.95, 30, 2.04227},
        QuantileCase{"dof10_99", 0.99, 10, 3.16927}, QuantileCase{"dof7_90", 0.90, 7, 1.89458},
        QuantileCase{"dof_large_is_normal", 0.95, 10000000, 1.95996}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SymmetricEigen, DecomposesAGeneralSymmetricMatrix) {
  const std::vector<std::vector<double>> a{
      {4, 1, -2, 0.5}, {1, 3, 0.25, 1}, {-2, 0.25, 5, -1}, {0.5, 1, -1, 2}};
  const SymmetricEigen e = symmetric_eigen(a);
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t i = 0; i < 4; ++i) {
      double av = 0;
      for (std::size_t j = 0; j < 4; ++j) av += a[i][j] * e.vectors[k][j];
      EXPECT_NEAR(av, e.values[k] * e.vectors[k][i], 1e-12);
    }
    for (std::size_t l = 0; l < 4; ++l) {
      double dot = 0;
      for (std::size_t i = 0; i < 4; ++i) dot += e.vectors[k][i] * e.vectors[l][i];
      EXPECT_NEAR(dot, k == l ? 1 : 0, 1e-12);
    }
  }
}

// A straight line y = a + b x fitted to points with known residuals: the
// residuals r_i = y_i - a - b x_i, so d r_i / d a = -1 and d r / d b = -x_i,
// and with bounds 1 wide in each parameter, du = d(value).
struct LineFit {
  std::vector<double> x{0, 1, 2, 3, 4, 5};
  std::vector<double> residuals{0.1, -0.2, 0.05, 0.15, -0.1, 0.0};
  std::vector<FreeParameter> parameters{{"a", 0.5, 1.5, 1.0}, {"b", 1.5, 2.5, 2.0}};
  std::vector<double> u{0.5, 0.5};

  std::vector<std::vector<double>> jacobian() const {
    std::vector<std::vector<double>> j(2);
    for (double xi : x) {
      j[0].push_back(-1);
      j[1].push_back(-xi);
    }
    return j;
  }
  Statistics statistics() const {
    return compute_statistics(parameters, u, residuals, jacobian(), {{x.size(), 1.0}}, 0.95);
  }
};

TEST(Statistics, AStraightLineHasTheTextbookStandardErrorsAndCorrelation) {
  const LineFit line;
  const Statistics s = line.statistics();
  const double n = 6;
  double mean = 0, sxx = 0, sq = 0, x2 = 0;
  for (double xi : line.x) mean += xi / n;
  for (double xi : line.x) {
    sxx += (xi - mean) * (xi - mean);
    x2 += xi * xi;
  }
  for (double r : line.residuals) sq += r * r;
  const double s2 = sq / (n - 2);
  EXPECT_EQ(s.degrees_of_freedom, 4u);
  EXPECT_NEAR(s.residual_variance, s2, 1e-15);
  const double se_b = std::sqrt(s2 / sxx);
  const double se_a = std::sqrt(s2 * (1 / n + mean * mean / sxx));
  EXPECT_NEAR(s.parameters[0].standard_error, se_a, 1e-12);
  EXPECT_NEAR(s.parameters[1].standard_error, se_b, 1e-12);
  const double t = student_t_quantile(0.95, 4);
  EXPECT_NEAR(s.t_quantile, t, 1e-15);
  EXPECT_NEAR(s.parameters[1].interval_lower, 2.0 - t * se_b, 1e-12);
  EXPECT_NEAR(s.parameters[1].interval_upper, 2.0 + t * se_b, 1e-12);
  EXPECT_NEAR(s.correlation[0][1], -mean / std::sqrt(x2 / n), 1e-12);
  EXPECT_EQ(s.correlation[1][1], 1);
  EXPECT_TRUE(s.parameters[0].determined);
  EXPECT_TRUE(s.parameters[1].determined);
  EXPECT_GT(s.reciprocal_condition, 0.01);
}

TEST(Statistics, ALogScaleIntervalIsSymmetricInTheLogarithm) {
  LineFit line;
  line.parameters[1] = {"b", 1, 4, 2.0, true};
  line.u[1] = 0.5;  // the value 2
  const Statistics s = line.statistics();
  const auto& b = s.parameters[1];
  EXPECT_NEAR(b.interval_lower * b.interval_upper, 4.0, 1e-12);
  EXPECT_LT(b.interval_lower, 2);
}

TEST(Statistics, AParameterWithoutEffectAndTwoThatActAlikeAreUndetermined) {
  LineFit line;
  for (auto& r : line.residuals) r *= 0.1;  // small noise: a and b alone are well determined
  line.parameters.push_back({"c", 0, 1, 0.5});
  line.parameters.push_back({"d", 0, 1, 0.5});
  line.u = {0.5, 0.5, 0.5, 0.5};
  auto j = line.jacobian();
  j.push_back(std::vector<double>(line.x.size(), 0.0));  // c changes nothing
  j.push_back(j[1]);                                     // d acts exactly as b
  const Statistics s =
      compute_statistics(line.parameters, line.u, line.residuals, j, {{line.x.size(), 1.0}}, 0.95);
  EXPECT_TRUE(s.parameters[0].determined) << s.parameters[0].warning;
  EXPECT_FALSE(s.parameters[1].determined);
  EXPECT_FALSE(s.parameters[2].determined);
  EXPECT_FALSE(s.parameters[3].determined);
  EXPECT_NE(s.parameters[2].warning.find("near-singular"), std::string::npos);
  EXPECT_TRUE(std::isnan(s.correlation[1][3]));
  EXPECT_TRUE(std::isnan(s.parameters[3].interval_upper));
  EXPECT_LT(s.reciprocal_condition, kSingularRatio);
}

TEST(Statistics, AWideIntervalIsWarnedOf) {
  LineFit line;
  for (auto& r : line.residuals) r *= 20;  // noise large against a = 1
  const Statistics s = line.statistics();
  EXPECT_FALSE(s.parameters[0].determined);
  EXPECT_EQ(s.parameters[0].warning,
            "the curves hardly determine it: its 95 % interval is wider than ±50 % of its value");
  EXPECT_TRUE(std::isfinite(s.parameters[0].interval_upper));
}

TEST(Statistics, BoundsAreReported) {
  LineFit line;
  line.u = {0, 1};
  const Statistics s = line.statistics();
  EXPECT_TRUE(s.parameters[0].on_lower);
  EXPECT_FALSE(s.parameters[0].on_upper);
  EXPECT_TRUE(s.parameters[1].on_upper);
}

TEST(Statistics, WithoutDegreesOfFreedomThereIsNoInterval) {
  LineFit line;
  line.x.resize(2);
  line.residuals.resize(2);
  const Statistics s = line.statistics();
  EXPECT_EQ(s.degrees_of_freedom, 0u);
  EXPECT_TRUE(std::isnan(s.parameters[0].interval_lower));
  EXPECT_FALSE(s.parameters[0].warning.empty());
  EXPECT_NEAR(s.correlation[0][1], -1 / std::sqrt(2.0), 1e-12);
}

TEST(Statistics, SensitivityIsTheRmsChangeOfTheCurvePerRelativeChange) {
  // Two curves of 3 and 2 points with weights 4 and 1: J's rows are
  // sqrt(w/n) d(y/scale)/du, so the rms change per du is recovered by
  // dividing out the weight; per ln(value) it is times value / width for a
  // linear parameter and 1 / ln(upper / lower) on a log scale.
  const std::vector<FreeParameter> parameters{{"a", 0, 4, 2}, {"b", 1, 100, 10, true}};
  const std::vector<double> u{0.5, 0.5};
  const double f1 = std::sqrt(4.0 / 3), f2 = std::sqrt(1.0 / 2);
  const std::vector<std::vector<double>> j{{f1 * 1, f1 * 1, f1 * 1, f2 * 3, f2 * 3},
                                           {f1 * 2, f1 * -2, f1 * 2, 0, 0}};
  const Statistics s =
      compute_statistics(parameters, u, {0.1, -0.1, 0.2, 0.05, 0.0}, j, {{3, 4.0}, {2, 1.0}}, 0.95);
  EXPECT_NEAR(s.sensitivity[0][0], 1 * 2.0 / 4, 1e-14);
  EXPECT_NEAR(s.sensitivity[1][0], 3 * 2.0 / 4, 1e-14);
  EXPECT_NEAR(s.sensitivity[0][1], 2 / std::log(100.0), 1e-14);
  EXPECT_EQ(s.sensitivity[1][1], 0);
}

}  // namespace
}  // namespace tervalin::lab::fit
