/*
 * Updates the hardening variables for one plastic increment: the size pm and the anisotropy alpha.
 * The multiplier and flow direction give a plastic strain increment, whose volumetric and
 * deviatoric measures drive both changes. The new values overwrite their entries in st, and the
 * increments are returned.
 */
#include "integration/hardening.h"

#include <cmath>

#include "common/constants.h"

namespace tervalin {

namespace {
// max(0, x) that lets a value that is not a number through.
double nonnegative_part(double x) noexcept { return x < 0.0 ? 0.0 : x; }
}  // namespace

HardeningIncrement HardeningLaw(double Lambda, const Vec6& nG, const Vec6& x, double p_x,
                                const Vec6& alpha, double a_s, double e, double M, double N,
                                const Parameters& prm, StateVector& st) noexcept {
  const double lambda = prm.lambda, kappa = prm.kappa, n_y = prm.n_y, r_y = prm.r_y;
  const double mu = prm.mu, psi_r = prm.psi_r, a_r = prm.a_r, b_r = prm.b_r;
  const double pm = st[idx(StVar::pm)];

  // Plastic strain increment (engineering shear) and its two measures.
  Vec6 deps;
  for (std::size_t k = 0; k < kNumComponents; ++k) deps[k] = Lambda * nG[k];
  const double deps_v = deps[0] + deps[1] + deps[2];
  const Vec6 de = {(2.0 * deps[0] - deps[1] - deps[2]) / 3.0,
                   (2.0 * deps[1] - deps[0] - deps[2]) / 3.0,
                   (2.0 * deps[2] - deps[0] - deps[1]) / 3.0,
                   r2 * deps[3],
                   r2 * deps[4],
                   r2 * deps[5]};
  double dede = 0.0;
  for (double c : de) dede += c * c;
  const double deps_q = std::sqrt(two_thirds_f * dede);

  HardeningIncrement inc;
  // Uses pm as it stood on entry; st is updated only at the end. With e = 1, pm = 100, deps_v =
  // 0.001 and lambda - kappa = 0.1, dpm is 2.
  inc.dpm = (1.0 + e) * pm * deps_v / (lambda - kappa);

  // Stress ratio of the law and the weight between volumetric and deviatoric
  // plastic strain.
  double eta_h = 0.0;
  if (p_x != 0.0) {
    double sum = 0.0;
    for (double c : x) {
      const double xr = c / p_x;
      sum += xr * xr;
    }
    eta_h = std::sqrt(1.5 * sum);
  }
  // T weighs volumetric against deviatoric strain. Once eta_h reaches M the base is cut to 0,
  // since a negative base with a fractional b_r would give no number; for positive b_r, T is then
  // 0 and only deps_q drives the rate.
  const double T = std::tanh(a_r * std::pow(nonnegative_part(1.0 - std::fabs(eta_h) / M), b_r));
  const double Phi = (std::pow(M / N, n_y) * T - std::pow((M - a_s) / (N - a_s), n_y)) *
                         std::log(r_y) * (lambda - kappa) +
                     psi_r * (1.0 - T);

  // The anisotropy grows or shrinks along its own direction.
  double aa = 0.0;
  for (double c : alpha) aa += c * c;
  const double a = std::sqrt(1.5 * aa);
  const double rate = mu * (T * deps_v + (1.0 - T) * deps_q);
  // All components change by the same factor, 1 + rate * Phi / a: with a = 0.5 and rate * Phi =
  // 0.05 alpha grows by a tenth.
  for (std::size_t k = 0; k < kNumComponents; ++k) {
    const double chi = Phi * alpha[k] / a;
    inc.dad[k] = rate * chi;
  }

  Vec6 next;
  for (std::size_t k = 0; k < kNumComponents; ++k) next[k] = alpha[k] + inc.dad[k];
  // The state vector holds normal components with 1 added, while alpha holds them without it: 0.2
  // with an increment of 0.01 is stored as 1.21.
  st[idx(StVar::alpha_x)] = (1.0 + alpha[0]) + inc.dad[0];
  st[idx(StVar::alpha_y)] = (1.0 + alpha[1]) + inc.dad[1];
  st[idx(StVar::alpha_z)] = (1.0 + alpha[2]) + inc.dad[2];
  st[idx(StVar::alpha_xy)] = next[3] / r2;
  st[idx(StVar::alpha_yz)] = next[4] / r2;
  st[idx(StVar::alpha_zx)] = next[5] / r2;
  double nn = 0.0;
  for (double c : next) nn += c * c;
  st[idx(StVar::alpha_scalar)] = std::sqrt(1.5 * nn);
  st[idx(StVar::pm)] = pm + inc.dpm;
  return inc;
}

}  // namespace tervalin
