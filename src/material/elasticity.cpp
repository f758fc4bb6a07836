/*
 * Builds an isotropic elastic matrix whose moduli scale with mean stress and void ratio, plus a
 * separate pore-fluid modulus.
 */
#include "material/elasticity.h"

#include "common/constants.h"

namespace tervalin {

ElasticStiffness elastic_stiffness(const Parameters& prm, const double* Sig0, double e,
                                   std::int32_t iUndrained) noexcept {
  ElasticStiffness out;
  double p = (Sig0[0] + Sig0[1] + Sig0[2]) / 3.0;
  // Keeps the modulus of a stress-free point finite and non-zero.
  if (p > -1.0 && p <= 0.0) {
    p = -1.0;
  } else if (p > 0.0 && p < 1.0) {
    p = 1.0;
  }
  const double nu = prm.nu;
  // Host compression is negative, hence -kappa: p = -100, e = 1 and kappa = 0.02 give K = 10000.
  const double K = p * (1.0 + e) / (-prm.kappa);
  const double G = 1.5 * (1.0 - 2.0 * nu) * K / (1.0 + nu);
  const double D11 = 2.0 * G * (1.0 - nu) / (1.0 - 2.0 * nu);
  const double D12 = 2.0 * G * nu / (1.0 - 2.0 * nu);

  out.Dmat.fill(0.0);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) out.Dmat[mat_index(i, j)] = (i == j) ? D11 : D12;
  }
  for (std::size_t i = 3; i < 6; ++i) out.Dmat[mat_index(i, i)] = G;

  // K + Kw equals undrained_ratio*2G/3. Kw stays out of Dmat; IntegrateStep applies it to the pore
  // pressure.
  out.Kw =
      (iUndrained == 1) ? (undrained_ratio - (1.0 + nu) / (1.0 - 2.0 * nu)) * (2.0 * G / 3.0) : 0.0;
  out.p = p;
  out.K = K;
  out.G = G;
  return out;
}

}  // namespace tervalin
