#pragma once
// Material data, elastic matrices and the yield function and plastic
// potential written out independently of the library, shared by the tests
// of the integration, the kernels and the concurrency test.
#include <cmath>

#include "common/constants.h"
#include "common/vec6.h"
#include "material/parameters.h"
#include "material/state_vector.h"

namespace tervalin::testing {

// A parameter set with non-integer exponents, so that a power with a wrong
// base or exponent shows, and Lode-dependent ratios (M_e != M_c).
inline Parameters sample_parameters() {
  Parameters p{};
  p.kappa = 0.01;
  p.nu = 0.25;
  p.lambda = 0.08;
  p.M_c = 1.2;
  p.M_e = 0.9;
  p.N_c = 1.1;
  p.n_y = 1.7;
  p.r_y = 2.2;
  p.n_p = 1.4;
  p.m_p = 1.6;
  p.mu = 5.0;
  p.psi_r = 0.1;
  p.a_r = 2.0;
  p.b_r = 1.3;
  p.alpha_0 = 0.2;
  p.h_l = 0.5;
  p.phi_1 = 1.4142135623730951;
  p.e_0 = 0.8;
  p.OCR = 0.0;
  p.POP = 0.0;
  p.StepSize = 1.0;
  return p;
}

// Isotropic elastic matrix for engineering shear strains (G on the shear
// diagonal), column by column.
inline Mat6 elastic_matrix(double K, double G) {
  Mat6 D{};
  const double d11 = K + 4.0 * G / 3.0, d12 = K - 2.0 * G / 3.0;
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) D[mat_index(i, j)] = i == j ? d11 : d12;
  for (std::size_t i = 3; i < 6; ++i) D[mat_index(i, i)] = G;
  return D;
}

// Anisotropy state values (1 - k/3, 1 + 2k/3, 1 - k/3, xy, yz, zx).
inline Vec6 anisotropy_state(double k, double xy = 0.0, double yz = 0.0, double zx = 0.0) {
  return {1.0 - k / 3.0, 1.0 + 2.0 * k / 3.0, 1.0 - k / 3.0, xy, yz, zx};
}

inline Vec6 ad_of(const Vec6& A) {
  return {A[0] - 1.0, A[1] - 1.0, A[2] - 1.0, r2 * A[3], r2 * A[4], r2 * A[5]};
}

inline double sum_sq(const Vec6& v) {
  double s = 0.0;
  for (double c : v) s += c * c;
  return s;
}

inline double mean_of(const Vec6& s) { return (s[0] + s[1] + s[2]) / 3.0; }

// r = s - p*ad with the shear of s in the sqrt(2) form.
inline Vec6 relative_of(const Vec6& sig, const Vec6& ad) {
  const double p = mean_of(sig);
  return {sig[0] - p - p * ad[0],  sig[1] - p - p * ad[1],  sig[2] - p - p * ad[2],
          r2 * sig[3] - p * ad[3], r2 * sig[4] - p * ad[4], r2 * sig[5] - p * ad[5]};
}

// The yield function in the gradient form: the size of the anisotropy is
// that of ad, and the pressure term exists for 0 < p < pm only.
inline double yield_F(const Vec6& sig, const Vec6& ad, double N, double n_y, double r_y,
                      double pm) {
  const double p = mean_of(sig);
  const double S = sum_sq(ad);
  const double a = std::sqrt(1.5 * S);
  const double D_N = N * N - 1.5 * S;
  const double dev = 1.5 * sum_sq(relative_of(sig, ad)) / D_N;
  if (!(p > 0.0 && p < pm)) return dev;
  const double X = (N - a) / std::sqrt(D_N);
  const double B = std::pow(std::pow(X, n_y) * std::log(pm / p) / std::log(r_y), 2.0 / n_y);
  return dev - p * p * B;
}

// The plastic potential; the pressure term exists for 0 < p < pg only.
inline double potential_G(const Vec6& sig, const Vec6& ad, double M, double n_p, double m_p,
                          double pg) {
  const double p = mean_of(sig);
  const double S = sum_sq(ad);
  const double a = std::sqrt(1.5 * S);
  const double D_M = M * M - 1.5 * S;
  const double dev = 1.5 * sum_sq(relative_of(sig, ad)) / D_M;
  if (!(p > 0.0 && p < pg)) return dev;
  const double C =
      std::pow(std::pow(M - a, n_p - 1.0) * (M * m_p - (M - a) * (m_p - 1.0)), 2.0 / n_p) / D_M;
  const double k = n_p * (m_p - 1.0) / m_p;
  const double Y = (std::pow(pg / p, k) - 1.0) / (m_p - 1.0);
  return dev - p * p * C * std::pow(Y, 2.0 / n_p);
}

// The pm that puts sig on the yield surface of YieldFunction with the
// stored size a_s (for a stress with 0 < p and a positive deviatoric term).
inline double pm_on_surface(const Vec6& sig, const Vec6& ad, double a_s, double N, double n_y,
                            double r_y) {
  const double p = mean_of(sig);
  const double den = N * N - a_s * a_s;
  const double Q = 1.5 * sum_sq(relative_of(sig, ad));
  // Q/den = p^2 * X^(2/n_y), X = (N - a_s)^n_y / den^(n_y/2) * l / ln(r_y).
  const double X = std::pow(Q / den / (p * p), n_y / 2.0);
  const double l = X * std::log(r_y) * std::pow(den, 0.5 * n_y) / std::pow(N - a_s, n_y);
  return p * std::exp(l);
}

}  // namespace tervalin::testing
