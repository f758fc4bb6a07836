// Task 2: explicit integration of one stress point over a strain increment,
// split into a fixed number of equal sub-steps chosen before the first one.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "bounding/inside_branch.h"
#include "common/constants.h"
#include "diagnostics/line_format.h"
#include "integration/substep.h"
#include "kernels/invariants.h"

namespace tervalin {

namespace {

// The 32-bit count of a whole-valued double, or 1 when the value is not
// finite or does not fit: a count that cannot be represented is taken as a
// single sub-step rather than wrapped into an arbitrary one.
std::int32_t count_or_one(double whole) noexcept {
  constexpr double lo = static_cast<double>(std::numeric_limits<std::int32_t>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  if (!(whole >= lo && whole <= hi)) return 1;
  return static_cast<std::int32_t>(whole);
}

// Moves the projection centre onto the anisotropy axis through the new
// stress, with the ratios of the sub-step and the state the branch left.
void move_projection_centre(const Vec6& sig_new, double M, double N, double n_y, double r_y,
                            StateVector& st) noexcept {
  const double a_s = st[idx(StVar::alpha_scalar)];
  const double pm = st[idx(StVar::pm)];
  const double p = mean_stress(sig_new);
  const double q = norm_3_2(deviator(sig_new, p));
  const double eta = q / p;

  const double x1 = std::pow((1.0 - a_s / M) / (N / M - a_s / M), n_y);
  const double y1 = std::pow(r_y, x1);
  const double x2 = std::pow(std::fabs((eta - a_s) / (N - a_s)), n_y);
  const double y2 = std::pow(r_y, x2);
  const double gamma1 = 2.0 * y1 / y2 * p / pm;
  const double gamma2 = pm / (pm - p);
  // gamma2 keeps its sign; a gamma1 that is not a number is kept as it is.
  const double gamma = gamma1 > std::fabs(gamma2) ? gamma2 : gamma1;
  const double p_c = (pm - p) * gamma;
  for (std::size_t k = 0; k < kNumComponents; ++k)
    st[idx(StVar::sig_x) + k] = p_c * st[idx(StVar::alpha_x) + k];
}

}  // namespace

std::int32_t number_of_substeps(double StepSize, const double* dStrain) noexcept {
  std::int32_t nSub = 1;
  if (StepSize < 0.0) {
    // -StepSize is the target strain of one sub-step, in thousandths.
    double sum = 0.0;
    for (std::size_t k = 0; k < kNumComponents; ++k) sum += dStrain[k] * dStrain[k];
    nSub = count_or_one(std::ceil(std::sqrt(sum) / std::fabs(StepSize / 1000.0)));
  } else if (StepSize > 0.0) {
    // Truncated toward zero; a StepSize beyond the 32-bit range is treated
    // like a ceiling that does not fit: one sub-step.
    nSub = count_or_one(std::trunc(StepSize));
  }
  // StepSize = 0 or not a number sets no count of its own: one sub-step,
  // the least the lower bound allows.
  return nSub < 1 ? 1 : nSub;
}

void IntegrateStep(const Parameters& prm, const StepInput& in, const StepOutput& out, Trace& trace,
                   IntegrationStats* stats) noexcept {
  // Every input is read before any output is written, so that the host may
  // pass the same array as in.Sig0 and out.SigEnd, or as in.StVar0 and out.StVarEnd.
  Vec6 sig_h, dStrain_step;
  Mat6 D;
  for (std::size_t k = 0; k < kNumComponents; ++k) {
    sig_h[k] = in.Sig0[k];
    dStrain_step[k] = in.dStrain[k];
  }
  for (std::size_t k = 0; k < D.size(); ++k) D[k] = in.Dmat[k];
  const double e = in.StVar0[idx(StVar::e_current)];

  if (in.nStateVars > 0)
    std::memmove(out.StVarEnd, in.StVar0, static_cast<std::size_t>(in.nStateVars) * sizeof(double));
  *out.iPlastic = 0;

  const std::int32_t nSub = number_of_substeps(prm.StepSize, dStrain_step.data());
  Vec6 dEps_sub;
  for (std::size_t k = 0; k < kNumComponents; ++k) dEps_sub[k] = -dStrain_step[k] / nSub;

  // The hardening state passes from sub-step to sub-step in st, which
  // stands for out.StVarEnd until it is written back at the end of the step.
  StateVector st;
  for (std::size_t k = 0; k < kNumStateVars; ++k) st[k] = out.StVarEnd[k];

  const double ratio_e = prm.M_e / prm.M_c * prm.N_c;
  for (std::int32_t step = 0; step < nSub; ++step) {
    const double a_s = st[idx(StVar::alpha_scalar)];
    const double pm = st[idx(StVar::pm)];
    trace_text(trace, "INITIALIZE STVARs");
    trace_value(trace, "alpha_scalar = ", a_s);
    trace_value(trace, "pm = ", pm);

    SubStep sub;
    sub.sig = negated(sig_h);
    trace_vec3(trace, "", sub.sig);
    sub.ad = anisotropy_vector(st);
    sub.ad_norm = norm_3_2(sub.ad);
    sub.M_theta = Get_LodeRatio(prm.M_c, prm.M_e, sub.sig, sub.ad);
    sub.N_theta = Get_LodeRatio(prm.N_c, ratio_e, sub.sig, sub.ad);
    sub.e = e;
    sub.dEps = dEps_sub;

    const double F = YieldFunction(sub.sig, sub.ad, a_s, sub.N_theta, pm, prm.n_y, prm.r_y);
    trace_value(trace, "F = ", F);

    // Each branch counts its own sub-steps in stats.
    Vec6 dSig{};
    if (F >= 0.0) {
      PlasticBranch(prm, sub, D, st, dSig, trace, stats);
    } else {
      // Inside the surface, or a yield function that is not a number.
      InsideBranch(prm, sub, D, st, dSig, trace, stats);
    }

    Vec6 sig_new;
    for (std::size_t k = 0; k < kNumComponents; ++k) sig_new[k] = sub.sig[k] + dSig[k];
    sig_h = negated(sig_new);
    move_projection_centre(sig_new, sub.M_theta, sub.N_theta, prm.n_y, prm.r_y, st);
  }

  const double dv = dStrain_step[0] + dStrain_step[1] + dStrain_step[2];
  for (std::size_t k = 0; k < kNumComponents; ++k) out.SigEnd[k] = sig_h[k];
  st[idx(StVar::e_current)] = e + (1.0 + e) * dv;
  // Entries 1 to 15 are what a step changes; Gamma and the marker stay as
  // copied from in.StVar0.
  for (std::size_t k = 0; k <= idx(StVar::sig_zx); ++k) out.StVarEnd[k] = st[k];
  *out.PwEnd = in.iUndrained == 1 ? in.Pw0 + in.Kw * dv : in.Pw0;
  // No rule marks a point as plastic: the host always receives 0.
  *out.iPlastic = 0;
}

}  // namespace tervalin
