#pragma once
// The one hardening law of the model: pm with the volumetric plastic strain,
// the anisotropy in size along its own direction.
#include "common/vec6.h"
#include "material/parameters.h"
#include "material/state_vector.h"

namespace tervalin {

struct HardeningIncrement {
  double dpm = 0;
  Vec6 dad{};  // sqrt(2) form, as the anisotropy vector
};

// Applies the law with the plastic multiplier Lambda and the potential
// gradient nG. The stress ratio of the law is formed from the deviator x
// (sqrt(2) form) over the mean stress p_x. alpha is the anisotropy vector of
// the start of the sub-step, a_s the stored alpha_scalar, e the start-of-step
// void ratio, M = M_theta, N = N_theta. Reads pm from st and writes the new
// alpha_x .. alpha_zx, alpha_scalar and pm into st.
HardeningIncrement HardeningLaw(double Lambda, const Vec6& nG, const Vec6& x, double p_x,
                                const Vec6& alpha, double a_s, double e, double M, double N,
                                const Parameters& prm, StateVector& st) noexcept;

}  // namespace tervalin
