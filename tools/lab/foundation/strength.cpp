/*
 * Decides whether a planned stress asks for a higher ratio than the critical state allows.
 * first_stage_beyond_strength carries one stress through the stages, overwriting the components
 * each stage sets, and has beyond_strength judge it after each; constant-ratio stages are judged
 * by their ratio alone.
 */
#include "lab/foundation/strength.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "lab/foundation/number_text.h"

namespace tervalin::lab {

std::optional<StrengthExcess> beyond_strength(const Vec6& s, double M_c, double M_e) {
  const double p = (s[0] + s[1] + s[2]) / 3.0;
  // Written as a negation so that a mean stress that is not a number also returns nothing.
  if (!(p > 0.0)) return std::nullopt;
  const double scale = std::max({std::fabs(s[0]), std::fabs(s[1]), std::fabs(s[2])});
  StrengthExcess e;
  e.triaxial = std::fabs(s[0] - s[2]) <= 1e-12 * scale && s[3] == 0.0 && s[4] == 0.0 && s[5] == 0.0;
  if (e.triaxial) {
    const double q = s[1] - 0.5 * (s[0] + s[2]);
    e.extension = q < 0.0;
    e.eta = std::fabs(q) / p;
    e.limit = e.extension ? M_e : M_c;
  } else {
    const double m = p;
    const double dx = s[0] - m, dy = s[1] - m, dz = s[2] - m;
    // Each tensor shear stands twice in the full tensor, so its square enters without the half.
    // Normal stresses 100, 200, 100 give J2 = 3333, hence q = 100 and a ratio of 100/133.3 = 0.75,
    // as the triaxial branch finds.
    const double J2 = 0.5 * (dx * dx + dy * dy + dz * dz) + s[3] * s[3] + s[4] * s[4] + s[5] * s[5];
    e.eta = std::sqrt(3.0 * J2) / p;
    e.limit = std::max(M_c, M_e);
  }
  // A ratio at the strength itself is the critical state: reached, in the
  // limit, by a drained path.
  if (!(e.eta > e.limit * (1.0 + 1e-9))) return std::nullopt;
  return e;
}

std::string strength_text(const StrengthExcess& e) {
  if (!e.triaxial)
    return "q/p′ " + significant(e.eta, 3) + ", above the larger of M_c and M_e, " +
           significant(e.limit, 3);
  return "q/p′ " + significant(e.eta, 3) + " on the " +
         (e.extension ? "extension" : "compression") + " side, above " +
         (e.extension ? "M_e" : "M_c") + " = " + significant(e.limit, 3);
}

// η = 3(1 − K0)/(1 + 2K0) solved for K0: K0 = (3 − η)/(3 + 2η); in
// extension η = −M_e.
double lowest_k0(double M_c) { return (3.0 - M_c) / (3.0 + 2.0 * M_c); }
// The denominator needs M_e below 1.5; M_e = 0.9 gives 3.9/1.2 = 3.25.
double highest_k0(double M_e) { return (3.0 + M_e) / (3.0 - 2.0 * M_e); }

std::optional<StageBeyondStrength> first_stage_beyond_strength(const TestPlan& plan, double M_c,
                                                               double M_e) {
  Vec6 sig = plan.initial_sig;
  for (std::size_t k = 0; k < plan.stages.size(); ++k) {
    const Stage& st = plan.stages[k];
    // The effective end stress of an undrained or cyclic stage does not follow from stress_end, so
    // nothing after it can be followed either.
    if (st.drainage != Drainage::Drained || st.cyclic) return std::nullopt;
    if (!st.combinations.empty()) {
      // A constant-ratio stage: q − η·p′ with its ratio given.
      for (const StressCombination& c : st.combinations) {
        if (c.ratio_of == Vec6{} || std::isnan(c.ratio)) continue;
        StrengthExcess e;
        e.eta = std::fabs(c.ratio);
        e.extension = c.ratio < 0.0;
        e.limit = e.extension ? M_e : M_c;
        if (e.eta > e.limit * (1.0 + 1e-9)) return StageBeyondStrength{k, e};
      }
      return std::nullopt;  // its end stress is not a plain target
    }
    for (std::size_t i = 0; i < 3; ++i)
      if (st.control[i] != Control::Stress) return std::nullopt;
    // A held component keeps the value carried from the earlier stages.
    for (std::size_t i = 0; i < 6; ++i)
      if (st.control[i] == Control::Stress && !std::isnan(st.stress_end[i]))
        sig[i] = st.stress_end[i];
    if (auto e = beyond_strength(sig, M_c, M_e)) return StageBeyondStrength{k, *e};
  }
  return std::nullopt;
}

}  // namespace tervalin::lab
