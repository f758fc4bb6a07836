/*
 * Computes strengths, moduli, friction angles, compression indices, earth-pressure coefficients
 * and cyclic response from spans of curve columns, keeping no state between calls. Shearing
 * functions multiply stress by a direction sign, so extension is handled as a search for a maximum
 * just like compression. The oedometer indices build on the split into loading and unloading
 * branches, and the cycle count to a strain amplitude builds on the per-cycle records.
 * Undetermined results are NaN, and many tests are written in negated form so that NaN input takes
 * the same exit.
 */
#include "lab/results/derived.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

namespace tervalin::lab {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void require_same_length(Samples a, Samples b, const char* what) {
  if (a.size() != b.size()) {
    throw std::invalid_argument(std::string(what) + ": columns of different lengths (" +
                                std::to_string(a.size()) + " and " + std::to_string(b.size()) +
                                ")");
  }
}

double sign_of(ShearDirection dir) { return dir == ShearDirection::compression ? 1.0 : -1.0; }

// First row where sign·stress is largest.
std::size_t index_of_peak(Samples stress, double sign) {
  std::size_t peak = 0;
  for (std::size_t i = 1; i < stress.size(); ++i) {
    // The strict comparison keeps the earliest of equal peaks.
    if (sign * stress[i] > sign * stress[peak]) peak = i;
  }
  return peak;
}

// Shared by both shear tests; factor turns the stress into a strength, 0.5 for q and 1 for the
// shear stress.
ShearStrength strength(Samples strain, Samples stress, double sign, double factor,
                       const char* what) {
  require_same_length(strain, stress, what);
  if (stress.empty()) return {kNaN, kNaN, kNaN, 0};
  const std::size_t peak = index_of_peak(stress, sign);
  // A stage that never reaches its own side of the deviatoric plane (an
  // extension test whose q_signed stays positive) has not been sheared to a
  // strength in its direction: |q|/2 there would read as one, so it is none.
  const bool reached = sign * stress[peak] > 0.0;
  // In extension with q = 20, -10, -60, -50 the peak is row 2, giving 30 at the peak and 25 at the
  // end. A peak of exactly zero is no strength, whereas an end of zero is reported as zero.
  return {reached ? factor * std::abs(stress[peak]) : kNaN,
          sign * stress.back() >= 0.0 ? factor * std::abs(stress.back()) : kNaN,
          reached ? std::abs(strain[peak] - strain[0]) : kNaN, peak};
}

// Linear interpolation of y at x between two rows; x0 != x1.
double interpolate(double x0, double y0, double x1, double y1, double x) {
  return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
}

}  // namespace

ShearStrength triaxial_strength(Samples strain, Samples q, ShearDirection dir) {
  // su = (σ′1 − σ′3)/2 = |q|/2 for the axisymmetric stress state.
  return strength(strain, q, sign_of(dir), 0.5, "triaxial_strength");
}

ShearStrength simple_shear_strength(Samples gamma, Samples tau) {
  // Only the net change from first to last row counts; equal ends are taken as positive.
  const double sign = !gamma.empty() && gamma.back() < gamma.front() ? -1.0 : 1.0;
  return strength(gamma, tau, sign, 1.0, "simple_shear_strength");
}

double strength_ratio(double su, double sigma_v0) { return sigma_v0 > 0.0 ? su / sigma_v0 : kNaN; }

double secant_modulus_at_fraction(Samples strain, Samples stress, ShearDirection dir,
                                  double fraction) {
  require_same_length(strain, stress, "secant_modulus_at_fraction");
  if (stress.size() < 2 || !(fraction > 0.0 && fraction <= 1.0)) return kNaN;
  const double sign = sign_of(dir);
  const std::size_t peak = index_of_peak(stress, sign);
  // Changes are measured from the first row, so an initial shear stress does not enter the
  // modulus.
  const double peak_change = sign * (stress[peak] - stress[0]);
  if (!(peak_change > 0.0)) return kNaN;
  const double target = fraction * peak_change;
  // For stresses 0, 40, 100 at strains 0, 0.01, 0.05 and fraction 0.5, the target 50 lies between
  // the last two rows, at strain 0.01 + 10/60 × 0.04 = 0.0167, so the modulus is 3000. The search
  // stops at the peak, which reaches the target because the fraction is at most 1.
  for (std::size_t i = 1; i <= peak; ++i) {
    const double change = sign * (stress[i] - stress[0]);
    if (change < target) continue;
    const double prev = sign * (stress[i - 1] - stress[0]);
    const double x = interpolate(prev, std::abs(strain[i - 1] - strain[0]), change,
                                 std::abs(strain[i] - strain[0]), target);
    return x > 0.0 ? target / x : kNaN;
  }
  return kNaN;
}

