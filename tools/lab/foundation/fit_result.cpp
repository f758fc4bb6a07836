#include "lab/foundation/fit_result.h"

namespace tervalin::lab::fit {

std::string_view stop_reason_text(StopReason reason) {
  switch (reason) {
    case StopReason::Converged:
      return "converged";
    case StopReason::Budget:
      return "evaluation budget used up";
    case StopReason::Cancelled:
      return "cancelled";
    case StopReason::OptimiserFailure:
      return "the optimiser gave up";
  }
  return "unknown";
}

}  // namespace tervalin::lab::fit
