#pragma once
// The scaled parameter space the optimiser and the statistics work in: each
// free parameter maps to u in [0, 1], 0 at its lower bound and 1 at its
// upper bound, linearly in the value or, on a log scale, in ln(value). All
// parameters then have the same range, whatever their unit.
#include <vector>

#include "lab/foundation/fit_problem.h"

namespace tervalin::lab::fit {

double to_scaled(const FreeParameter& p, double value);

// The value at u, clamped to [lower, upper]: rounding in exp() never puts a
// trial value outside the bounds, and u = 0 and u = 1 give the bounds
// exactly.
double from_scaled(const FreeParameter& p, double u);

// The value at u without clamping, for the ends of a confidence interval,
// which may lie beyond the bounds.
double from_scaled_unbounded(const FreeParameter& p, double u);

// d(value)/du at u.
double value_per_scaled(const FreeParameter& p, double u);

std::vector<double> to_values(const std::vector<FreeParameter>& parameters,
                              const std::vector<double>& u);

}  // namespace tervalin::lab::fit
