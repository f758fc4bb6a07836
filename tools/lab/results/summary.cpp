/*
 * Condenses the rows of one test into its end state, its largest deviatoric stresses and the
 * solver's worst step and fallback totals. Stresses are gathered in kPa and converted once, after
 * the loop. A result without rows keeps NaN for the end state.
 */
#include "lab/results/summary.h"

#include <algorithm>
#include <cmath>

#include "lab/drive/measures.h"

namespace tervalin::lab {

TestSummary summarise(const TestPlan& plan, const TestResult& res, const StressUnit& unit) {
  TestSummary s;
  s.name = plan.name;
  s.kind = plan.kind + (plan.undrained ? ", undrained" : "");
  s.status = res.status;
  s.failed = res.failed();
  // The first row is the start state, not a step.
  s.steps = res.rows.empty() ? 0 : static_cast<long>(res.rows.size()) - 1;
  s.calls = res.calls;
  if (!res.rows.empty()) {
    const Row& last = res.rows.back();
    s.p = mean_stress(last.state.sig);
    s.q = signed_deviatoric_stress(last.state.sig);
    s.du = last.du;
    // Stages from `own` (1-based) on are the test's own: after its history,
    // and for the shearing kinds after their consolidation too.
    const bool shearing = plan.kind == "triaxial" || plan.kind == "simple_shear" ||
                          plan.kind.rfind("cyclic_", 0) == 0;
    // A shearing kind owns just its last stage. Other kinds own what follows the history: with 2
    // history stages, own is 3.
    const int own = shearing && !plan.stages.empty() ? static_cast<int>(plan.stages.size())
                                                     : static_cast<int>(plan.history_stages) + 1;
    s.qmax = 0;
    for (std::size_t k = 0; k < res.rows.size(); ++k) {
      const Row& r = res.rows[k];
      const double q = deviatoric_stress(r.state.sig);
      // The row before the first own stage is its start state.
      const bool mine = r.stage >= own ||
                        (k + 1 < res.rows.size() && res.rows[k + 1].stage >= own && r.stage < own);
      // Rows of stage 0 count towards neither maximum, unless one is the start state of the first
      // own stage. The history maximum starts as NaN, which std::max would keep, hence the isnan
      // test.
      if (mine)
        s.qmax = std::max(s.qmax, q);
      else if (r.stage > 0)
        s.qmax_history = std::isnan(s.qmax_history) ? q : std::max(s.qmax_history, q);
      s.max_iterations = std::max(s.max_iterations, r.iterations);
      s.max_cuts = std::max(s.max_cuts, r.cut_level);
      s.fd_tangents += r.fd_tangents;
      s.broyden_updates += r.broyden_updates;
      s.damped_steps += r.damped_steps;
    }
  }
  s.p = unit.from_kpa(s.p);
  s.q = unit.from_kpa(s.q);
  s.qmax = unit.from_kpa(s.qmax);
  s.qmax_history = unit.from_kpa(s.qmax_history);
  s.du = unit.from_kpa(s.du);
  // The failed step's effort is kept outside the rows, so it is merged in here.
  s.max_iterations = std::max(s.max_iterations, res.failed_step_evaluations);
  s.max_cuts = std::max(s.max_cuts, res.failed_step_cuts);
  return s;
}

}  // namespace tervalin::lab
