// Placeholder until the integration lands.
#include "integration/substep.h"
namespace tervalin {
void IntegrateStep(const Parameters&, std::int32_t, const double*, double, const double*,
                   const double*, const double*, double, std::int32_t, double*, double&,
                   double*, std::int32_t& iPlastic, Trace&, IntegrationStats*) noexcept {
  iPlastic = 0;
}
}  // namespace tervalin
