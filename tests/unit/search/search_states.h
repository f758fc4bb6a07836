#pragma once
// Image-point problems for the comparison of the fast march with the march,
// and for the benchmarks: random states from realistic parameter ranges in
// named regions of the yield surface, and the states that element paths
// driven through the integration meet inside the surface.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

#include "bounding/image_point.h"
#include "common/constants.h"
#include "common/vec6.h"
#include "integration/substep.h"
#include "kernels/invariants.h"
#include "material/elasticity.h"
#include "material/initial_state.h"
#include "material/parameters.h"
#include "material/state_vector.h"

namespace tervalin::search_states {

enum class Region {
  Inside,                 // anywhere between the centre and the surface
  NearSurface,            // within a relative 1e-14 .. 1e-3 of the surface, either side
  NearCentre,             // within a relative 1e-8 .. 3e-2 of the centre
  NearApex,               // towards small mean stress, most of the way to the surface
  OverConsolidated,       // a centre and a stress far below pm
  HighStress,             // pm of 2 000 to 50 000 stress units
  HighStressNearSurface,  // both: where the proof of the skipped trials is tightest
  Count
};

inline constexpr std::array<std::string_view, static_cast<std::size_t>(Region::Count)> kRegionNames{
    "inside",
    "near_surface",
    "near_centre",
    "near_apex",
    "over_consolidated",
    "high_stress",
    "high_stress_near_surface"};

// The region of state number n in a sequence that cycles through all regions.
inline Region region_of(std::uint64_t n) {
  return static_cast<Region>(n % static_cast<std::uint64_t>(Region::Count));
}

// A centre on the anisotropy axis with mean stress p_c: p_c times the six
// anisotropy state values (1 + ad_k for the normal ones, ad_k/r2 for shear).
inline Vec6 centre_on_axis(double p_c, const Vec6& ad) {
  return {p_c * (1 + ad[0]), p_c * (1 + ad[1]), p_c * (1 + ad[2]),
          p_c * ad[3] / r2,  p_c * ad[4] / r2,  p_c * ad[5] / r2};
}

inline double norm_of(const Vec6& v) {
  double s = 0;
  for (double c : v) s += c * c;
  return std::sqrt(1.5 * s);
}

// The search function of a problem at a point.
inline double search_value(const ImagePointProblem& pr, const Vec6& x) {
  return SearchFunction(x, pr.ad, pr.a, pr.N, pr.pm, pr.n_y, pr.r_y, pr.B);
}

// The crossing c + tau*d of the surface along the ray from the centre c in
// the direction d (tau > 0), by doubling and bisection; 0 when none is found.
inline double ray_crossing(const ImagePointProblem& pr, const Vec6& c, const Vec6& d) {
  auto at = [&](double tau) {
    Vec6 x;
    for (std::size_t k = 0; k < 6; ++k) x[k] = c[k] + tau * d[k];
    return search_value(pr, x);
  };
  double in = 0, out = 1e-3;
  while (at(out) < 0) {
    in = out;
    out *= 2;
    if (out > 1e9) return 0;
  }
  for (int k = 0; k < 80; ++k) {
    const double mid = 0.5 * (in + out);
    (at(mid) < 0 ? in : out) = mid;
  }
  return 0.5 * (in + out);
}

// A random problem of a region, from realistic parameter ranges: n_y mostly
// 1 to 3 (one in ten below 1), r_y 1.3 to 4, N 0.7 to 1.6, an anisotropy of up
// to 0.45*N with some shear, pm log-uniform 20 to 2 000 (high stress: 2 000 to
// 50 000), a centre on the anisotropy axis.
template <class Rng>
ImagePointProblem random_problem(Rng& rng, Region region) {
  std::uniform_real_distribution<double> U(0.0, 1.0);
  std::normal_distribution<double> G(0.0, 1.0);
  const double n_y = U(rng) < 0.1 ? 0.6 + 0.4 * U(rng) : 1.0 + 2.0 * U(rng);
  const double r_y = 1.3 + 2.7 * U(rng);
  const double N = 0.7 + 0.9 * U(rng);
  const double k = (U(rng) - 0.5) * 0.9 * N;
  const Vec6 ad{
      -k / 3, 2 * k / 3, -k / 3, r2 * 0.03 * G(rng), r2 * 0.03 * G(rng), r2 * 0.03 * G(rng)};
  const double a = norm_of(ad);
  const bool high = region == Region::HighStress || region == Region::HighStressNearSurface;
  const double pm = high ? 2000.0 * std::pow(25.0, U(rng)) : 20.0 * std::pow(100.0, U(rng));
  const double p_c =
      region == Region::OverConsolidated ? pm * (0.02 + 0.18 * U(rng)) : pm * (0.05 + 0.9 * U(rng));
  const Vec6 c = centre_on_axis(p_c, ad);

  // A direction in stress space: a random deviator with some hydrostatic
  // part; towards the apex, mostly a fall in mean stress.
  Vec6 d;
  for (std::size_t k2 = 0; k2 < 3; ++k2) d[k2] = G(rng);
  for (std::size_t k2 = 3; k2 < 6; ++k2) d[k2] = 0.4 * G(rng);
  if (region == Region::NearApex) {
    for (std::size_t k2 = 0; k2 < 3; ++k2) d[k2] = -2.0 + 0.3 * d[k2];
  }
  for (double& x : d) x *= pm;

  ImagePointProblem probe = make_image_point_problem(c, c, ad, a, N, n_y, r_y, pm);
  const double tau = ray_crossing(probe, c, d);
  double f = 0;
  switch (region) {
    case Region::Inside:
    case Region::HighStress:
      f = 0.05 + 0.9 * U(rng);
      break;
    case Region::NearSurface:
    case Region::HighStressNearSurface: {
      const double gap = std::pow(10.0, -14.0 + 11.0 * U(rng));
      f = U(rng) < 0.7 ? 1.0 - gap : 1.0 + gap;
      break;
    }
    case Region::NearCentre:
      f = std::pow(10.0, -8.0 + 6.5 * U(rng));
      break;
    case Region::NearApex:
      f = 0.5 + 0.5 * U(rng);
      break;
    case Region::OverConsolidated:
      f = 0.05 + 0.6 * U(rng);
      break;
    case Region::Count:
      break;
  }
  Vec6 sigma;
  for (std::size_t k2 = 0; k2 < 6; ++k2) sigma[k2] = c[k2] + f * tau * d[k2];
  return make_image_point_problem(sigma, c, ad, a, N, n_y, r_y, pm);
}

// The kinds of hostile problem: a random problem with one input far outside
// the model's range.
enum class Hostility {
  Exponent,     // n_y 0, or 10^-3 to 400
  Spacing,      // r_y 10^-3 to 1, or just above 1 to 10^8
  SurfaceSize,  // pm of either sign, 10^-300 to 10^300
  Scale,        // stresses, centre and pm times 10^-6 to 10^12
  Anisotropy,   // an anisotropy norm of 10^-3 to 10^3
  Tension,      // stress components of either sign, 10^-3 to 10^3 times
  Ratio,        // N not a number, or 10^-3 to 10^3
  Centre,       // a centre anywhere within +-10^6
  Count
};

inline constexpr std::array<std::string_view, static_cast<std::size_t>(Hostility::Count)>
    kHostilityNames{"exponent",   "spacing", "surface_size", "scale",
                    "anisotropy", "tension", "ratio",        "centre"};

// A random problem of a region (cycling through them) with one input of the
// given kind made hostile.
template <class Rng>
ImagePointProblem hostile_problem(Rng& rng, std::uint64_t n, Hostility kind) {
  std::uniform_real_distribution<double> U(0.0, 1.0);
  auto log_uniform = [&](double lo, double hi) {
    return std::exp(std::log(lo) + U(rng) * (std::log(hi) - std::log(lo)));
  };
  const ImagePointProblem b = random_problem(rng, region_of(n));
  Vec6 sigma = b.sigma, SigC = b.SigC, ad = b.ad;
  double a = b.a, N = b.N, n_y = b.n_y, r_y = b.r_y, pm = b.pm;
  switch (kind) {
    case Hostility::Exponent:
      n_y = U(rng) < 0.3 ? 0.0 : log_uniform(1e-3, 400);
      break;
    case Hostility::Spacing:
      r_y = U(rng) < 0.5 ? log_uniform(1e-3, 1.0) : log_uniform(1.0000001, 1e8);
      break;
    case Hostility::SurfaceSize:
      pm = (U(rng) < 0.5 ? -1.0 : 1.0) * log_uniform(1e-300, 1e300);
      break;
    case Hostility::Scale: {
      const double s = log_uniform(1e-6, 1e12);
      for (double& x : sigma) x *= s;
      for (double& x : SigC) x *= s;
      pm *= s;
      break;
    }
    case Hostility::Anisotropy: {
      const double target = log_uniform(1e-3, 1e3);
      for (double& x : ad) x *= target / std::max(b.a, 1e-300);
      a = target;
      break;
    }
    case Hostility::Tension:
      for (double& x : sigma) x *= (U(rng) < 0.5 ? -1.0 : 1.0) * log_uniform(1e-3, 1e3);
      break;
    case Hostility::Ratio:
      N = U(rng) < 0.2 ? std::numeric_limits<double>::quiet_NaN() : log_uniform(1e-3, 1e3);
      break;
    case Hostility::Centre:
      for (double& x : SigC) x = (U(rng) - 0.5) * log_uniform(1e-3, 1e6);
      break;
    case Hostility::Count:
      break;
  }
  return make_image_point_problem(sigma, SigC, ad, a, N, n_y, r_y, pm);
}

// ---------------------------------------------------------------------------
// Element paths.

// Soft clay parameters with Lode-dependent ratios and non-integer exponents.
inline Parameters clay_parameters(double n_y, double r_y, double alpha_0) {
  Parameters p{};
  p.kappa = 0.01;
  p.nu = 0.25;
  p.lambda = 0.08;
  p.M_c = 1.2;
  p.M_e = 0.9;
  p.N_c = 1.1;
  p.n_y = n_y;
  p.r_y = r_y;
  p.n_p = 1.4;
  p.m_p = 1.6;
  p.mu = 5.0;
  p.psi_r = 0.1;
  p.a_r = 2.0;
  p.b_r = 1.3;
  p.alpha_0 = alpha_0;
  p.h_l = 0.5;
  p.phi_1 = 1.4142135623730951;
  p.e_0 = 0.8;
  p.OCR = 0.0;
  p.POP = 0.0;
  p.StepSize = 1.0;
  return p;
}

// One element path: parameters, initial stress (host sign), OCR, undrained
// flag, and a strain increment per step (host sign) that reverses after
// `reverse_every` steps, for `steps` steps.
struct ElementPath {
  std::string_view name;
  Parameters prm;
  Vec6 Sig0;
  std::int32_t iUndrained;
  Vec6 dStrain;
  int reverse_every;
  int steps;
  int short_steps;  // steps of the short comparison
};

inline std::vector<ElementPath> element_paths() {
  std::vector<ElementPath> paths;
  auto clay = [](double n_y, double r_y, double alpha_0, double OCR) {
    Parameters p = clay_parameters(n_y, r_y, alpha_0);
    p.OCR = OCR;
    return p;
  };
  const double e = 1e-4;
  paths.push_back({"drained_triaxial_cycles",
                   clay(1.7, 2.2, 0.2, 0.0),
                   {-100, -150, -100, 0, 0, 0},
                   0,
                   {0.5 * e, -e, 0.5 * e, 0, 0, 0},
                   60,
                   360,
                   80});
  paths.push_back({"undrained_shear_cycles",
                   clay(2.0, 2.0, 0.1, 1.5),
                   {-80, -120, -80, 0, 0, 0},
                   1,
                   {0.5 * e, -e, 0.5 * e, 0, 0, 0},
                   40,
                   320,
                   60});
  paths.push_back({"isotropic_unloading_overconsolidated",
                   clay(1.3, 3.0, 0.0, 4.0),
                   {-50, -60, -50, 0, 0, 0},
                   0,
                   {e, e, e, 0, 0, 0},
                   100,
                   300,
                   120});
  paths.push_back({"simple_shear_reversals",
                   clay(2.5, 1.8, 0.15, 1.2),
                   {-70, -100, -70, -5, 0, 0},
                   0,
                   {0, 0, 0, 2 * e, 0, 0},
                   50,
                   300,
                   70});
  paths.push_back({"high_stress_compression_cycles",
                   clay(1.7, 2.2, 0.2, 2.0),
                   {-3000, -4500, -3000, 0, 0, 0},
                   0,
                   {-0.3 * e, -e, -0.3 * e, 0, 0, 0},
                   45,
                   270,
                   8});
  paths.push_back({"extension_near_apex",
                   clay(1.1, 2.5, 0.05, 8.0),
                   {-20, -15, -20, 0, 0, 0},
                   0,
                   {-0.5 * e, e, -0.5 * e, 0, 0, 0},
                   80,
                   240,
                   100});
  return paths;
}

// The problem the inside-surface branch would solve for a step of one
// sub-step from (Sig0, st); false when the step goes to the branch on the
// surface.
inline bool inside_problem(const Parameters& prm, const double* Sig0, const StateVector& st,
                           ImagePointProblem& pr) {
  Vec6 sig;
  for (std::size_t k = 0; k < 6; ++k) sig[k] = -Sig0[k];
  const Vec6 ad = anisotropy_vector(st);
  const double a = norm_3_2(ad);
  const double N = Get_LodeRatio(prm.N_c, prm.M_e / prm.M_c * prm.N_c, sig, ad);
  const double pm = st[idx(StVar::pm)];
  const double F = YieldFunction(sig, ad, st[idx(StVar::alpha_scalar)], N, pm, prm.n_y, prm.r_y);
  if (F >= 0.0) return false;
  const Vec6 SigC{st[idx(StVar::sig_x)],  st[idx(StVar::sig_y)],  st[idx(StVar::sig_z)],
                  st[idx(StVar::sig_xy)], st[idx(StVar::sig_yz)], st[idx(StVar::sig_zx)]};
  pr = make_image_point_problem(sig, SigC, ad, a, N, prm.n_y, prm.r_y, pm);
  return true;
}

// The inputs of one task-2 step of a path (host sign, as USER_MOD gets them).
struct StepInputs {
  const Parameters* prm;
  std::int32_t iUndrained;
  Vec6 Sig0;
  double Pw0;
  StateVector StVar0;
  Vec6 dStrain;
  Mat6 Dmat;
  double Kw;
};

// Drives a path through the integration (one sub-step per step) and hands
// every inside-surface problem, with the inputs of its step, to
// visit(problem, inputs); at most max_steps steps of it. Stops early when
// the state is no longer finite.
template <class Visit>
void walk_element_path(const ElementPath& path, Visit&& visit, int max_steps = 1 << 30) {
  const InitialState init = compute_initial_state(path.prm, path.Sig0.data());
  if (!init.pm_calculable) return;
  StateVector st = init.StVar;
  Vec6 sig = path.Sig0;
  double Pw = 0;
  SilentTrace trace;
  for (int n = 0; n < path.steps && n < max_steps; ++n) {
    const double dir = (n / path.reverse_every) % 2 == 0 ? 1.0 : -1.0;
    Vec6 dStrain;
    for (std::size_t k = 0; k < 6; ++k) dStrain[k] = dir * path.dStrain[k];
    const ElasticStiffness el =
        elastic_stiffness(path.prm, sig.data(), st[idx(StVar::e_current)], path.iUndrained);
    ImagePointProblem pr;
    if (inside_problem(path.prm, sig.data(), st, pr))
      visit(pr, StepInputs{&path.prm, path.iUndrained, sig, Pw, st, dStrain, el.Dmat, el.Kw});
    Vec6 sig_end;
    StateVector st_end;
    double Pw_end = 0;
    std::int32_t iPlastic = 0;
    IntegrateStep(path.prm,
                  StepInput{path.iUndrained, sig.data(), Pw, st.data(), dStrain.data(),
                            el.Dmat.data(), el.Kw, 17},
                  StepOutput{sig_end.data(), &Pw_end, st_end.data(), &iPlastic}, trace);
    sig = sig_end;
    st = st_end;
    Pw = Pw_end;
    for (double x : sig)
      if (!std::isfinite(x)) return;
  }
}

}  // namespace tervalin::search_states
