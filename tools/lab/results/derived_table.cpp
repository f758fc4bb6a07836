#include "lab/results/derived_table.h"

#include <cmath>

namespace tervalin::lab {

namespace {

// The columns `name` of the rows of a span.
Samples rows_of(const Table& t, const std::string& name, RowSpan s) {
  const auto& v = t.at(name).values;
  return Samples(v).subspan(s.first, s.last - s.first + 1);
}

// A stage held at zero lateral strain (both horizontal strains controlled
// and unchanged) that moves vertically: an oedometer stage, a K0 stage.
bool zero_lateral_strain(const Stage& st) {
  return !st.cyclic && st.drainage == Drainage::Drained && st.control[0] == Control::Strain &&
         st.control[2] == Control::Strain && st.strain_delta[0] == 0 && st.strain_delta[2] == 0 &&
         (st.control[1] == Control::Stress || st.strain_delta[1] != 0);
}

void derive_shear(const TestPlan& plan, const Table& t, DerivedRow& d) {
  const int stage = static_cast<int>(plan.stages.size());
  if (stage < 1 || plan.stages.back().cyclic) return;
  const auto span = stage_rows(t, stage);
  if (!span || span->last <= span->first) return;
  d.shear = true;
  const bool triaxial = plan.kind == "triaxial";
  const Samples strain = rows_of(t, triaxial ? "eps_yy" : "eps_xy", *span);
  const Samples stress = rows_of(t, triaxial ? "q_signed" : "sigma_xy", *span);
  const double sigma_v0 = t.at("sigma_yy").values[span->first];
  ShearStrength s{};
  ShearDirection dir = ShearDirection::compression;
  if (triaxial) {
    // The direction is the axial strain's: compression shortens the sample.
    dir = strain.back() >= strain.front() ? ShearDirection::compression : ShearDirection::extension;
    d.direction = dir == ShearDirection::compression ? "compression" : "extension";
    s = triaxial_strength(strain, stress, dir);
    const MobilisedFriction f = mobilised_friction(stress, rows_of(t, "p", *span), dir);
    d.phi_peak = f.phi_peak_deg;
    d.phi_end = f.phi_end_deg;
    d.eta_peak = f.eta_peak;
  } else {
    s = simple_shear_strength(strain, stress);
    // The secant modulus follows the shear strain's direction: loading in
    // the direction it moves counts positive.
    dir = strain.back() >= strain.front() ? ShearDirection::compression : ShearDirection::extension;
  }
  d.strain_at_peak = s.strain_at_peak;
  // su is the undrained strength; a drained test has a peak, not an su.
  if (plan.undrained) {
    d.su_peak = s.su_peak;
    d.su_end = s.su_end;
    d.su_ratio = strength_ratio(s.su_peak, sigma_v0);
  }
  d.E50 = secant_modulus_at_fraction(strain, stress, dir, 0.5);
}

void derive_k0(const TestPlan& plan, const Table& t, DerivedRow& d) {
  for (std::size_t s = 0; s < plan.stages.size(); ++s) {
    if (!zero_lateral_strain(plan.stages[s])) continue;
    const auto span = stage_rows(t, static_cast<int>(s + 1));
    if (!span || span->last <= span->first) continue;
    std::vector<double> sh;
    for (std::size_t k = span->first; k <= span->last; ++k)
      sh.push_back(0.5 * (t.at("sigma_xx").values[k] + t.at("sigma_zz").values[k]));
    const EarthPressure e = k0_of_stage(sh, rows_of(t, "sigma_yy", *span));
    d.k0 = true;
    d.k0_stage = static_cast<int>(s + 1);
    d.K0 = e.K0_end;
    d.K0_incremental = e.K0_incremental;
    return;  // the first such stage: the consolidation of the sample
  }
}

void derive_cyclic(const TestPlan& plan, const Table& t, DerivedRow& d) {
  for (std::size_t s = 0; s < plan.stages.size(); ++s) {
    if (!plan.stages[s].cyclic) continue;
    const auto span = stage_rows(t, static_cast<int>(s + 1));
    if (!span || span->last <= span->first) return;
    d.cyclic = true;
    const bool ss = plan.kind.find("simple_shear") != std::string::npos;
    const Samples strain = rows_of(t, ss ? "eps_xy" : "eps_yy", *span);
    const Samples stress = rows_of(t, ss ? "sigma_xy" : "q_signed", *span);
    // Gmax: the secant of the first step of the stage. The stage starts at
    // rest, where the bounding surface's plastic modulus is unbounded, so
    // that step is elastic: the library's small-strain modulus, read from
    // its own response without another call.
    const double dg = strain[1] - strain[0];
    d.Gmax = dg != 0 ? (stress[1] - stress[0]) / dg : NAN;
    const Samples cycle = rows_of(t, "cycle", *span);
    d.cycles = cycle_responses(cycle, strain, stress, d.Gmax);
    d.cycles_to_da5 = cycles_to_double_amplitude(d.cycles, 0.05);
    d.cycles_to_ru09 = cycles_to_pore_pressure_ratio(cycle, rows_of(t, "ru", *span), 0.9);
    return;
  }
}

}  // namespace

std::optional<RowSpan> stage_rows(const Table& t, int stage) {
  const auto& st = t.at("stage").values;
  std::optional<std::size_t> first, last;
  for (std::size_t k = 0; k < st.size(); ++k)
    if (st[k] == stage) {
      if (!first) first = k;
      last = k;
    }
  if (!first) return std::nullopt;
  return RowSpan{*first > 0 ? *first - 1 : 0, *last};
}

DerivedRow derive_test(const TestPlan& plan, const Table& t) {
  DerivedRow d;
  d.test = plan.name;
  d.kind = plan.kind;
  d.undrained = plan.undrained;
  if (t.rows() < 2) return d;
  if (plan.kind == "triaxial" || plan.kind == "simple_shear") derive_shear(plan, t, d);
  if (plan.kind == "oedometer") {
    d.oedometer = true;
    const OedometerIndices o = oedometer_indices(t.at("sigma_yy").values, t.at("e").values);
    d.Cc = o.Cc;
    d.Cs = o.Cs;
    d.sigma_p = o.sigma_p;
  }
  if (plan.kind == "isotropic") {
    d.isotropic = true;
    // Read as Cc and Cs are, on e-log p′ (λ over the last doubling of the
    // loading branch that reaches furthest, where the curve is on the normal
    // compression line; κ over the first unloading branch), then turned into
    // slopes in e-ln p′.
    const OedometerIndices o = oedometer_indices(t.at("p").values, t.at("e").values);
    d.lambda = o.Cc / std::log(10.0);
    d.kappa = o.Cs / std::log(10.0);
  }
  derive_k0(plan, t, d);
  derive_cyclic(plan, t, d);
  return d;
}

}  // namespace tervalin::lab
