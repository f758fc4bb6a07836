/*
 * Tells how well the curves determine each fitted parameter, from the residuals and the Jacobian
 * at the fitted point. compute_statistics splits JᵀJ into eigenvectors and inverts it only along
 * directions with a large enough eigenvalue; the inverse gives the standard errors, intervals and
 * correlations. The width of the intervals comes from student_t_quantile, which searches on the
 * probability of student_t_two_sided. The algebra is done in the scaled space, and the scaling
 * functions carry errors and intervals back to the parameters' own units.
 */
#include "lab/fit/statistics.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "lab/fit/scaling.h"

namespace tervalin::lab::fit {
namespace {

// Beyond this the two-sided t probability is taken at this many degrees of
// freedom (its series has dof / 2 terms).
constexpr std::size_t kLargestSeriesDof = 100000;

// to_string writes six decimals, so 0.95 becomes 95.000000, then 95. and finally 95 %. The zeros
// of 50 survive because the decimal point stops the erasing.
std::string format_percent(double fraction) {
  std::string text = std::to_string(fraction * 100);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text + " %";
}

}  // namespace

// The probability that |T| <= t. The substitution t = sqrt(ν) tan θ turns the integral into a
// finite sum, with one form for odd ν and one for even. Zero degrees of freedom count as one, and
// a NaN t gives 0.
double student_t_two_sided(double t, std::size_t dof) {
  if (!(t > 0)) return 0;
  if (std::isinf(t)) return 1;
  const std::size_t nu = std::min(std::max<std::size_t>(dof, 1), kLargestSeriesDof);
  const double theta = std::atan(t / std::sqrt(static_cast<double>(nu)));
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const double c2 = c * c;
  if (nu % 2 == 1) {
    // (2/π)(θ + sinθ (cosθ + 2/3 cos³θ + 2·4/(3·5) cos⁵θ + ... up to cos^(ν-2)θ))
    double term = c;
    // For ν = 1 the sum is empty and only 2θ/π remains: t = 1 gives θ = π/4 and a probability of
    // 0.5.
    double sum = nu > 1 ? c : 0;
    for (std::size_t k = 1; 2 * k + 3 <= nu; ++k) {
      term *= c2 * static_cast<double>(2 * k) / static_cast<double>(2 * k + 1);
      sum += term;
    }
    return 2 / std::numbers::pi * (theta + s * sum);
  }
  // sinθ (1 + 1/2 cos²θ + 1·3/(2·4) cos⁴θ + ... up to cos^(ν-2)θ)
  double term = 1;
  double sum = 1;
  for (std::size_t k = 1; 2 * k + 2 <= nu; ++k) {
    term *= c2 * static_cast<double>(2 * k - 1) / static_cast<double>(2 * k);
    sum += term;
  }
  return s * sum;
}

double student_t_quantile(double level, std::size_t dof) {
  double low = 0;
  // Doubled until it brackets the quantile, then halved down: for level 0.95 and one degree of
  // freedom (about 12.7) it goes 1, 2, 4, 8, 16. The limits on size and on halvings end both loops
  // even for a level that is never reached.
  double high = 1;
  while (student_t_two_sided(high, dof) < level && high < 1e300) high *= 2;
  for (int i = 0; i < 200 && high - low > 1e-15 * high; ++i) {
    const double middle = 0.5 * (low + high);
    (student_t_two_sided(middle, dof) < level ? low : high) = middle;
  }
  return 0.5 * (low + high);
}

// Eigen gives orthonormal eigenvectors as columns; here vectors[k] is the whole vector belonging
// to values[k]. The input must be symmetric, as the solver reads only one triangle.
SymmetricEigen symmetric_eigen(std::vector<std::vector<double>> a) {
  const auto n = static_cast<Eigen::Index>(a.size());
  Eigen::MatrixXd m(n, n);
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j)
      m(i, j) = a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(m);
  SymmetricEigen result;
  result.values.resize(a.size());
  result.vectors.assign(a.size(), std::vector<double>(a.size()));
  for (Eigen::Index k = 0; k < n; ++k) {
    result.values[static_cast<std::size_t>(k)] = solver.eigenvalues()(k);
    for (Eigen::Index i = 0; i < n; ++i)
      result.vectors[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] =
          solver.eigenvectors()(i, k);
  }
  return result;
}

std::vector<ParameterStatistics> bound_flags(const std::vector<double>& u) {
  std::vector<ParameterStatistics> flags(u.size());
  for (std::size_t j = 0; j < u.size(); ++j) {
    flags[j].on_lower = u[j] <= kOnBound;
    flags[j].on_upper = u[j] >= 1 - kOnBound;
  }
  return flags;
}

