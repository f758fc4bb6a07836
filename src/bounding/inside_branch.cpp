// Placeholder until the bounding-surface branch lands.
#include "integration/substep.h"
namespace tervalin {
void InsideBranch(const Parameters&, const SubStep&, const Mat6&, StateVector&, Vec6& dSig,
                  Trace&, IntegrationStats*) noexcept {
  dSig = Vec6{};
}
}  // namespace tervalin