double secant_modulus_at_strain(Samples strain, Samples stress, ShearDirection dir,
                                double strain_level) {
  require_same_length(strain, stress, "secant_modulus_at_strain");
  if (stress.size() < 2 || !(strain_level > 0.0)) return kNaN;
  const double sign = sign_of(dir);
  for (std::size_t i = 1; i < strain.size(); ++i) {
    const double x = std::abs(strain[i] - strain[0]);
    if (x < strain_level) continue;
    const double x_prev = std::abs(strain[i - 1] - strain[0]);
    // Here the strain is the known coordinate and the stress is interpolated. The previous row
    // lies below the level and this one at or above it, so the two strains differ. Stresses 30 and
    // 90 at strains 0.0005 and 0.002 give 50 at level 0.001, a modulus of 50000.
    const double change = interpolate(x_prev, sign * (stress[i - 1] - stress[0]), x,
                                      sign * (stress[i] - stress[0]), strain_level);
    return change / strain_level;
  }
  return kNaN;
}

double friction_angle_deg(double M, ShearDirection dir) {
  const double m = std::abs(M);
  // M = 1.2 gives a sine of 3.6/7.2 = 0.5, or 30 degrees, in compression, but 3.6/4.8 = 0.75,
  // about 48.6 degrees, in extension.
  const double den = dir == ShearDirection::compression ? 6.0 + m : 6.0 - m;
  if (!(den > 0.0)) return kNaN;
  const double sin_phi = 3.0 * m / den;
  if (!(sin_phi <= 1.0)) return kNaN;
  return std::asin(sin_phi) * 180.0 / std::numbers::pi;
}

MobilisedFriction mobilised_friction(Samples q, Samples p, ShearDirection dir) {
  require_same_length(q, p, "mobilised_friction");
  const double sign = sign_of(dir);
  // The index stays 0 when no row qualifies, so it means something only if eta_peak is a number.
  MobilisedFriction out{kNaN, kNaN, kNaN, 0};
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (!(p[i] > 0.0) || sign * q[i] < 0.0) continue;
    const double eta = std::abs(q[i]) / p[i];
    if (std::isnan(out.eta_peak) || eta > out.eta_peak) {
      out.eta_peak = eta;
      out.peak_index = i;
    }
  }
  // A NaN ratio passes through as a NaN angle, so no separate check is needed.
  out.phi_peak_deg = friction_angle_deg(out.eta_peak, dir);
  if (!q.empty() && p.back() > 0.0 && sign * q.back() >= 0.0) {
    out.phi_end_deg = friction_angle_deg(q.back() / p.back(), dir);
  }
  return out;
}

std::vector<CompressionBranch> compression_branches(Samples stress, Samples e) {
  require_same_length(stress, e, "compression_branches");
  // Checked for all rows up front, so the logarithms taken later are finite for finite stresses.
  for (double s : stress) {
    if (!(s > 0.0)) throw std::invalid_argument("compression_branches: stress must be positive");
  }
  std::vector<CompressionBranch> branches;
  // The rows passed in contain at least one stress change, all in one direction, so the logarithms
  // at the ends differ and the division is defined.
  auto close = [&](std::size_t first, std::size_t last, bool loading) {
    const double slope =
        -(e[last] - e[first]) / (std::log10(stress[last]) - std::log10(stress[first]));
    branches.push_back({first, last, loading, slope});
  };
  std::size_t first = 0;
  int direction = 0;  // +1 loading, −1 unloading, 0 not yet known
  for (std::size_t i = 1; i < stress.size(); ++i) {
    const int step = stress[i] > stress[i - 1] ? 1 : stress[i] < stress[i - 1] ? -1 : 0;
    if (step == 0) continue;
    // The turning row belongs to both branches. Stresses 100, 200, 200, 50 give a loading branch
    // over rows 0 to 2 and an unloading one over rows 2 to 3.
    if (direction != 0 && step != direction) {
      close(first, i - 1, direction > 0);
      first = i - 1;
    }
    direction = step;
  }
  // The last branch has no reversal to close it. A curve whose stress never changes yields no
  // branches.
  if (direction != 0) close(first, stress.size() - 1, direction > 0);
  return branches;
}

