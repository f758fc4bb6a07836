/*
 * Decides whether a quantity read from a test curve means what its name says. The validity checks
 * return an empty Validity when the criterion holds, otherwise a short flag with a reason that
 * quotes the measured numbers and the tolerance. They keep no state and work on spans whose first
 * row is the start of the stage or test. The cyclic check instead returns the cycle in which
 * failure occurs.
 */
#include "lab/results/validity.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "lab/foundation/number_text.h"

namespace tervalin::lab {

namespace {

Validity flagged(std::string flag, std::string reason) {
  return {std::move(flag), std::move(reason)};
}

}  // namespace

// Needs two things at the end of shearing: q and p′ have levelled off, and their ratio lies near
// M. The caller passes the M of the shearing direction.
Validity critical_state_validity(Samples strain, Samples q, Samples p, double M,
                                 const ValidityTolerances& tol) {
  const std::string missed = "mobilised φ′";
  if (q.size() < 2 || strain.size() != q.size() || p.size() != q.size())
    return flagged(missed, "too few rows to tell a critical state");
  const std::size_t last = q.size() - 1;
  if (!(p[last] > 0.0)) return flagged(missed, "p′ reached zero at the end");
  // The first row of the last `cs_window` of the driving strain, and at
  // least the row before the last.
  const double span = std::fabs(strain[last] - strain[0]);
  // With a strain span of 0.20 and a window of 0.1, w becomes the first row at least 0.18 from the
  // start. If the strain ends where it began, w is 0 and the whole stage is compared.
  std::size_t w = last - 1;
  for (std::size_t i = 0; i < last; ++i)
    if (std::fabs(strain[i] - strain[0]) >= (1.0 - tol.cs_window) * span) {
      w = std::min(i, last - 1);
      break;
    }
  // Both changes are scaled by the end p′, which is why a p′ that is not positive had to be turned
  // away first.
  const double dq = std::fabs(q[last] - q[w]) / p[last];
  const double dp = std::fabs(p[last] - p[w]) / p[last];
  // The absolute value lets extension, where q is negative, be compared with a positive M.
  const double eta = std::fabs(q[last]) / p[last];
  const bool steady = dq <= tol.cs_tolerance && dp <= tol.cs_tolerance;
  // M is 0 when the model's ratio is unknown; levelling off is then enough.
  if (steady && !(M > 0.0)) return {};
  if (steady && std::fabs(eta / M - 1.0) <= tol.cs_ratio_tolerance) return {};
  if (steady)
    return flagged(missed, "not at critical state: q and p′ have levelled off (within " +
                               percent(tol.cs_tolerance) + " over the last " +
                               percent(tol.cs_window) + " of the strain) at q/p′ " +
                               significant(eta, 3) + ", " + percent(std::fabs(eta / M - 1.0)) +
                               " off the model's critical-state ratio " + significant(M, 3) +
                               " (within " + percent(tol.cs_ratio_tolerance) +
                               " at critical state)");
  return flagged(missed, "not at critical state: over the last " + percent(tol.cs_window) +
                             " of the stage's strain q changes by " + percent(dq) + " and p′ by " +
                             percent(dp) + " of the end p′ (critical state within " +
                             percent(tol.cs_tolerance) + ")");
}

// A largest value on the first or last row is just the edge of the record, so it does not show a
// peak. The row count is checked first because a single row would match both cases.
Validity peak_validity(std::size_t peak_index, std::size_t rows) {
  if (rows < 2) return flagged("no peak within the test", "the stage has no steps");
  if (peak_index == 0)
    return flagged("no peak within the test",
                   "the stress only falls from the start of the stage: the largest value is the "
                   "first row");
  if (peak_index + 1 == rows)
    return flagged("no peak within the test",
                   "the stress still rises at the end of the stage: the largest value is the last "
                   "row");
  return {};
}

Validity e50_validity(Samples stress, ShearDirection dir, const ValidityTolerances& tol) {
  if (stress.size() < 2) return flagged("Δq too small", "the stage has no steps");
  // The sign turns extension into a search for a maximum, so the peak there is the most negative
  // stress.
  const double sign = dir == ShearDirection::compression ? 1.0 : -1.0;
  std::size_t peak = 0;
  for (std::size_t i = 1; i < stress.size(); ++i)
    if (sign * stress[i] > sign * stress[peak]) peak = i;
  // Extension from 40 to -60 gives a change of 100 against a magnitude of 60, or 167 %.
  const double change = sign * (stress[peak] - stress[0]);
  const double magnitude = std::fabs(stress[peak]);
  // The strict test on change rejects a curve that stays at zero, which would pass the fraction
  // test as 0 >= 0.
  if (change > 0.0 && change >= tol.e50_min_fraction * magnitude) return {};
  return flagged("Δq too small", "the stress changes by " + significant(change) + " to its peak, " +
                                     percent(magnitude > 0.0 ? change / magnitude : 0.0) +
                                     " of the peak's " + significant(magnitude) + " (at least " +
                                     percent(tol.e50_min_fraction) + " needed)");
}

// The branch must first pass the earlier maximum stress by the chord's span; then, where pm is
// available, pm must grow along with the stress.
Validity ncl_validity(Samples stress, Samples pm, std::size_t first, std::size_t last,
                      double chord_low, const ValidityTolerances& tol) {
  const std::string off = "not on the NCL";
  if (last >= stress.size() || first > last) return flagged(off, "no loading branch");
  // Stays 0 for a branch that starts at the first row, so a first loading passes this test.
  double before = 0.0;
  for (std::size_t i = 0; i < first; ++i) before = std::max(before, stress[i]);
  // A stress-controlled stage ends at its target to the solver's tolerance
  // (1e-5 of the stress scale): a chord from the earlier maximum itself
  // starts there.
  if (chord_low < before * (1.0 - 1e-6))
    return flagged(off, "the branch's chord starts at " + significant(chord_low) +
                            ", below the largest earlier stress " + significant(before) +
                            ": it has not passed its previous maximum by the chord's span");
  // A table without a pm column arrives here as an empty span, and the stress history alone
  // decides.
  if (pm.size() != stress.size()) return {};
  // pm at the chord's low end, interpolated in log stress between rows.
  double pm_low = pm[first];
  for (std::size_t i = first + 1; i <= last; ++i) {
    if (stress[i] < chord_low) continue;
    const double x0 = std::log(stress[i - 1]), x1 = std::log(stress[i]);
    // Between stresses 100 and 400, a chord_low of 200 gives f = 0.5. Rows of equal stress take
    // the later pm, as the log difference would be zero.
    const double f = x1 > x0 ? (std::log(chord_low) - x0) / (x1 - x0) : 1.0;
    pm_low = pm[i - 1] + f * (pm[i] - pm[i - 1]);
    break;
  }
  const double ds = std::log(stress[last] / chord_low);
  // A value of 1 means pm grows in proportion to stress. If stress doubles while pm goes from 300
  // to 400, it is 0.288 / 0.693, about 0.42. A zero pm_low or a chord without length counts as no
  // growth.
  const double follow = pm_low > 0.0 && ds > 0.0 ? std::log(pm[last] / pm_low) / ds : 0.0;
  if (follow >= tol.ncl_pm_follow) return {};
  return flagged(off, "over the chord the yield surface's size pm grows at " + percent(follow) +
                          " of the stress's rate in log terms (on the NCL at least " +
                          percent(tol.ncl_pm_follow) +
                          "): the branch is still in recompression; load further");
}

// Asks first whether q ever turns negative, then whether p′ survived. On a flag, derive_shear
// drops the stage's other flags and puts this one on each of its quantities.
Validity extension_validity(Samples q, Samples p, const ValidityTolerances& tol) {
  const std::string see =
      "; the model does this (docs/model-behaviour.md, "
      "'Undrained extension from K0 states')";
  if (q.empty() || p.size() != q.size()) return flagged("extension side not reached", "no rows");
  const double q_min = *std::min_element(q.begin(), q.end());
  if (!(q_min < 0.0))
    return flagged("extension side not reached",
                   "q_signed stays at or above " + significant(q_min) +
                       ": the sample never reaches the extension side" + see);
  const double p_min = *std::min_element(p.begin(), p.end());
  // The minimum is taken over the whole stage, so a later recovery of p′ does not lift the flag.
  // The test on p[0] keeps the ratio in the message defined.
  if (p[0] > 0.0 && p_min < tol.collapse_fraction * p[0])
    return flagged("p′ collapsed", "p′ falls to " + significant(p_min) + ", " +
                                       percent(p_min / p[0]) + " of its start " +
                                       significant(p[0]) + " (below " +
                                       percent(tol.collapse_fraction) + ")" + see);
  return {};
}

// Returns the first cycle that meets the threshold, so cycles must come in order; a default
// CyclicFailure means none did.
CyclicFailure cycles_to_failure(const std::vector<CycleResponse>& cycles, double threshold) {
  for (const CycleResponse& c : cycles) {
    const double range = c.strain_max - c.strain_min;
    // A cycle that never turned back has no double amplitude to go by, so its full strain range
    // counts. From -0.01 to 0.05 the range is 0.06, which fails a 0.05 threshold and is marked as
    // run-away.
    if (c.reversed ? c.double_amplitude >= threshold : range >= threshold)
      return {c.cycle, !c.reversed, range};
  }
  return {};
}

}  // namespace tervalin::lab
