#include "kernels/gradients.h"

#include <cmath>

#include "common/constants.h"

namespace tervalin {

namespace {

// Quantities both gradients are built on.
struct GradientBasis {
  double p;        // mean stress
  double sum_sig;  // s_xx + s_yy + s_zz, as the pressure terms use it
  double S_alpha;  // sum of the squares of the six anisotropy entries
};

GradientBasis gradient_basis(const Vec6& sig, const Vec6& ad) noexcept {
  GradientBasis b;
  b.sum_sig = sig[0] + sig[1] + sig[2];
  b.p = b.sum_sig / 3.0;
  double S = 0.0;
  for (double a : ad) S += a * a;
  b.S_alpha = S;
  return b;
}

// The deviatoric part of either gradient: the derivative of 1.5*(r.r)/D_t
// with D_t = t^2 - 1.5*S_alpha and t held fixed.
//
// The normal entries are evaluated in their expanded form, written on the
// stress components themselves; for entry k the other two normal directions
// i and j are taken in ascending order. The expanded form fixes the rounding
// of the results, so it is kept term for term as it stands.
void deviatoric_gradient(const Vec6& sig, const Vec6& ad, double t, const GradientBasis& b,
                         Vec6& g) noexcept {
  const double D_t = t * t - 1.5 * b.S_alpha;
  for (std::size_t k = 3; k < 6; ++k) g[k] = three_r2 * (r2 * sig[k] - b.p * ad[k]) / D_t;

  const double Q = ad[3] * ad[3] + ad[4] * ad[4] + ad[5] * ad[5];
  const double shear = three_r2 * (ad[3] * sig[3] + ad[4] * sig[4] + ad[5] * sig[5]);
  const double denom = 18.0 * (3.0 * b.S_alpha - 2.0 * (t * t));
  constexpr std::size_t others[3][2] = {{1, 2}, {0, 2}, {0, 1}};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t i = others[k][0], j = others[k][1];
    const double ak = ad[k], ai = ad[i], aj = ad[j];
    const double ck = (ak - 4.0) * ak + 6.0 + 2.0 * ai + ai * ai + 2.0 * aj + aj * aj + Q;
    const double ci = ak * ak - ak + ai * ai - ai + aj * aj + 2.0 * aj - 3.0 + Q;
    const double cj = ak * ak - ak + aj * aj - aj + ai * ai + 2.0 * ai - 3.0 + Q;
    const double bracket = sig[k] * ck + sig[i] * ci + sig[j] * cj - shear;
    g[k] = -12.0 * bracket / denom;
  }
}

}  // namespace

void Get_dFdS(const Vec6& sig, const Vec6& ad, double N, double n_y, double r_y, double pm,
              Vec6& nF) noexcept {
  const GradientBasis b = gradient_basis(sig, ad);
  deviatoric_gradient(sig, ad, N, b, nF);

  // The pressure term exists only for 0 < p < pm: the mean stress is clamped
  // into [0, pm] and the term skipped at either bound. A mean stress that is
  // not a number passes the clamp and makes the gradient not a number.
  double pc = b.p;
  if (pc < 0.0) pc = 0.0;
  if (pc > pm) pc = pm;
  if (pc == 0.0 || pc == pm) return;

  const double a = sqrt_1_5 * std::sqrt(b.S_alpha);
  const double D_N = N * N - 1.5 * b.S_alpha;
  const double X_F = (N - a) / std::sqrt(D_N);
  const double l = std::log(pm / b.p);
  const double B_F = std::pow(std::pow(X_F, n_y) * l / std::log(r_y), 2.0 / n_y);
  const double Q_F = 4.0 * b.sum_sig * B_F;
  const double dp = (-Q_F + Q_F / (l * n_y)) / 18.0;
  for (std::size_t k = 0; k < 3; ++k) nF[k] += dp;
}

void Get_dGdS(const Vec6& sig, const Vec6& ad, double M, double n_p, double m_p, double pg,
              Vec6& nG) noexcept {
  const GradientBasis b = gradient_basis(sig, ad);
  deviatoric_gradient(sig, ad, M, b, nG);

  double pc = b.p;
  if (pc < 0.0) pc = 0.0;
  if (pc > pg) pc = pg;
  if (pc == 0.0 || pc == pg) return;

  const double p = b.p;
  const double a = std::sqrt(1.5 * b.S_alpha);
  const double D_M = M * M - 1.5 * b.S_alpha;
  const double C_G =
      std::pow(std::pow(M - a, n_p - 1.0) * (M * m_p - (M - a) * (m_p - 1.0)), 2.0 / n_p) / D_M;
  const double k = n_p * (m_p - 1.0) / m_p;
  // (pg/p)^k is formed from the sum of the normal stresses, 3^k*(pg/sum)^k.
  const double ratio_k = std::pow(3.0, k) * std::pow(pg / b.sum_sig, k);
  const double Y = (ratio_k - 1.0) / (m_p - 1.0);
  const double two_thirds = 2.0 / 3.0;
  const double dp = -two_thirds * p * C_G * std::pow(Y, 2.0 / n_p) +
                    two_thirds * p * C_G * std::pow(Y, 2.0 / n_p - 1.0) * ratio_k / m_p;
  for (std::size_t i = 0; i < 3; ++i) nG[i] += dp;
}

}  // namespace tervalin
