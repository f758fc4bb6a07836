#pragma once
// Statistics of a least-squares fit at its optimum, linearised: the
// covariance s²(JᵀJ)⁻¹ of the scaled parameters from the residual
// Jacobian J, confidence intervals, correlations, which parameters the data
// do not determine, and each parameter's effect on each curve.
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "lab/foundation/fit_problem.h"
#include "lab/foundation/fit_result.h"

namespace tervalin::lab::fit {

// A direction of the scaled JᵀJ whose eigenvalue is at most this fraction
// of the largest is one the data do not determine ...
inline constexpr double kSingularRatio = 1e-10;
// ... and a parameter with more than this share of its unit vector in such
// directions is undetermined: its variance has no bound.
inline constexpr double kSingularShare = 0.01;
// A parameter whose confidence interval's half width exceeds this fraction
// of its value is reported as not determined by the data.
inline constexpr double kWideInterval = 0.5;
// A scaled value within this of 0 or 1 sits on its bound.
inline constexpr double kOnBound = 1e-6;

// P(|T| <= t) for Student's t with `dof` degrees of freedom (dof >= 1),
// from the finite series of the integer-dof distribution (no gamma
// function, so it is safe on any thread). Beyond 100000 degrees of freedom
// the value at 100000 is used: it differs from the limit by less than 1e-5.
double student_t_two_sided(double t, std::size_t dof);

// The t with P(|T| <= t) = level, 0 < level < 1.
double student_t_quantile(double level, std::size_t dof);

struct SymmetricEigen {
  std::vector<double> values;                // in no particular order
  std::vector<std::vector<double>> vectors;  // vectors[k]: unit eigenvector of values[k]
};

// The eigen-decomposition of a symmetric matrix (Eigen's self-adjoint
// solver).
SymmetricEigen symmetric_eigen(std::vector<std::vector<double>> a);

// The size and weight of one curve's block of residuals.
struct CurveBlock {
  std::size_t points = 0;
  double weight = 1;
};

// Statistics with nothing but the bound flags of the scaled values u: what
// a fit without statistics (cancelled, or failed next to its optimum)
// still reports.
std::vector<ParameterStatistics> bound_flags(const std::vector<double>& u);

// jacobian[j][i]: d residual_i / d u_j at the optimum u (scaled values);
// residuals at the optimum; blocks in the order of the residuals.
Statistics compute_statistics(const std::vector<FreeParameter>& parameters,
                              const std::vector<double>& u, const std::vector<double>& residuals,
                              const std::vector<std::vector<double>>& jacobian,
                              const std::vector<CurveBlock>& blocks, double confidence);

}  // namespace tervalin::lab::fit
