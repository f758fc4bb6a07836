#pragma once
// The numerical noise of the simulated curves, measured by re-evaluating the
// objective at tiny perturbations of a point, and the finite-difference
// steps it calls for. A simulated curve is not a smooth function of the
// parameters: each step of a test is solved to a tolerance, and a change of
// a parameter far below what the fit resolves still moves the iterations.
// A difference step must stay well above that noise, or the Jacobian is the
// noise's.
#include <cstddef>
#include <vector>

#include "lab/fit/least_squares.h"

namespace tervalin::lab::fit {

// The perturbation of the probe, in scaled values: far below any step the
// fit takes, far above the rounding of a double.
inline constexpr double kNoiseProbe = 1e-6;
// The step at which the slope of the residuals is taken, in scaled values:
// at the probe's scale the difference is the noise's, not the slope's.
inline constexpr double kSlopeStep = 1e-2;
// The smallest and the largest finite-difference step, in scaled values.
// The probe sees the noise of the step solver's tolerance, not the jumps of
// a simulation whose steps are halved differently or whose model switches
// branch: on the fit command's tests, Jacobians by steps of 1e-4 caught
// such jumps and a search with a bound in its way crept along until its
// budget ran out, where with steps of 1e-3 it reached the bound in a few
// iterations (the old statistics' step, a thousandth of the bound range).
inline constexpr double kSmallestStep = 1e-3;
inline constexpr double kLargestStep = 2e-2;
// A step is at least this many times the parameter change at which the
// noise equals the slope: the noise then makes at most about 1/this of
// the difference, which Levenberg–Marquardt's steps tolerate.
inline constexpr double kNoiseMargin = 100;

// The residuals' factor sqrt(weight / points) of each curve, in the order
// of the residuals, so that the noise can be told in curve ranges.
struct ResidualBlock {
  std::size_t points = 0;
  double factor = 1;
};

// Probes u ± kNoiseProbe along each parameter and, with `with_slopes`,
// u + kSlopeStep inwards (2n or 3n points, one batch); chooses each
// parameter's step: kNoiseMargin times noise over slope, within
// [kSmallestStep, kLargestStep] (kSmallestStep without slopes, or where
// nothing was measured).
NoiseEstimate measure_noise(const EvaluateScaled& evaluate, const std::vector<double>& u,
                            const Evaluation& at_u, const std::vector<ResidualBlock>& blocks,
                            bool with_slopes);

}  // namespace tervalin::lab::fit
