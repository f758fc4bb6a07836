// The bounding-surface branch: a sub-step whose stress lies inside the yield
// surface (or whose yield function is not a number) finds its image point on
// the surface, forms the distance-stiffened modulus and the loading index,
// and is either elastic (L <= 0) or hardens through the hardening law with
// the multiplier L (L > 0).
#include "bounding/inside_branch.h"

#include <algorithm>

#include "bounding/image_point.h"
#include "bounding/image_point_fast.h"
#include "bounding/inside_modulus.h"
#include "diagnostics/line_format.h"
#include "integration/hardening.h"
#include "integration/substep.h"
#include "kernels/elastoplastic_matrix.h"
#include "kernels/invariants.h"

namespace tervalin {
namespace {

void count_march(IntegrationStats* stats, const MarchResult& r) noexcept {
  if (stats == nullptr) return;
  stats->march_trials += r.trials;
  stats->longest_march = std::max(stats->longest_march, r.trials);
  stats->search_evaluations += r.walked;
  stats->longest_walk = std::max(stats->longest_walk, r.walked);
}

// Elastic increment: dSig = D*dEps, the state is left as it is.
void elastic_update(const SubStep& sub, const Mat6& D, Vec6& dSig) noexcept {
  MulMatVec(D, sub.dEps, dSig);
}

// Safeguard for a sub-step without an image point (a march without a
// direction, one stopped by its trial limit or its work cap, or one proven
// never to end):
// the modulus is taken as unbounded, as at the centre, so L = 0 and the
// sub-step is elastic.
void no_image_point(const SubStep& sub, const Mat6& D, Vec6& dSig, Trace& trace,
                    IntegrationStats* stats, const MarchResult& march) noexcept {
  if (march.status == MarchStatus::WorkCapReached) trace_text(trace, kWorkCapLine);
  trace_text(trace, kNoImagePointLine);
  if (stats != nullptr) ++stats->substeps_without_image_point;
  elastic_update(sub, D, dSig);
}

}  // namespace

void InsideBranch(const Parameters& prm, const SubStep& sub, const Mat6& D, StateVector& st,
                  Vec6& dSig, Trace& trace, IntegrationStats* stats) noexcept {
  if (stats != nullptr) ++stats->substeps_inside;
  trace_text(trace, " F < 0 ");

  const Vec6 SigC{st[idx(StVar::sig_x)],  st[idx(StVar::sig_y)],  st[idx(StVar::sig_z)],
                  st[idx(StVar::sig_xy)], st[idx(StVar::sig_yz)], st[idx(StVar::sig_zx)]};
  const double pm = st[idx(StVar::pm)];
  const ImagePointProblem problem = make_image_point_problem(sub.sig, SigC, sub.ad, sub.ad_norm,
                                                             sub.N_theta, prm.n_y, prm.r_y, pm);

  // Both results are needed for the choice; a march without a result leaves
  // the sub-step without an image point, and the second march is not run.
  // The fast marches return the marches' results bit for bit; where the
  // march itself has to run, its own, lower trial limit applies, and the
  // work cap bounds the time of every search (a search that reaches it has
  // no image point either, and its line says so).
  const MarchResult X1 =
      ImagePoint1Fast(problem, kMarchTrialLimit, nullptr, kPlainMarchTrialLimit, kMarchWorkCap);
  count_march(stats, X1);
  if (X1.status != MarchStatus::Found) {
    no_image_point(sub, D, dSig, trace, stats, X1);
    return;
  }
  trace_text(trace, " ImagePoint1 ");
  const MarchResult X2 =
      ImagePoint2Fast(problem, kMarchTrialLimit, nullptr, kPlainMarchTrialLimit, kMarchWorkCap);
  count_march(stats, X2);
  if (X2.status != MarchStatus::Found) {
    no_image_point(sub, D, dSig, trace, stats, X2);
    return;
  }
  trace_text(trace, " ImagePoint2 ");

  const double p = search_mean_stress(sub.sig);
  const double p_c = search_mean_stress(SigC);
  const int chosen =
      choose_image_point(p, p_c, search_mean_stress(X1.point), search_mean_stress(X2.point));
  const ImagePointValues ip = image_point_values(chosen == 1 ? X1.point : X2.point);
  trace_vec3(trace, "sig_ip = ", ip.sig_ip);

  const InsideModulus m = inside_modulus(prm, sub, D, st, ip, trace);
  if (!m.interpolated) {
    if (stats != nullptr) ++stats->substeps_without_image_point;
    elastic_update(sub, D, dSig);
    return;
  }

  // Elastic sub-step: unloading and neutral loading alike (and an index that
  // is not a number, which is not loading).
  if (!(m.L > 0.0)) {
    elastic_update(sub, D, dSig);
    return;
  }

  if (stats != nullptr) ++stats->substeps_inside_plastic;
  Mat6 Dep;
  Get_Dep(D, m.H, m.DnG, m.DnF, Dep);
  MulMatVec(Dep, sub.dEps, dSig);
  trace_vec3(trace, "dSig_trial (when F<0) = ", dSig);

  // The stress ratio of the law is the image point's deviator over the
  // current stress's mean stress.
  const double p_now = mean_stress(sub.sig);
  const double a_s = st[idx(StVar::alpha_scalar)];
  const HardeningIncrement inc = HardeningLaw(m.L, m.nG, ip.s_ip, p_now, sub.ad, a_s, sub.e,
                                              sub.M_theta, sub.N_theta, prm, st);
  trace_value(trace, "dpm (when F<0) = ", inc.dpm);
  trace_vec3(trace, "dad (when F<0) = ", inc.dad);
  trace_value(trace, "pm (when F<0) = ", st[idx(StVar::pm)]);
  trace_vec3(trace, "ad (when F<0) = ", sub.ad);
}

}  // namespace tervalin
