#pragma once
// The plastic (hardening) modulus of the consistency condition.
#include "common/vec6.h"
#include "material/parameters.h"

namespace tervalin {

// K at the stress sig (model sign) with the six anisotropy state values A as
// stored, the surface size pm, the potential size pg, the anisotropy norm a
// of the sub-step, M = M_theta, N = N_theta and the start-of-step void ratio
// e. The material constants (lambda, kappa, m_p, n_p, n_y, r_y, psi_r, a_r,
// b_r, mu) come from prm. pg is raised to the clamped mean stress when that
// is not below it; callers do not read it again.
double PlasticModulus(const Vec6& sig, const Vec6& A, double pm, double& pg, double a, double M,
                      double N, double e, const Parameters& prm) noexcept;

}  // namespace tervalin
