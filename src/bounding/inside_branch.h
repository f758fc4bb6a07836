#pragma once
// The bounding-surface branch of a sub-step.
#include "common/vec6.h"
#include "diagnostics/trace.h"
#include "integration/substep.h"
#include "material/parameters.h"
#include "material/state_vector.h"

namespace tervalin {

// The bounding-surface branch for a sub-step inside the yield surface (or
// one whose yield function is not a number). Reads the sub-step, the elastic
// matrix D and the state st (anisotropy values, alpha_scalar, pm, SigC);
// when its loading index is positive it hardens and writes the new
// alpha_x .. alpha_zx, alpha_scalar and pm into st. Returns the stress
// increment of the sub-step in dSig (model sign).
void InsideBranch(const Parameters& prm, const SubStep& sub, const Mat6& D, StateVector& st,
                  Vec6& dSig, Trace& trace, IntegrationStats* stats) noexcept;

}  // namespace tervalin