// The Jacobian is indexed by parameter first, then residual, as forward_jacobian fills it, and is
// taken in u. The blocks must follow the order of the residuals.
Statistics compute_statistics(const std::vector<FreeParameter>& parameters,
                              const std::vector<double>& u, const std::vector<double>& residuals,
                              const std::vector<std::vector<double>>& jacobian,
                              const std::vector<CurveBlock>& blocks, double confidence) {
  const std::size_t n = parameters.size();
  const std::size_t m = residuals.size();
  Statistics stats;
  stats.parameters = bound_flags(u);

  std::vector<std::vector<double>> normal(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t r = 0; r < m; ++r) normal[i][j] += jacobian[i][r] * jacobian[j][r];
  const SymmetricEigen eigen = symmetric_eigen(normal);
  double largest = 0;
  double smallest = n > 0 ? std::numeric_limits<double>::infinity() : 0;
  for (double value : eigen.values) {
    largest = std::max(largest, value);
    // Rounding can make a zero eigenvalue slightly negative; clamped, it cannot turn the ratio
    // negative.
    smallest = std::min(smallest, std::max(value, 0.0));
  }
  stats.reciprocal_condition = largest > 0 ? smallest / largest : 0;

  // (JᵀJ)⁻¹ on the directions the data determine; a parameter with a share
  // in the others has no finite variance.
  std::vector<std::vector<double>> inverse(n, std::vector<double>(n, 0.0));
  // The eigenvectors are orthonormal, so a parameter's squared components over all of them sum to
  // 1. If only the sum of two parameters is determined, their difference is the singular direction
  // and each has a share of 0.5.
  std::vector<double> singular_share(n, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    const auto& vk = eigen.vectors[k];
    // Written as a negation so that an all-zero matrix, where 0 > 0 is false, counts as singular
    // and is never divided by.
    const bool singular = !(eigen.values[k] > kSingularRatio * largest);
    for (std::size_t i = 0; i < n; ++i) {
      if (singular) {
        singular_share[i] += vk[i] * vk[i];
        continue;
      }
      for (std::size_t j = 0; j < n; ++j) inverse[i][j] += vk[i] * vk[j] / eigen.values[k];
    }
  }

  double misfit = 0;
  for (double r : residuals) misfit += r * r;
  // The sizes are unsigned, so m - n would wrap round with fewer residuals than parameters.
  stats.degrees_of_freedom = m > n ? m - n : 0;
  if (stats.degrees_of_freedom > 0) {
    stats.residual_variance = misfit / static_cast<double>(stats.degrees_of_freedom);
    stats.t_quantile = student_t_quantile(confidence, stats.degrees_of_freedom);
  }

  std::vector<bool> bounded(n, false);
  for (std::size_t j = 0; j < n; ++j) {
    const FreeParameter& p = parameters[j];
    ParameterStatistics& ps = stats.parameters[j];
    if (largest == 0 || singular_share[j] > kSingularShare) {
      ps.determined = false;
      ps.warning = "the curves do not determine it (JᵀJ is near-singular in its direction)";
      continue;
    }
    // Set before the degrees of freedom are looked at: correlations need only the inverse, not the
    // residual variance. A parameter flagged below for a wide interval keeps its correlations too.
    bounded[j] = true;
    if (stats.degrees_of_freedom == 0) {
      ps.warning = "no degrees of freedom left: no confidence interval";
      continue;
    }
    const double sigma_u = std::sqrt(stats.residual_variance * inverse[j][j]);
    const double value = from_scaled(p, u[j]);
    ps.standard_error = sigma_u * value_per_scaled(p, u[j]);
    // The ends are mapped one by one, so on a log scale the interval is lopsided: bounds 1 and
    // 100, u = 0.5 and a half-width of 0.1 give about 6.3 to 15.8 around 10.
    ps.interval_lower = from_scaled_unbounded(p, u[j] - stats.t_quantile * sigma_u);
    ps.interval_upper = from_scaled_unbounded(p, u[j] + stats.t_quantile * sigma_u);
    const double half_width = 0.5 * (ps.interval_upper - ps.interval_lower);
    // A value of zero has no relative width, so the bound range stands in.
    const double reference = value != 0 ? std::fabs(value) : p.upper - p.lower;
    if (half_width > kWideInterval * reference) {
      ps.determined = false;
      ps.warning = "the curves hardly determine it: its " + format_percent(confidence) +
                   " interval is wider than ±" + format_percent(kWideInterval) + " of its value";
    }
  }

  const double nan = Statistics::nan;
  // Rows and columns of parameters without a finite variance stay NaN, their diagonal included.
  stats.correlation.assign(n, std::vector<double>(n, nan));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      if (bounded[i] && bounded[j])
        stats.correlation[i][j] =
            i == j ? 1.0 : inverse[i][j] / std::sqrt(inverse[i][i] * inverse[j][j]);

  stats.sensitivity.assign(blocks.size(), std::vector<double>(n, 0.0));
  for (std::size_t j = 0; j < n; ++j) {
    const FreeParameter& p = parameters[j];
    const double value = from_scaled(p, u[j]);
    // du/d ln(value): the scaled change per relative change of the value.
    const double per_log = p.log_scale  ? 1 / std::log(p.upper / p.lower)
                           : value != 0 ? std::fabs(value) / (p.upper - p.lower)
                                        : 1.0;
    std::size_t offset = 0;
    for (std::size_t c = 0; c < blocks.size(); ++c) {
      double squares = 0;
      for (std::size_t i = 0; i < blocks[c].points; ++i)
        squares += jacobian[j][offset + i] * jacobian[j][offset + i];
      offset += blocks[c].points;
      // Dividing by the weight undoes the one in the residuals' factor sqrt(weight / n), leaving
      // the root mean square change of the curve, in its own scale, per relative change of the
      // parameter. A curve of zero weight keeps 0.
      if (blocks[c].weight > 0)
        stats.sensitivity[c][j] = std::sqrt(squares / blocks[c].weight) * per_log;
    }
  }
  return stats;
}

}  // namespace tervalin::lab::fit
