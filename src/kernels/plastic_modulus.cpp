/*
 * Computes the scalar K that PlasticBranch adds to nF.D.nG in the denominator of its loading
 * index. K joins the sensitivity of F to pm and to the anisotropy with the rates at which plastic
 * strain drives both. Two mean stresses run side by side: the clamped pp picks the cases and
 * enters the flow terms, while the raw p scales the derivatives of F.
 */
#include "kernels/plastic_modulus.h"

#include <cmath>

#include "common/constants.h"
#include "kernels/invariants.h"

namespace tervalin {

namespace {
// max(0, x) that lets a value that is not a number through.
double nonnegative_part(double x) noexcept { return x < 0.0 ? 0.0 : x; }
}  // namespace

double PlasticModulus(const Vec6& sig, const Vec6& A, double pm, double& pg, double a, double M,
                      double N, double e, const Parameters& prm) noexcept {
  const double lambda = prm.lambda, kappa = prm.kappa, m_p = prm.m_p, n_p = prm.n_p;
  const double n_y = prm.n_y, r_y = prm.r_y, psi_r = prm.psi_r, a_r = prm.a_r, b_r = prm.b_r;
  const double mu = prm.mu;

  const Vec6 alpha = anisotropy_vector(A.data());
  double S_alpha = 0.0;
  for (double c : alpha) S_alpha += c * c;

  // Clamped mean stress, snapped onto pm within the band so that a stress
  // on the surface drops the terms that vanish there.
  const double p = mean_stress(sig);
  double pp = nonnegative_part(p);
  if (std::fabs(pp - pm) <= band_f) pp = pm;
  // Once pg equals pp, the pressure part of eps_v below drops out.
  if (pp >= pg) pg = pp;
  const Vec6 s_plus = {sig[0] - pp, sig[1] - pp, sig[2] - pp,
                       r2 * sig[3], r2 * sig[4], r2 * sig[5]};

  const double C_G =
      std::pow(std::pow(M - a, n_p - 1.0) * M * m_p - std::pow(M - a, n_p) * (m_p - 1.0),
               2.0 / n_p) /
      (M * M - a * a);

  const double D_N = N * N - 1.5 * S_alpha;
  const double a_F = sqrt_1_5 * std::sqrt(S_alpha);
  const double X = (N - a_F) / std::sqrt(D_N);
  const double ln_ry = std::log(r_y);

  // dF/dpm.
  double dF_dpm = 0.0;
  // At pp = pm the logarithm l is zero and would be a divisor. dF_dpm then stays 0, so only the
  // anisotropy term can contribute to K.
  if (!(pp == pm || pp == 0.0)) {
    const double l = std::log(pm / pp);
    const double B = std::pow(std::pow(X, n_y) * l / ln_ry, 2.0 / n_y);
    dF_dpm = -2.0 * (p * p) * B / (pm * l * n_y);
  }

  // dF/dalpha; the anisotropy term of the modulus exists only where it does.
  const bool has_alpha_term = !(a == 0.0 || pp == 0.0);
  double alpha_dot_dF = 0.0;
  // The guard tests a, but the divisions below use S_alpha, so a must be the norm of the same A.
  if (has_alpha_term) {
    const Vec6 s = deviator(sig, p);
    Vec6 r;
    double rr = 0.0;
    for (std::size_t k = 0; k < kNumComponents; ++k) {
      r[k] = s[k] - p * alpha[k];
      rr += r[k] * r[k];
    }
    const bool with_pressure = pp != pm;
    double pressure_factor = 0.0;
    if (with_pressure) {
      const double l = std::log(pm / pp);
      pressure_factor = 2.0 * (p * p) * std::pow(X, n_y - 1.0) * (l / ln_ry) *
                        std::pow(std::pow(X, n_y) * l / ln_ry, 2.0 / n_y - 1.0);
    }
    for (std::size_t k = 0; k < kNumComponents; ++k) {
      // Derivative of 1.5*rr/D_N with N held fixed: r[k] falls by p per unit of alpha[k], and D_N
      // falls at the rate 3*alpha[k].
      double dF = -3.0 * p * r[k] / D_N + 4.5 * alpha[k] * rr / (D_N * D_N);
      if (with_pressure) {
        const double dX = 1.5 * alpha[k] * (N - a_F) / std::pow(D_N, 1.5) -
                          sqrt_1_5 * alpha[k] / (std::sqrt(S_alpha) * std::sqrt(D_N));
        dF -= pressure_factor * dX;
      }
      alpha_dot_dF += alpha[k] * dF;
    }
  }

  // Volumetric plastic strain per unit multiplier: the trace of dG/dsigma.
  const double D_M = M * M - 1.5 * S_alpha;
  double alpha_dot_s = 0.0;
  for (std::size_t k = 0; k < kNumComponents; ++k) alpha_dot_s += alpha[k] * s_plus[k];
  double eps_v = 3.0 * (pp * S_alpha - alpha_dot_s) / D_M;
  // For an unclamped p this adds three times the dp that Get_dGdS puts on each normal entry.
  if (0.0 < pp && pp < pg) {
    const double k_exp = n_p * (m_p - 1.0) / m_p;
    const double ratio_k = std::pow(pg / pp, k_exp);
    const double Y = (ratio_k - 1.0) / (m_p - 1.0);
    eps_v += 2.0 * pp * C_G * std::pow(Y, 2.0 / n_p - 1.0) * ratio_k / m_p -
             2.0 * pp * C_G * std::pow(Y, 2.0 / n_p);
  }

  // Deviatoric plastic strain per unit multiplier.
  double gg = 0.0;
  for (std::size_t k = 0; k < kNumComponents; ++k) {
    const double g = 3.0 * (s_plus[k] - pp * alpha[k]) / D_M;
    gg += g * g;
  }
  const double eps_q = std::sqrt(two_thirds_f * gg);

  // Hardening rates.
  const double h = (1.0 + e) * pm / (lambda - kappa);
  double eta = 0.0;
  if (pp != 0.0) {
    double ss = 0.0;
    for (double c : s_plus) ss += c * c;
    eta = std::sqrt(1.5 * ss) / pp;
  }
  // For positive b_r, T is tanh(0) = 0 once eta reaches M, and eps_q alone then drives the
  // anisotropy; at eta = 0, T is tanh(a_r).
  const double T = std::tanh(a_r * std::pow(nonnegative_part(1.0 - std::fabs(eta) / M), b_r));
  const double Phi = psi_r * (1.0 - T) + std::pow(M / N, n_y) * (lambda - kappa) * ln_ry * T -
                     (lambda - kappa) * std::pow((M - a) / (N - a), n_y) * ln_ry;

  // With dF_dpm negative, contraction (eps_v > 0) raises K and dilation lowers it.
  double K = -dF_dpm * h * eps_v;
  if (has_alpha_term) {
    // Unlike in the pm term, dilation counts as zero here. The anisotropy changes along its own
    // direction, so the projection alpha_dot_dF is enough.
    K -= mu * (Phi / std::sqrt(1.5 * S_alpha)) * alpha_dot_dF *
         (T * nonnegative_part(eps_v) + (1.0 - T) * eps_q);
  }
  return K;
}

}  // namespace tervalin
