#pragma once
// Gradients of the yield function F and the plastic potential G with respect
// to the six stress components (model sign). Shear entries are derivatives
// with respect to the tensor shear stresses, so they pair with engineering
// shear strains. The Lode dependence of N and M is not differentiated.
#include "common/vec6.h"

namespace tervalin {

// n_F = dF/dsigma at sig, with the anisotropy vector ad and N = N_theta.
void Get_dFdS(const Vec6& sig, const Vec6& ad, double N, double n_y, double r_y, double pm,
              Vec6& nF) noexcept;

// n_G = dG/dsigma at sig, with ad, M = M_theta and the potential size pg.
void Get_dGdS(const Vec6& sig, const Vec6& ad, double M, double n_p, double m_p, double pg,
              Vec6& nG) noexcept;

}  // namespace tervalin
