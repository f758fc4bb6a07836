/*
 * Walks the rows of a cyclic stage and folds them into one record per cycle: extremes of the
 * amplitude measure, pore pressure and driving strain. Each record is seeded from the row before
 * the cycle, widened row by row, then finished in a last pass that voids one-sided peaks and
 * converts units.
 */
#include "lab/results/cycles.h"

#include <algorithm>
#include <cmath>

namespace tervalin::lab {

CycleTable cycle_table(const TestResult& res, const TestPlan& plan, const StressUnit& unit) {
  CycleTable t;
  for (std::size_t s = 0; s < plan.stages.size(); ++s) {
    if (!plan.stages[s].cyclic) continue;
    const CyclicControl& cy = *plan.stages[s].cyclic;
    // Rows number their stages from 1, the plan's vector from 0.
    const int stage = static_cast<int>(s) + 1;
    // Triaxial cycles drive the axial strain and are read on q; simple
    // shear drives the shear strain and is read on the shear stress.
    const bool triaxial = cy.drive == 1;
    t.peak = triaxial ? "q" : "tau_" + std::string(kComponentNames[cy.drive]);
    t.strain = "eps_" + std::string(kComponentNames[cy.drive]);
    const Measure& peak = cy.amplitude_measure;
    // The centre the cycles reverse about: the measure at the stage start.
    double centre = NAN;
    // Starts at 1 because the row before the stage's first row is read; a centre that is found
    // ends the search.
    for (std::size_t k = 1; k < res.rows.size() && std::isnan(centre); ++k)
      if (res.rows[k].stage == stage) {
        const Row& from = res.rows[k - 1];
        centre = measure_value(peak, from.state, from.du, from.ru);
      }
    // Limits the finishing pass to the records added by this stage, so none is converted twice.
    const std::size_t first = t.cycles.size();
    for (std::size_t k = 1; k < res.rows.size(); ++k) {
      const Row& row = res.rows[k];
      if (row.stage != stage) continue;
      if (t.cycles.empty() || t.cycles.back().cycle != row.cycle) {
        const Row& from = res.rows[k - 1];
        CycleRecord rec;
        rec.cycle = row.cycle;
        // Seeding with the starting state lets it count as an extreme: from q = 0 through 10 and
        // 20 the range is 0 to 20.
        rec.peak_max = rec.peak_min = measure_value(peak, from.state, from.du, from.ru);
        rec.du_max = rec.du_end = from.du;
        rec.strain_min = rec.strain_max = from.state.eps[cy.drive];
        t.cycles.push_back(rec);
      }
      CycleRecord& rec = t.cycles.back();
      const double v = measure_value(peak, row.state, row.du, row.ru);
      rec.peak_max = std::max(rec.peak_max, v);
      rec.peak_min = std::min(rec.peak_min, v);
      rec.du_max = std::max(rec.du_max, row.du);
      rec.du_end = row.du;
      rec.strain_min = std::min(rec.strain_min, row.state.eps[cy.drive]);
      rec.strain_max = std::max(rec.strain_max, row.state.eps[cy.drive]);
    }
    for (std::size_t c = first; c < t.cycles.size(); ++c) {
      CycleRecord& rec = t.cycles[c];
      // Must come before the conversion, since the centre is in kPa. With a centre of 50, a cycle
      // running from 50 to 80 keeps its maximum but loses its minimum. The negated test also
      // yields NaN when the centre is NaN.
      if (!(rec.peak_max > centre)) rec.peak_max = NAN;
      if (!(rec.peak_min < centre)) rec.peak_min = NAN;
      // A strain amplitude has no unit to convert.
      if (peak.kind != Measure::Kind::Strain) {
        rec.peak_max = unit.from_kpa(rec.peak_max);
        rec.peak_min = unit.from_kpa(rec.peak_min);
      }
      rec.du_max = unit.from_kpa(rec.du_max);
      rec.du_end = unit.from_kpa(rec.du_end);
    }
  }
  return t;
}

}  // namespace tervalin::lab
