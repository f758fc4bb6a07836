/*
 * Reduces each run to its end state and total sub-steps, picks a reference among them, and
 * measures how far another run's end lies from it. Differences are taken in kPa and converted
 * last.
 */
#include "lab/results/convergence.h"

#include <algorithm>
#include <cmath>

#include "lab/drive/measures.h"

namespace tervalin::lab {

RunEnd run_end(double step_size, const TestResult& res) {
  RunEnd e;
  e.step_size = step_size;
  e.failed = res.failed();
  e.interrupted = res.interrupted();
  e.status = res.status;
  // A negative count adds nothing: 4, -1, 4 sum to 8.
  for (const Row& r : res.rows) e.substeps += std::max(0L, r.substeps);
  if (!res.rows.empty()) {
    e.state = res.rows.back().state;
    e.du = res.rows.back().du;
  }
  return e;
}

const RunEnd* reference_run(const std::vector<RunEnd>& runs) {
  const RunEnd* ref = nullptr;
  // On equal sub-steps the earlier run stays. The pointer refers into `runs`, so it is valid only
  // while that vector is unchanged.
  for (const auto& e : runs)
    if (!e.failed && (!ref || e.substeps > ref->substeps)) ref = &e;
  return ref;
}

EndDifference end_difference(const RunEnd& e, const RunEnd* ref, int e_index,
                             const StressUnit& unit) {
  EndDifference d;
  if (!ref || e.failed) return d;
  d.sigma_max = 0;
  for (std::size_t i = 0; i < 6; ++i)
    d.sigma_max = std::max(d.sigma_max, std::fabs(e.state.sig[i] - ref->state.sig[i]));
  // Must precede the conversion of sigma_max below, since the reference mean stress is in kPa.
  d.sigma_rel = d.sigma_max / std::max(1e-300, std::fabs(mean_stress(ref->state.sig)));
  const auto ei = static_cast<std::size_t>(e_index);
  if (e_index >= 0 && ei < e.state.statev.size() && ei < ref->state.statev.size())
    d.e = std::fabs(e.state.statev[ei] - ref->state.statev[ei]);
  d.du = unit.from_kpa(std::fabs(e.du - ref->du));
  d.sigma_max = unit.from_kpa(d.sigma_max);
  d.state_rel = 0;
  for (std::size_t i = 0; i < e.state.statev.size() && i < ref->state.statev.size(); ++i) {
    const double a = e.state.statev[i], b = ref->state.statev[i];
    // The floor keeps a zero reference from dividing by zero: 1e-6 against 0 gives 1e6.
    d.state_rel = std::max(d.state_rel, std::fabs(a - b) / std::max(std::fabs(b), 1e-12));
  }
  return d;
}

}  // namespace tervalin::lab