OedometerIndices oedometer_indices(Samples sigma_v, Samples e, double virgin_ratio) {
  const std::vector<CompressionBranch> branches = compression_branches(sigma_v, e);
  OedometerIndices out{kNaN, kNaN, kNaN, kNaN};
  const CompressionBranch* top = nullptr;
  const CompressionBranch* first_loading = nullptr;
  for (const CompressionBranch& b : branches) {
    if (!b.loading) {
      // Later unloading branches are ignored once Cs is set.
      if (std::isnan(out.Cs)) out.Cs = b.slope;
      continue;
    }
    if (first_loading == nullptr) first_loading = &b;
    // Among loading branches that reach the same highest stress the earliest is kept.
    if (top == nullptr || sigma_v[b.last] > sigma_v[top->last]) top = &b;
  }
  // Cs may already be filled in here, even though the other indices stay NaN.
  if (top == nullptr || !(virgin_ratio > 1.0)) return out;

  // Cc: the chord from σ′max/virgin_ratio to σ′max, in log10 σ′, with e at
  // the lower end interpolated linearly in log σ′ between the branch's rows.
  const double x_top = std::log10(sigma_v[top->last]);
  // A maximum of 800 with a ratio of 2 puts the lower end at 400.
  double x_low = x_top - std::log10(virgin_ratio);
  double e_low = e[top->first];
  if (x_low <= std::log10(sigma_v[top->first])) {
    x_low = std::log10(sigma_v[top->first]);  // the branch spans less: the whole branch
  } else {
    for (std::size_t i = top->first + 1; i <= top->last; ++i) {
      const double x = std::log10(sigma_v[i]);
      if (x < x_low) continue;
      e_low = interpolate(std::log10(sigma_v[i - 1]), e[i - 1], x, e[i], x_low);
      break;
    }
  }
  out.Cc = -(e[top->last] - e_low) / (x_top - x_low);

  // Recompression line: the first stress-changing step of the first loading branch.
  const std::size_t f = first_loading->first;
  std::size_t j = f + 1;
  while (sigma_v[j] == sigma_v[f]) ++j;  // a loading branch has a row of higher stress
  const double x_f = std::log10(sigma_v[f]);
  out.recompression_slope = -(e[j] - e[f]) / (std::log10(sigma_v[j]) - x_f);

  // e_f − r·(x − x_f) = e_top − Cc·(x − x_top), solved for x.
  const double r = out.recompression_slope;
  // Without a virgin line steeper than the recompression line there is no usable crossing, and the
  // divisor below would be zero or negative.
  if (!(out.Cc > r)) {
    out.sigma_p = sigma_v[f];
    return out;
  }
  // With e = 1.0 at 100 and slope 0.1, and e = 0.7 at 1000 with Cc = 0.5, x_p is (0.7 - 1.0 + 1.5
  // - 0.2)/0.4 = 2.5, a stress of about 316.
  const double x_p = (e[top->last] - e[f] + out.Cc * x_top - r * x_f) / (out.Cc - r);
  out.sigma_p = x_p <= x_f ? sigma_v[f] : std::pow(10.0, x_p);
  return out;
}

EarthPressure k0_of_stage(Samples sigma_h, Samples sigma_v) {
  require_same_length(sigma_h, sigma_v, "k0_of_stage");
  if (sigma_v.empty()) return {kNaN, kNaN};
  const double end = sigma_v.back() != 0.0 ? sigma_h.back() / sigma_v.back() : kNaN;
  const double dv = sigma_v.back() - sigma_v.front();
  // Vertical stress going from 100 to 300 and horizontal from 60 to 160 gives 0.5 here, against
  // 0.533 at the end.
  const double incremental = dv != 0.0 ? (sigma_h.back() - sigma_h.front()) / dv : kNaN;
  return {end, incremental};
}

