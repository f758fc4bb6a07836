#include "lab/fit/noise.h"

#include <algorithm>
#include <cmath>

namespace tervalin::lab::fit {

NoiseEstimate measure_noise(const EvaluateScaled& evaluate, const std::vector<double>& u,
                            const Evaluation& at_u, const std::vector<ResidualBlock>& blocks,
                            bool with_slopes) {
  const std::size_t n = u.size();
  const std::size_t m = at_u.residuals.size();
  NoiseEstimate out;
  out.probe = kNoiseProbe;
  out.noise.assign(n, 0.0);
  out.slope.assign(n, 0.0);
  out.steps.assign(n, kSmallestStep);
  // Each parameter probed on both sides, moved inwards at a bound so that
  // both points stay within [0, 1].
  std::vector<double> centre = u;
  std::vector<std::vector<double>> points;
  for (std::size_t j = 0; j < n; ++j) {
    centre[j] = std::clamp(u[j], kNoiseProbe, 1 - kNoiseProbe);
    for (const double side : {kNoiseProbe, -kNoiseProbe}) {
      points.push_back(u);
      points.back()[j] = centre[j] + side;
    }
  }
  std::vector<double> slope_step(n, 0.0);
  if (with_slopes) {
    for (std::size_t j = 0; j < n; ++j) {
      points.push_back(u);
      points.back()[j] = u[j] + kSlopeStep <= 1.0 ? u[j] + kSlopeStep : u[j] - kSlopeStep;
      slope_step[j] = points.back()[j] - u[j];
    }
  }
  const std::vector<Evaluation> probes = evaluate(points);
  out.evaluations = points.size();
  if (has_failed_curve(at_u) || std::any_of(probes.begin(), probes.end(), [](const Evaluation& e) {
        return has_failed_curve(e);
      }))
    return out;
  out.measured = true;
  std::vector<double> curve_squares(blocks.size(), 0.0);
  double misfit_squares = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const Evaluation& plus = probes[2 * j];
    const Evaluation& minus = probes[2 * j + 1];
    // At a bound the centre moved: its value there is not known, so the
    // second difference is taken against u's as if it were the centre; at
    // this distance the difference is the noise's in any case.
    const Evaluation* far = with_slopes ? &probes[2 * n + j] : nullptr;
    double second = 0;
    double first = 0;
    std::size_t offset = 0;
    for (std::size_t c = 0; c < blocks.size(); ++c) {
      double squares = 0;
      for (std::size_t i = offset; i < offset + blocks[c].points && i < m; ++i) {
        const double d2 = plus.residuals[i] - 2 * at_u.residuals[i] + minus.residuals[i];
        const double d1 = far != nullptr ? far->residuals[i] - at_u.residuals[i] : 0.0;
        second += d2 * d2;
        first += d1 * d1;
        squares += d2 * d2 / (blocks[c].factor * blocks[c].factor);
      }
      if (blocks[c].points > 0)
        curve_squares[c] = std::max(curve_squares[c], squares / (6.0 * blocks[c].points));
      offset += blocks[c].points;
    }
    const double count = m > 0 ? static_cast<double>(m) : 1.0;
    out.noise[j] = std::sqrt(second / (6.0 * count));
    if (far != nullptr) out.slope[j] = std::sqrt(first / count) / std::fabs(slope_step[j]);
    const double misfit_second = plus.misfit - 2 * at_u.misfit + minus.misfit;
    misfit_squares += misfit_second * misfit_second / 6.0;
  }
  // The parameter change at which the noise equals the slope's effect,
  // with the largest noise of all probes: the noise is the simulation's,
  // and a probe that found little of it was lucky. A parameter with no
  // measurable slope keeps the smallest step.
  const double largest = *std::max_element(out.noise.begin(), out.noise.end());
  for (std::size_t j = 0; j < n; ++j)
    if (with_slopes && out.slope[j] > 0)
      out.steps[j] = std::clamp(kNoiseMargin * largest / out.slope[j], kSmallestStep, kLargestStep);
  for (std::size_t c = 0; c < blocks.size(); ++c) {
    const double level = std::sqrt(curve_squares[c]);
    if (level > out.curve_noise) {
      out.curve_noise = level;
      out.noisiest_curve = c;
    }
  }
  out.misfit_noise = n > 0 ? std::sqrt(misfit_squares / static_cast<double>(n)) : 0.0;
  return out;
}

}  // namespace tervalin::lab::fit
