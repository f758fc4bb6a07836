#pragma once
// Derived quantities of a stress and the anisotropy, in model sign
// (compression positive), with deviatoric shear components in the sqrt(2)
// form (tensor shear times r2).
#include "common/vec6.h"
#include "material/state_vector.h"

namespace tervalin {

// p = (s_xx + s_yy + s_zz)/3.
double mean_stress(const Vec6& sig) noexcept;

// s = (s_xx - p, s_yy - p, s_zz - p, r2*t_xy, r2*t_yz, r2*t_zx).
Vec6 deviator(const Vec6& sig, double p) noexcept;

// sqrt(3/2 * sum v_k^2): q of a deviator, the size of an anisotropy vector.
double norm_3_2(const Vec6& v) noexcept;

// ad = (alpha_x - 1, alpha_y - 1, alpha_z - 1, r2*alpha_xy, r2*alpha_yz,
// r2*alpha_zx) from the six anisotropy state values (entries 1 to 6).
Vec6 anisotropy_vector(const StateVector& st) noexcept;
Vec6 anisotropy_vector(const double* A) noexcept;

// r = s - p*ad.
Vec6 relative_deviator(const Vec6& sig, const Vec6& ad) noexcept;

// J3 of r: determinant of the symmetric tensor with shear entries r_k/r2.
double third_invariant(const Vec6& r) noexcept;

// The stress ratio at the Lode angle of sig relative to ad, interpolated
// between X_c (triaxial compression) and X_e (triaxial extension). Returns
// X_c at once when X_e/X_c is exactly 1.
double Get_LodeRatio(double X_c, double X_e, const Vec6& sig, const Vec6& ad) noexcept;

// The yield function with the stored alpha_scalar: < 0 inside, 0 on, > 0
// outside the surface. Not a number where its logarithm or powers have no
// real value.
double YieldFunction(const Vec6& sig, const Vec6& ad, double alpha_scalar, double N, double pm,
                     double n_y, double r_y) noexcept;

}  // namespace tervalin