std::vector<CycleResponse> cycle_responses(Samples cycle, Samples strain, Samples stress,
                                           double max_modulus) {
  require_same_length(cycle, strain, "cycle_responses");
  require_same_length(cycle, stress, "cycle_responses");
  std::vector<CycleResponse> out;
  std::size_t i = 0;
  // Groups consecutive rows with the same rounded cycle number; groups numbered below 1 are
  // stepped over but still supply the starting row of the next cycle.
  while (i < cycle.size()) {
    const int number = static_cast<int>(std::lround(cycle[i]));
    std::size_t last = i;
    while (last + 1 < cycle.size() && std::lround(cycle[last + 1]) == number) ++last;
    if (number >= 1) {
      // The loop starts where the previous cycle (or the approach to the
      // first) ended, so that a closed cycle is a closed polygon.
      const std::size_t start = i > 0 ? i - 1 : i;
      CycleResponse c{
          number, i, last, strain[start], strain[start], stress[start], stress[start], 0, 0,
          0,      0, 0};
      // Shoelace area about the loop's first point, which keeps the products
      // small next to the stress and strain offsets.
      const double x0 = strain[start], y0 = stress[start];
      double twice_area = 0.0;
      bool rises = false, falls = false;
      for (std::size_t k = start; k <= last; ++k) {
        if (k > start) {
          rises = rises || strain[k] > strain[k - 1];
          falls = falls || strain[k] < strain[k - 1];
        }
        c.strain_min = std::min(c.strain_min, strain[k]);
        c.strain_max = std::max(c.strain_max, strain[k]);
        c.stress_min = std::min(c.stress_min, stress[k]);
        c.stress_max = std::max(c.stress_max, stress[k]);
        // The last point is joined back to the start, closing the polygon even if the curve itself
        // did not close.
        const std::size_t n = k < last ? k + 1 : start;
        twice_area += (strain[k] - x0) * (stress[n] - y0) - (strain[n] - x0) * (stress[k] - y0);
      }
      c.double_amplitude = c.strain_max - c.strain_min;
      const double stress_range = c.stress_max - c.stress_min;
      c.secant_modulus = c.double_amplitude > 0.0 ? stress_range / c.double_amplitude : kNaN;
      c.modulus_ratio = max_modulus > 0.0 ? c.secant_modulus / max_modulus : kNaN;
      c.loop_area = std::abs(twice_area) / 2.0;
      // Half the product of the two half-ranges is an eighth of the full product. Ranges of 40 and
      // 0.02 give 0.1; a loop area of 0.2 then means a damping of about 0.159.
      const double strain_energy = stress_range * c.double_amplitude / 8.0;
      c.damping =
          strain_energy > 0.0 ? c.loop_area / (4.0 * std::numbers::pi * strain_energy) : kNaN;
      c.reversed = rises && falls;
      // Done after the calculations so it overrides them; the strain and stress extremes remain
      // valid and are kept.
      if (!c.reversed) {
        c.double_amplitude = c.secant_modulus = c.modulus_ratio = kNaN;
        c.loop_area = c.damping = kNaN;
      }
      out.push_back(c);
    }
    i = last + 1;
  }
  return out;
}

std::optional<int> cycles_to_double_amplitude(const std::vector<CycleResponse>& cycles,
                                              double threshold) {
  for (const CycleResponse& c : cycles) {
    // A cycle that never reversed has a NaN amplitude, which fails this comparison and is passed
    // over.
    if (c.double_amplitude >= threshold) return c.cycle;
  }
  return std::nullopt;
}

std::optional<int> cycles_to_pore_pressure_ratio(Samples cycle, Samples ru, double threshold) {
  require_same_length(cycle, ru, "cycles_to_pore_pressure_ratio");
  for (std::size_t i = 0; i < ru.size(); ++i) {
    const long number = std::lround(cycle[i]);
    // Rows before the first cycle are skipped even when their ratio is already at the threshold.
    if (number >= 1 && ru[i] >= threshold) return static_cast<int>(number);
  }
  return std::nullopt;
}

}  // namespace tervalin::lab
