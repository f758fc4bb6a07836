#include "kernels/invariants.h"

#include <cmath>

#include "common/constants.h"

namespace tervalin {

double mean_stress(const Vec6& sig) noexcept { return (sig[0] + sig[1] + sig[2]) / 3.0; }

Vec6 deviator(const Vec6& sig, double p) noexcept {
  return {sig[0] - p, sig[1] - p, sig[2] - p, r2 * sig[3], r2 * sig[4], r2 * sig[5]};
}

double norm_3_2(const Vec6& v) noexcept {
  double sum = 0.0;
  for (double c : v) sum += c * c;
  return std::sqrt(1.5 * sum);
}

Vec6 anisotropy_vector(const double* A) noexcept {
  return {A[0] - 1.0, A[1] - 1.0, A[2] - 1.0, r2 * A[3], r2 * A[4], r2 * A[5]};
}

Vec6 anisotropy_vector(const StateVector& st) noexcept {
  return anisotropy_vector(st.data() + idx(StVar::alpha_x));
}

Vec6 relative_deviator(const Vec6& sig, const Vec6& ad) noexcept {
  const double p = mean_stress(sig);
  const Vec6 s = deviator(sig, p);
  Vec6 r;
  for (std::size_t k = 0; k < kNumComponents; ++k) r[k] = s[k] - p * ad[k];
  return r;
}

double third_invariant(const Vec6& r) noexcept {
  const double Rxx = r[0], Ryy = r[1], Rzz = r[2];
  const double Rxy = r[3] / r2, Ryz = r[4] / r2, Rzx = r[5] / r2;
  return Rxx * Ryy * Rzz + 2.0 * Rxy * Ryz * Rzx - Rxx * (Ryz * Ryz) - Ryy * (Rzx * Rzx) -
         Rzz * (Rxy * Rxy);
}

double Get_LodeRatio(double X_c, double X_e, const Vec6& sig, const Vec6& ad) noexcept {
  const double t1 = X_e / X_c;
  // Equal ratios need no Lode angle: the invariants are skipped altogether.
  if (t1 == 1.0) return X_c;

  const Vec6 r = relative_deviator(sig, ad);
  double sum = 0.0;
  for (double c : r) sum += c * c;
  const double J2 = 0.5 * sum;
  // D is sin(3*theta) of r: -1 in triaxial compression, +1 in extension.
  double D = 0.0;
  if (J2 != 0.0) D = -three_sqrt3_half * third_invariant(r) / std::pow(J2, 1.5);

  const double t = (t1 * t1) * (t1 * t1);
  return X_c * std::pow(2.0 * t / (1.0 + t + (1.0 - t) * D), 0.25);
}

double YieldFunction(const Vec6& sig, const Vec6& ad, double alpha_scalar, double N, double pm,
                     double n_y, double r_y) noexcept {
  const double p = mean_stress(sig);
  const Vec6 r = relative_deviator(sig, ad);
  double sum = 0.0;
  for (double c : r) sum += c * c;
  const double Q_rel = 1.5 * sum;

  const double den = N * N - alpha_scalar * alpha_scalar;
  const double l = std::log(pm / p);
  // At p = pm exactly the logarithmic term vanishes; it is left out rather
  // than evaluated as 0 times a power that may have no real value.
  if (l == 0.0) return Q_rel / den;
  const double A = std::pow(N - alpha_scalar, n_y);
  const double B = std::pow(den, 0.5 * n_y);
  const double X = A / B * l / std::log(r_y);
  return Q_rel / den - p * p * std::pow(X, 2.0 / n_y);
}

}  // namespace tervalin
