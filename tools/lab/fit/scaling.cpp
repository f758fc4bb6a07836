/*
 * Converts between parameter values and scaled ones, with the clamped conversion built on the
 * unclamped one so that both follow the same curve between the bounds.
 */
#include "lab/fit/scaling.h"

#include <algorithm>
#include <cmath>

namespace tervalin::lab::fit {

double to_scaled(const FreeParameter& p, double value) {
  if (p.log_scale) return std::log(value / p.lower) / std::log(p.upper / p.lower);
  return (value - p.lower) / (p.upper - p.lower);
}

double from_scaled_unbounded(const FreeParameter& p, double u) {
  // Geometric between the bounds: with bounds 1 and 100, u = 0.5 gives 10.
  if (p.log_scale) return p.lower * std::exp(u * std::log(p.upper / p.lower));
  return p.lower + u * (p.upper - p.lower);
}

double from_scaled(const FreeParameter& p, double u) {
  if (u <= 0) return p.lower;
  if (u >= 1) return p.upper;
  return std::clamp(from_scaled_unbounded(p, u), p.lower, p.upper);
}

double value_per_scaled(const FreeParameter& p, double u) {
  // The derivative of the exponential form is the value itself times ln(upper / lower), so it
  // grows with u; on a linear scale it is constant.
  if (p.log_scale) return from_scaled_unbounded(p, u) * std::log(p.upper / p.lower);
  return p.upper - p.lower;
}

std::vector<double> to_values(const std::vector<FreeParameter>& parameters,
                              const std::vector<double>& u) {
  std::vector<double> values(parameters.size());
  for (std::size_t j = 0; j < parameters.size(); ++j) values[j] = from_scaled(parameters[j], u[j]);
  return values;
}

}  // namespace tervalin::lab::fit
