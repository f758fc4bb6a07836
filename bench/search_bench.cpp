// The image-point search (both marches of a sub-step) as the march itself
// and as the fast march, on the representative states, on random sets, on
// the inside steps of the element paths and on one state scaled up in
// stress: what the fast march saves, and that its cost does not grow with
// the stress.
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

#include "bench_support.h"
#include "bounding/image_point.h"
#include "bounding/image_point_fast.h"
#include "unit/search/search_states.h"

namespace tervalin::bench {
namespace {

namespace ss = tervalin::search_states;

// ---------------------------------------------------------------------------
// The image-point search: both marches of one sub-step, as the branch runs
// them.

template <bool kFast>
void search(benchmark::State& state, const std::vector<ImagePointProblem>& set) {
  std::size_t k = 0;
  std::int64_t evaluations = 0, searches = 0;
  for (auto _ : state) {
    const ImagePointProblem& pr = set[k];
    k = k + 1 == set.size() ? 0 : k + 1;
    MarchResult X1, X2;
    if constexpr (kFast) {
      FastMarchCost c1, c2;
      X1 = ImagePoint1Fast(pr, kMarchTrialLimit, &c1);
      X2 = ImagePoint2Fast(pr, kMarchTrialLimit, &c2);
      evaluations += c1.evaluations + c2.evaluations;
    } else {
      X1 = ImagePoint1(pr);
      X2 = ImagePoint2(pr);
      evaluations += X1.trials + X2.trials;
    }
    ++searches;
    benchmark::DoNotOptimize(X1);
    benchmark::DoNotOptimize(X2);
  }
  state.counters["evaluations"] =
      benchmark::Counter(static_cast<double>(evaluations) / std::max<std::int64_t>(1, searches));
}

ImagePointProblem scaled(const ImagePointProblem& pr, double s) {
  Vec6 sigma = pr.sigma, SigC = pr.SigC;
  for (double& x : sigma) x *= s;
  for (double& x : SigC) x *= s;
  return make_image_point_problem(sigma, SigC, pr.ad, pr.a, pr.N, pr.n_y, pr.r_y, pr.pm * s);
}

std::vector<ImagePointProblem> random_set(ss::Region region, int count, std::uint64_t seed) {
  std::vector<ImagePointProblem> set;
  std::mt19937_64 rng(seed);
  while (static_cast<int>(set.size()) < count) {
    const ImagePointProblem pr = ss::random_problem(rng, region);
    // Problems the branch meets with a stress inside the surface and an
    // exponent n_y of at least 1; the others run the march itself in both
    // searches.
    if (pr.F_0 < 0.0 && pr.n_y >= 1.0) set.push_back(pr);
  }
  return set;
}

// The names of the search sets, in the order of the summary.
std::vector<std::string>& set_names() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void register_search_benchmarks(const Context& ctx) {
  // Search sets: the inside states of the representative points, random
  // states inside the surface, and one state scaled up in stress.
  static std::map<std::string, std::vector<ImagePointProblem>> sets;
  std::vector<std::string>& names = set_names();
  for (const HostPoint& h : ctx.points) {
    ImagePointProblem pr;
    if (!ss::inside_problem(h.prm, h.Sig0.data(), h.StVar0, pr)) continue;
    sets[h.name] = {pr};
    names.push_back(h.name);
  }
  sets["random_inside"] = random_set(ss::Region::Inside, 256, 1);
  sets["random_near_surface"] = random_set(ss::Region::NearSurface, 256, 2);
  sets["random_near_centre"] = random_set(ss::Region::NearCentre, 256, 3);
  sets["random_over_consolidated"] = random_set(ss::Region::OverConsolidated, 256, 4);
  sets["random_high_stress"] = random_set(ss::Region::HighStress, 64, 5);
  for (const char* s : {"random_inside", "random_near_surface", "random_near_centre",
                        "random_over_consolidated", "random_high_stress"})
    names.push_back(s);
  if (sets.count("inside_near_surface") != 0) {
    const ImagePointProblem base = sets["inside_near_surface"].front();
    for (double s : {1.0, 10.0, 100.0, 1000.0}) {
      const std::string name = "stress_x" + std::to_string(static_cast<int>(s));
      sets[name] = {scaled(base, s)};
      names.push_back(name);
    }
  }
  // The inside steps of the element paths of the search comparison, with
  // their image-point problems.
  static std::vector<HostPoint> path_steps;
  for (const ss::ElementPath& p : ss::element_paths())
    ss::walk_element_path(p, [&](const ImagePointProblem& pr, const ss::StepInputs& in) {
      HostPoint h;
      h.name = std::string(p.name);
      h.prm = *in.prm;
      h.iUndrained = in.iUndrained;
      h.Sig0 = in.Sig0;
      h.StVar0 = in.StVar0;
      h.dStrain = in.dStrain;
      h.Dmat = in.Dmat;
      h.Kw = in.Kw;
      path_steps.push_back(h);
      sets["element_paths"].push_back(pr);
    });
  std::printf("element paths: %zu inside steps\n", path_steps.size());
  register_path_steps(path_steps);
  names.push_back("element_paths");

  for (const std::string& name : names) {
    benchmark::RegisterBenchmark(("search/march/" + name).c_str(), search<false>, sets[name]);
    benchmark::RegisterBenchmark(("search/fast/" + name).c_str(), search<true>, sets[name]);
  }
}

void summarise_search(const SummaryReporter& rep, const Context& ctx) {
  const std::vector<HostPoint>& points = ctx.points;
  const std::vector<std::string>& search_sets = set_names();
  auto get = [&](const std::string& name) { return find_run(rep, name); };
  std::printf("\nImage-point search (both marches): the march over the fast march\n");
  std::printf("  %-28s %12s %12s %8s %10s %10s\n", "states", "march ns", "fast ns", "speed-up",
              "march ev.", "fast ev.");
  for (const std::string& set : search_sets) {
    const Measured* a = get("search/march/" + set);
    const Measured* b = get("search/fast/" + set);
    if (a == nullptr || b == nullptr) continue;
    std::printf("  %-28s %12.0f %12.0f %8.1f %10.1f %10.1f\n", set.c_str(), a->ns, b->ns,
                a->ns / b->ns, a->evaluations, b->evaluations);
  }

  std::printf(
      "\nInside-surface task 2 (silent), march in place of the fast march: the time\n"
      "with the march is the measured step less its fast search plus its march\n");
  for (const HostPoint& h : points) {
    const Measured* step = get("task2/silent/" + h.name);
    const Measured* a = get("search/march/" + h.name);
    const Measured* b = get("search/fast/" + h.name);
    if (step == nullptr || a == nullptr || b == nullptr) continue;
    const double with_march = step->ns - b->ns + a->ns;
    std::printf("  %-28s step %10.0f ns, with the march %12.0f ns: %8.1f times faster\n",
                h.name.c_str(), step->ns, with_march, with_march / step->ns);
  }

  {
    const Measured* step = get("paths/silent");
    const Measured* a = get("search/march/element_paths");
    const Measured* b = get("search/fast/element_paths");
    if (step != nullptr && a != nullptr && b != nullptr) {
      const double with_march = step->ns - b->ns + a->ns;
      std::printf("  %-28s step %10.0f ns, with the march %12.0f ns: %8.1f times faster\n",
                  "element paths (inside)", step->ns, with_march, with_march / step->ns);
    }
  }
}

}  // namespace tervalin::bench
