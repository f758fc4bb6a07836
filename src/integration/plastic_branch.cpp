// The plastic branch for a sub-step that starts on or outside the yield
// surface: explicit integration with the elasto-plastic tangent of the start
// of the sub-step, then the hardening law. There is no return to the surface.
#include <cmath>

#include "diagnostics/line_format.h"
#include "integration/hardening.h"
#include "integration/substep.h"
#include "kernels/elastoplastic_matrix.h"
#include "kernels/gradients.h"
#include "kernels/invariants.h"
#include "kernels/plastic_modulus.h"

namespace tervalin {

void PlasticBranch(const Parameters& prm, const SubStep& sub, const Mat6& D, StateVector& st,
                   Vec6& dSig, Trace& trace, IntegrationStats* stats) noexcept {
  if (stats != nullptr) ++stats->substeps_on_surface;
  const double n_p = prm.n_p, m_p = prm.m_p;
  const double M = sub.M_theta, N = sub.N_theta, a = sub.ad_norm;
  const double pm = st[idx(StVar::pm)];
  const double a_s = st[idx(StVar::alpha_scalar)];
  Vec6 A;
  for (std::size_t k = 0; k < kNumComponents; ++k) A[k] = st[idx(StVar::alpha_x) + k];

  trace_text(trace, "F > 0. ");

  // Size of the plastic potential through the current stress. q/p below a
  // with a non-integer n_p, p <= 0 and M = a are not guarded: they give
  // values that are not numbers, which run on into the results.
  const double p = mean_stress(sub.sig);
  const Vec6 s = deviator(sub.sig, p);
  const double q = norm_3_2(s);
  const double K_d = M * M - a * a;
  const double C_g = std::pow(
      m_p * M * std::pow(M - a, n_p - 1.0) - (m_p - 1.0) * std::pow(M - a, n_p), 2.0 / n_p);
  const double S = std::sqrt(K_d * (C_g / K_d));
  const double pg =
      p * std::pow(1.0 + (m_p - 1.0) * std::pow((q / p - a) / S, n_p), m_p / (n_p * (m_p - 1.0)));
  trace_value(trace, "pg = ", pg);

  Vec6 nF, nG;
  Get_dFdS(sub.sig, sub.ad, N, prm.n_y, prm.r_y, pm, nF);
  Get_dGdS(sub.sig, sub.ad, M, n_p, m_p, pg, nG);
  trace_text(trace, "Get_dFdS and  Get_dGdS are determined");

  // The modulus may raise its copy of pg; this branch does not read it again.
  double pg_modulus = pg;
  const double K = PlasticModulus(sub.sig, A, pm, pg_modulus, a, M, N, sub.e, prm);
  trace_value(trace, "PlasticModulus = ", K);

  Vec6 DnF, DnG;
  MulMatVec(D, nF, DnF);
  MulMatVec(D, nG, DnG);
  const double H = dot6(nF, DnG) + K;
  const double numerator = dot6(sub.dEps, DnF);
  const double L = H == 0.0 ? 0.0 : numerator / H;

  if (L > 0.0) {
    Mat6 Dep;
    Get_Dep(D, H, DnG, DnF, Dep);
    MulMatVec(Dep, sub.dEps, dSig);
  } else {
    MulMatVec(D, sub.dEps, dSig);
  }

  // A loading index that is not positive gives no plastic strain. One that
  // is not a number (a plastic modulus or a gradient that is not, as from a
  // pm grown out of range) gives none either: the sub-step is elastic, as
  // the inside branch treats a yield function that is not a number, and pm
  // and the anisotropy keep their values. Passed on, it would make pm and
  // alpha_scalar NaN for every later call of the stress point. The law then
  // gets a zero flow direction too, since 0 times a gradient that is not a
  // number is not zero.
  const bool index_is_nan = std::isnan(L);
  if (index_is_nan) trace_text(trace, kNanLoadingIndexLine);
  const double Lambda = L > 0.0 ? L : 0.0;
  const Vec6 no_flow{};
  const HardeningIncrement inc =
      HardeningLaw(Lambda, index_is_nan ? no_flow : nG, s, p, sub.ad, a_s, sub.e, M, N, prm, st);
  trace_value(trace, "dpm = ", inc.dpm);
  trace_vec3(trace, "dad = ", inc.dad);
  trace_value(trace, "pm = ", st[idx(StVar::pm)]);
  trace_vec3(trace, "ad = ", sub.ad);
  trace_text(trace, " END OF F > 0 ");
}

}  // namespace tervalin
