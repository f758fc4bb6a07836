#include "lab/results/summary.h"

#include <algorithm>

#include "lab/drive/measures.h"

namespace tervalin::lab {

TestSummary summarise(const TestPlan& plan, const TestResult& res, const StressUnit& unit) {
  TestSummary s;
  s.name = plan.name;
  s.kind = plan.kind + (plan.undrained ? ", undrained" : "");
  s.status = res.status;
  s.failed = res.failed();
  s.steps = static_cast<long>(res.rows.size()) - 1;
  s.calls = res.calls;
  if (!res.rows.empty()) {
    const Row& last = res.rows.back();
    s.p = mean_stress(last.state.sig);
    s.q = signed_deviatoric_stress(last.state.sig);
    s.du = last.du;
    s.qmax = 0;
    for (const Row& r : res.rows) {
      s.qmax = std::max(s.qmax, deviatoric_stress(r.state.sig));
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
  s.du = unit.from_kpa(s.du);
  s.max_iterations = std::max(s.max_iterations, res.failed_step_evaluations);
  s.max_cuts = std::max(s.max_cuts, res.failed_step_cuts);
  return s;
}

}  // namespace tervalin::lab
