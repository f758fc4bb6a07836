/*
 * Builds the stress points the benchmarks run on and moves them through the core integrator or
 * into a call record for the library. A point carries its stress, state and strain increment
 * together with the stiffness that follows from them, so code that changes stress or state has to
 * refresh the stiffness before the next step. Starting points are initialised, then advanced by
 * feeding end values back as start values, and the integrator's counters tell which branch a step
 * takes.
 */
#include "bench_support.h"

#include <algorithm>
#include <system_error>

#include "material/elasticity.h"
#include "material/initial_state.h"
#include "unit/search/search_states.h"

namespace tervalin::bench {

namespace ss = tervalin::search_states;

// Position is the only link between a value and its meaning here: StepSize, for instance, has to
// land at index 20.
PropsVector props_of(const Parameters& p) {
  return {p.kappa, p.nu,  p.lambda, p.M_c,     p.M_e, p.N_c,   p.n_y, p.r_y, p.n_p, p.m_p,     p.mu,
          p.psi_r, p.a_r, p.b_r,    p.alpha_0, p.h_l, p.phi_1, p.e_0, p.OCR, p.POP, p.StepSize};
}

void integrate(const HostPoint& h, StepResult& out, Trace& trace, IntegrationStats* stats) {
  IntegrateStep(
      h.prm,
      StepInput{h.iUndrained, h.Sig0.data(), 0.0, h.StVar0.data(), h.dStrain.data(), h.Dmat.data(),
                h.Kw, 17},
      tervalin::StepOutput{out.SigEnd.data(), &out.PwEnd, out.StVarEnd.data(), &out.iPlastic},
      trace, stats);
}

void refresh_stiffness(HostPoint& h) {
  const ElasticStiffness el =
      elastic_stiffness(h.prm, h.Sig0.data(), h.StVar0[idx(StVar::e_current)], h.iUndrained);
  h.Dmat = el.Dmat;
  h.Kw = el.Kw;
}

void advance(HostPoint& h, double scale) {
  // The scaling is done on a copy, so the point keeps its own increment for the step measured
  // later.
  HostPoint step = h;
  for (double& x : step.dStrain) x *= scale;
  StepResult out;
  SilentTrace silent;
  integrate(step, out, silent);
  h.Sig0 = out.SigEnd;
  h.StVar0 = out.StVarEnd;
  refresh_stiffness(h);
}

const char* branch_of(const HostPoint& h) {
  IntegrationStats stats;
  StepResult out;
  SilentTrace silent;
  integrate(h, out, silent, &stats);
  // The counters are compared with exactly 1, so the answer holds only for a point whose step is a
  // single sub-step.
  if (stats.substeps_on_surface == 1) return "on the surface";
  if (stats.substeps_without_image_point == 1) return "inside, no image point";
  if (stats.substeps_inside_plastic == 1) return "inside, plastic";
  return "inside, elastic";
}

HostPoint initial_point(const std::string& name, double OCR) {
  HostPoint h;
  h.name = name;
  h.prm = ss::clay_parameters(1.7, 2.2, 0.2);
  h.prm.OCR = OCR;
  h.Sig0 = {-100, -150, -100, 0, 0, 0};
  const InitialState init = compute_initial_state(h.prm, h.Sig0.data());
  h.StVar0 = init.StVar;
  h.dStrain = {0.5e-4, -1e-4, 0.5e-4, 0, 0, 0};
  // Comes last because it reads both the stress and the initialised state.
  refresh_stiffness(h);
  return h;
}

std::vector<HostPoint> representative_points() {
  std::vector<HostPoint> pts;
  // The loop below stops at the first label starting with 'o' ("on the surface"; the others start
  // with 'i'), or after 50 steps.
  HostPoint nc = initial_point("surface_loading", 0.0);
  // Loading until a step starts on (or just outside) the surface.
  for (int k = 0; k < 50 && branch_of(nc)[0] != 'o'; ++k) advance(nc, 1.0);
  pts.push_back(nc);

  HostPoint unloading = nc;
  unloading.name = "surface_unloading";
  for (double& x : unloading.dStrain) x = -x;
  pts.push_back(unloading);

  HostPoint near_surface = nc;
  near_surface.name = "inside_near_surface";
  // Unloads by a fifth of the increment, 2e-5 against 1e-4 vertically, while the stored increment
  // still loads in full.
  advance(near_surface, -0.2);
  pts.push_back(near_surface);

  // A stress on the anisotropy axis at half pm, the centre a thousandth
  // below it.
  HostPoint near_centre = nc;
  near_centre.name = "inside_near_centre";
  const double pm = near_centre.StVar0[idx(StVar::pm)];
  for (std::size_t k = 0; k < 6; ++k) {
    const double A = near_centre.StVar0[idx(StVar::alpha_x) + k];
    near_centre.Sig0[k] = -0.5 * pm * A;
    // State entries have the opposite sign to host stresses: with pm = 100 and A = 1 the stress is
    // -50 and the centre 49.95.
    near_centre.StVar0[idx(StVar::sig_x) + k] = 0.5 * 0.999 * pm * A;
  }
  refresh_stiffness(near_centre);
  pts.push_back(near_centre);

  pts.push_back(initial_point("over_consolidated", 4.0));
  for (HostPoint& h : pts) h.branch = branch_of(h);
  return pts;
}

// ---------------------------------------------------------------------------
// The library and its working folder.

Library* g_library = nullptr;

host::HostCall host_call(const HostPoint& h, std::int32_t iTask) {
  host::HostCall c;
  c.iTask = iTask;
  c.iUndrained = h.iUndrained;
  c.iPos1 = 2;  // not the report point: task 1 does not restart the user log
  c.iPos2 = 1;
  const PropsVector props = props_of(h.prm);
  std::copy(props.begin(), props.end(), c.Props.begin());
  std::copy(h.Sig0.begin(), h.Sig0.end(), c.Sig0.begin());
  std::copy(h.StVar0.begin(), h.StVar0.end(), c.StVar0.begin());
  std::copy(h.dStrain.begin(), h.dStrain.end(), c.dStrain.begin());
  std::copy(h.Dmat.begin(), h.Dmat.end(), c.Dmat.begin());
  c.Kw = h.Kw;
  return c;
}

// The pointer refers into the reporter's map, so the reporter must outlive its use.
const Measured* find_run(const SummaryReporter& rep, const std::string& name) {
  auto it = rep.results.find(name);
  return it == rep.results.end() ? nullptr : &it->second;
}

}  // namespace tervalin::bench
