/*
 * Maps each reason a search ended to a fixed phrase; the returned views refer to string literals,
 * so they stay valid for the program's whole run.
 */
#include "lab/foundation/fit_result.h"

namespace tervalin::lab::fit {

std::string_view stop_reason_text(StopReason reason) {
  switch (reason) {
    case StopReason::Converged:
      return "converged";
    case StopReason::Stalled:
      return "stalled: no step lowered the misfit any more";
    case StopReason::Iterations:
      return "the solver's iteration limit was reached";
    case StopReason::Budget:
      return "evaluation budget used up";
    case StopReason::Cancelled:
      return "cancelled";
    case StopReason::OptimiserFailure:
      return "the optimiser gave up";
    case StopReason::StartFailed:
      return "a curve failed at the start";
  }
  // Reached only by a value that matches no enumerator.
  return "unknown";
}

}  // namespace tervalin::lab::fit
