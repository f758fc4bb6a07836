#include "lab/results/derived_table.h"

#include <algorithm>
#include <cmath>

#include "lab/foundation/number_text.h"
#include "lab/results/preconsolidation.h"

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

void flag(DerivedRow& d, const std::string& quantity, const Validity& v) {
  if (!v.valid()) d.flags.push_back({quantity, v});
}

// The pm column, empty when the library names no such state variable.
Samples pm_rows(const Table& t, RowSpan s) {
  const Column* c = t.find("pm");
  if (!c) return {};
  return Samples(c->values).subspan(s.first, s.last - s.first + 1);
}

// The Cc chord's branch and its lower end: the loading branch that reaches
// the highest stress, from σ′max/2 (or the branch's start) to its top.
struct Chord {
  CompressionBranch branch;
  double low;
};
std::optional<Chord> cc_chord(Samples stress, Samples e) {
  const std::vector<CompressionBranch> branches = compression_branches(stress, e);
  const CompressionBranch* top = nullptr;
  for (const CompressionBranch& b : branches)
    if (b.loading && (top == nullptr || stress[b.last] > stress[top->last])) top = &b;
  if (top == nullptr) return std::nullopt;
  return Chord{*top, std::max(stress[top->last] / 2.0, stress[top->first])};
}

// Cc (or λ) with its flag, and σ′p by the two lines within the test's range.
void derive_compression(const Table& t, const std::string& stress_column, DerivedRow& d,
                        const std::string& slope_name, bool with_sigma_p) {
  const RowSpan all{0, t.rows() - 1};
  const Samples stress = rows_of(t, stress_column, all);
  const Samples e = rows_of(t, "e", all);
  const OedometerIndices o = oedometer_indices(stress, e);
  d.Cc = o.Cc;
  d.Cs = o.Cs;
  const auto chord = cc_chord(stress, e);
  Validity ncl{"not on the NCL", "no loading branch"};
  if (chord)
    ncl =
        ncl_validity(stress, pm_rows(t, all), chord->branch.first, chord->branch.last, chord->low);
  flag(d, slope_name, ncl);
  if (!with_sigma_p) return;
  CompressionLines lines;
  const std::vector<CompressionBranch> branches = compression_branches(stress, e);
  const auto first = std::find_if(branches.begin(), branches.end(),
                                  [](const CompressionBranch& b) { return b.loading; });
  if (first != branches.end() && chord) {
    lines.sigma_first = stress[first->first];
    lines.e_first = e[first->first];
    lines.recompression_slope = o.recompression_slope;
    lines.sigma_top = stress[chord->branch.last];
    lines.e_top = e[chord->branch.last];
    lines.Cc = o.Cc;
    lines.sigma_max = *std::max_element(stress.begin(), stress.end());
  }
  const Preconsolidation p = preconsolidation_stress(lines, ncl);
  d.sigma_p = p.sigma_p;
  flag(d, "sigma_p", p.validity);
}

void derive_shear(const TestPlan& plan, const Table& t, DerivedRow& d,
                  const CriticalStateRatios& M) {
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
  bool no_extension_strength = false;
  if (triaxial) {
    // The direction is the axial strain's: compression shortens the sample.
    dir = strain.back() >= strain.front() ? ShearDirection::compression : ShearDirection::extension;
    d.direction = dir == ShearDirection::compression ? "compression" : "extension";
    s = triaxial_strength(strain, stress, dir);
    const Samples p = rows_of(t, "p", *span);
    const MobilisedFriction f = mobilised_friction(stress, p, dir);
    d.phi_peak = f.phi_peak_deg;
    d.phi_end = f.phi_end_deg;
    d.eta_peak = f.eta_peak;
    const Validity cs = critical_state_validity(strain, stress, p,
                                                dir == ShearDirection::compression ? M.M_c : M.M_e);
    d.flags.push_back({"phi_end", cs.valid() ? Validity{kAtCriticalState, ""} : cs});
    if (dir == ShearDirection::extension) {
      // An extension test that never reaches its side, or whose p′
      // collapses, has no extension strength to read: every quantity of
      // the stage says so.
      const Validity ext = extension_validity(stress, p);
      if (!ext.valid()) {
        no_extension_strength = true;
        d.flags.clear();
        for (const char* q : {"peak", "E50", "phi_peak", "phi_end"}) flag(d, q, ext);
      }
    }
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
  if (!no_extension_strength) {
    flag(d, "peak", peak_validity(s.peak_index, strain.size()));
    flag(d, "E50", e50_validity(stress, dir));
  }
  // In the order of the table's columns.
  const std::vector<std::string> order{"peak", "E50", "phi_peak", "phi_end"};
  std::stable_sort(d.flags.begin(), d.flags.end(), [&](const auto& a, const auto& b) {
    return std::find(order.begin(), order.end(), a.quantity) <
           std::find(order.begin(), order.end(), b.quantity);
  });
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
    d.failure = cycles_to_failure(d.cycles, 0.05);
    if (d.failure.run_away)
      flag(d, "cycles_to_failure",
           {"run-away", "the strain runs away to one side by " + percent(d.failure.strain_range) +
                            " in cycle " + std::to_string(d.failure.cycle) +
                            " without turning back: failure in that cycle"});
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

const Validity& DerivedRow::flag_of(const std::string& quantity) const {
  static const Validity valid{};
  for (const QuantityFlag& f : flags)
    if (f.quantity == quantity) return f.validity;
  return valid;
}

DerivedRow derive_test(const TestPlan& plan, const Table& t, const CriticalStateRatios& M) {
  DerivedRow d;
  d.test = plan.name;
  d.kind = plan.kind;
  d.undrained = plan.undrained;
  if (t.rows() < 2) return d;
  if (plan.kind == "triaxial" || plan.kind == "simple_shear") derive_shear(plan, t, d, M);
  if (plan.kind == "oedometer") {
    d.oedometer = true;
    derive_compression(t, "sigma_yy", d, "Cc", true);
  }
  if (plan.kind == "isotropic") {
    d.isotropic = true;
    // Read as Cc and Cs are, on e-log p′ (λ over the last doubling of the
    // loading branch that reaches furthest, where the curve is on the normal
    // compression line; κ over the first unloading branch), then turned into
    // slopes in e-ln p′.
    derive_compression(t, "p", d, "lambda", false);
    d.lambda = d.Cc / std::log(10.0);
    d.kappa = d.Cs / std::log(10.0);
    d.Cc = d.Cs = NAN;
  }
  derive_k0(plan, t, d);
  derive_cyclic(plan, t, d);
  return d;
}

}  // namespace tervalin::lab
