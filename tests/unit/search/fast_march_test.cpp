// The fast image-point march against the march itself: the same point in
// every bit, the same final trial counter and the same status, over random
// states of every region of the surface and over the states that element
// paths meet inside it.
//
// The short cases run in every test run. The long one (at least a million
// random states, on several threads) is disabled and runs on demand:
//   search_fast_march_test --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_*'
// with TERVALIN_SEARCH_STATES to change the number of states.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bounding/image_point.h"
#include "bounding/image_point_fast.h"
#include "unit/search/search_states.h"

namespace tervalin {
namespace {

namespace ss = search_states;

// Trial limit of the short comparisons: low enough that a march stopped by
// it costs little in a debug build, so that the limit's outcome is compared
// too.
constexpr std::int64_t kShortLimit = 200'000;
// Trial limit of the long comparison: a march that reaches the library's own
// limit costs seconds, and the limit is an argument of both searches alike.
constexpr std::int64_t kLongLimit = 1'000'000;
// Random states per region in the short comparison (each path has its own
// number of short steps): the march itself costs thousands of trials per
// state.
constexpr int kShortStatesPerRegion = 40;
constexpr int kShortHighStressStates = 6;
// High stress next to the surface; each state costs the march some ten
// thousand trials.
constexpr int kShortHighStressNearSurfaceStates = 20;

bool same_bits(const Vec6& x, const Vec6& y) { return std::memcmp(&x, &y, sizeof(Vec6)) == 0; }

std::string describe(const ImagePointProblem& pr) {
  std::ostringstream os;
  os.precision(17);
  os << "sigma";
  for (double x : pr.sigma) os << ' ' << x;
  os << " | SigC";
  for (double x : pr.SigC) os << ' ' << x;
  os << " | ad";
  for (double x : pr.ad) os << ' ' << x;
  os << " | a " << pr.a << " N " << pr.N << " n_y " << pr.n_y << " r_y " << pr.r_y << " pm "
     << pr.pm << " F_0 " << pr.F_0;
  return os.str();
}

// What a batch of comparisons found.
struct Tally {
  std::int64_t marches = 0;
  std::int64_t mismatches = 0;
  std::int64_t plain_runs = 0;        // fast march ran the march itself
  std::int64_t march_trials = 0;      // trials of the march
  std::int64_t fast_evaluations = 0;  // evaluations of the fast march
  std::int64_t found = 0;
  // The most work of one fast march, and the marches whose work passed the
  // library's work cap (the library would end them without an image point).
  std::int64_t max_work = 0, over_cap = 0;
  // Of those, the marches that end on a point: where the cap changes a
  // result.
  std::int64_t over_cap_found = 0;
  // The marches the fast march did not hand to the march itself.
  std::int64_t fast_marches = 0, fast_march_trials = 0, fast_march_evaluations = 0;
  std::string first_mismatch;

  void add(const Tally& o) {
    marches += o.marches;
    mismatches += o.mismatches;
    plain_runs += o.plain_runs;
    march_trials += o.march_trials;
    fast_evaluations += o.fast_evaluations;
    found += o.found;
    max_work = std::max(max_work, o.max_work);
    over_cap += o.over_cap;
    over_cap_found += o.over_cap_found;
    fast_marches += o.fast_marches;
    fast_march_trials += o.fast_march_trials;
    fast_march_evaluations += o.fast_march_evaluations;
    if (first_mismatch.empty()) first_mismatch = o.first_mismatch;
  }
};

const char* status_name(MarchStatus s) {
  switch (s) {
    case MarchStatus::Found:
      return "Found";
    case MarchStatus::NoDirection:
      return "NoDirection";
    case MarchStatus::LimitReached:
      return "LimitReached";
    case MarchStatus::NeverEnds:
      return "NeverEnds";
    case MarchStatus::WorkCapReached:
      return "WorkCapReached";
  }
  return "?";
}

// Both marches of a problem, plain and fast.
void compare(const ImagePointProblem& pr, std::int64_t limit, Tally& t) {
  for (int which = 1; which <= 2; ++which) {
    const MarchResult plain = which == 1 ? ImagePoint1(pr, limit) : ImagePoint2(pr, limit);
    FastMarchCost cost;
    const MarchResult fast =
        which == 1 ? ImagePoint1Fast(pr, limit, &cost) : ImagePoint2Fast(pr, limit, &cost);
    ++t.marches;
    t.max_work = std::max(t.max_work, cost.work);
    if (cost.work > kMarchWorkCap * kWorkUnit) {
      ++t.over_cap;
      if (plain.status == MarchStatus::Found) ++t.over_cap_found;
    }
    t.march_trials += plain.trials;
    t.fast_evaluations += cost.evaluations;
    if (cost.plain) {
      ++t.plain_runs;
    } else {
      ++t.fast_marches;
      t.fast_march_trials += plain.trials;
      t.fast_march_evaluations += cost.evaluations;
    }
    if (plain.status == MarchStatus::Found) ++t.found;
    const bool same = plain.status == fast.status && plain.trials == fast.trials &&
                      same_bits(plain.point, fast.point);
    if (!same) {
      ++t.mismatches;
      if (t.first_mismatch.empty()) {
        std::ostringstream os;
        os.precision(17);
        os << "ImagePoint" << which << ": march " << status_name(plain.status) << " after "
           << plain.trials << " trials at xx " << plain.point[0] << ", fast "
           << status_name(fast.status) << " after " << fast.trials << " trials at xx "
           << fast.point[0] << "; " << describe(pr);
        t.first_mismatch = os.str();
      }
    }
  }
}

using RegionTallies = std::array<Tally, static_cast<std::size_t>(ss::Region::Count)>;

Tally compare_random(std::uint64_t seed, std::uint64_t first, std::uint64_t count,
                     std::int64_t limit, RegionTallies* by_region = nullptr) {
  Tally t;
  for (std::uint64_t n = first; n < first + count; ++n) {
    // Each state has its own stream, so a failing state can be replayed.
    std::mt19937_64 rng(seed ^ (0x9E3779B97F4A7C15ull * (n + 1)));
    const ImagePointProblem pr = ss::random_problem(rng, ss::region_of(n));
    Tally one;
    compare(pr, limit, one);
    if (by_region != nullptr) (*by_region)[static_cast<std::size_t>(ss::region_of(n))].add(one);
    t.add(one);
  }
  return t;
}

struct RegionCase {
  ss::Region region;
};

std::ostream& operator<<(std::ostream& os, const RegionCase& c) {
  return os << ss::kRegionNames[static_cast<std::size_t>(c.region)];
}

class FastMarchRandomStates : public ::testing::TestWithParam<RegionCase> {};

TEST_P(FastMarchRandomStates, EqualsTheMarchInEveryBit) {
  const auto r = static_cast<std::uint64_t>(GetParam().region);
  Tally t;
  const ss::Region region = GetParam().region;
  const int states = region == ss::Region::HighStress ? kShortHighStressStates
                     : region == ss::Region::HighStressNearSurface
                         ? kShortHighStressNearSurfaceStates
                         : kShortStatesPerRegion;
  for (int n = 0; n < states; ++n) {
    // States of this region only: indices that the region cycle maps to it.
    const std::uint64_t index =
        static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(ss::Region::Count) + r;
    t.add(compare_random(20261222, index, 1, kShortLimit));
  }
  EXPECT_EQ(t.mismatches, 0) << t.first_mismatch;
  EXPECT_GT(t.found, 0) << "no march of the region ended on the surface";
  RecordProperty("march_trials", std::to_string(t.march_trials));
  RecordProperty("fast_evaluations", std::to_string(t.fast_evaluations));
}

INSTANTIATE_TEST_SUITE_P(
    Regions, FastMarchRandomStates,
    ::testing::Values(RegionCase{ss::Region::Inside}, RegionCase{ss::Region::NearSurface},
                      RegionCase{ss::Region::NearCentre}, RegionCase{ss::Region::NearApex},
                      RegionCase{ss::Region::OverConsolidated}, RegionCase{ss::Region::HighStress},
                      RegionCase{ss::Region::HighStressNearSurface}),
    [](const auto& info) {
      return std::string(ss::kRegionNames[static_cast<std::size_t>(info.param.region)]);
    });

// States of the long comparison (seed 77) where the proof that lets the
// fast march skip trials has the least margin: with either proof made
// unsound (one of its two end points proven negative taken as enough) the
// fast march returns another point here. Mostly high stress; a few near
// the apex and inside.
TEST(FastMarchTightestProof, EqualsTheMarchInEveryBit) {
  const std::uint64_t indices[] = {490,  717,   1160,  1741,  3078,  3666,
                                   6249, 11527, 13277, 14850, 16637, 19061};
  Tally t;
  for (std::uint64_t n : indices) t.add(compare_random(77, n, 1, kLongLimit));
  EXPECT_EQ(t.mismatches, 0) << t.first_mismatch;
  EXPECT_EQ(t.marches, 2 * static_cast<std::int64_t>(std::size(indices)));
}

struct PathCase {
  ss::ElementPath path;
};

std::ostream& operator<<(std::ostream& os, const PathCase& c) { return os << c.path.name; }

class FastMarchElementPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(FastMarchElementPaths, EqualsTheMarchOnEveryInsideStep) {
  Tally t;
  ss::walk_element_path(
      GetParam().path,
      [&](const ImagePointProblem& pr, const ss::StepInputs&) { compare(pr, kShortLimit, t); },
      GetParam().path.short_steps);
  EXPECT_EQ(t.mismatches, 0) << t.first_mismatch;
  EXPECT_GT(t.found, 0) << "the path met no inside step with an image point";
}

std::vector<PathCase> path_cases() {
  std::vector<PathCase> out;
  for (const ss::ElementPath& p : ss::element_paths()) out.push_back({p});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Paths, FastMarchElementPaths, ::testing::ValuesIn(path_cases()),
                         [](const auto& info) { return std::string(info.param.path.name); });

// Cases built to meet each way out of the fast march: a start value that is
// not negative, an exponent below 1, a limit hit with and without a crossing
// in reach, a restart point on the centre's xx component.
struct EdgeCase {
  std::string name;
  Vec6 sigma;
  Vec6 SigC;
  double k;  // anisotropy (-k/3, 2k/3, -k/3)
  double N, n_y, r_y, pm;
  std::int64_t limit;
};

std::ostream& operator<<(std::ostream& os, const EdgeCase& c) { return os << c.name; }

class FastMarchEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(FastMarchEdges, EqualsTheMarch) {
  const EdgeCase& c = GetParam();
  const Vec6 ad{-c.k / 3, 2 * c.k / 3, -c.k / 3, 0, 0, 0};
  const ImagePointProblem pr =
      make_image_point_problem(c.sigma, c.SigC, ad, ss::norm_of(ad), c.N, c.n_y, c.r_y, c.pm);
  Tally t;
  compare(pr, c.limit, t);
  EXPECT_EQ(t.mismatches, 0) << t.first_mismatch;
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, FastMarchEdges,
    ::testing::Values(
        EdgeCase{"plain_inside",
                 {60, 90, 60, 5, 0, 0},
                 {40, 40, 40, 0, 0, 0},
                 0,
                 1.0,
                 2,
                 2,
                 100,
                 kMarchTrialLimit},
        EdgeCase{"outside_start_value",
                 {60, 190, 60, 0, 0, 0},
                 {40, 40, 40, 0, 0, 0},
                 0,
                 1.0,
                 2,
                 2,
                 100,
                 100'000},
        EdgeCase{"exponent_below_one",
                 {60, 90, 60, 0, 0, 0},
                 {40, 40, 40, 0, 0, 0},
                 0,
                 1.0,
                 0.7,
                 2,
                 100,
                 kMarchTrialLimit},
        EdgeCase{"spacing_ratio_below_one",
                 {60, 90, 60, 0, 0, 0},
                 {40, 40, 40, 0, 0, 0},
                 0,
                 1.0,
                 2,
                 0.5,
                 100,
                 100'000},
        EdgeCase{"limit_before_the_crossing",
                 {60, 90, 60, 0, 0, 0},
                 {40, 40, 40, 0, 0, 0},
                 0,
                 1.0,
                 2,
                 2,
                 100,
                 50},
        EdgeCase{"limit_one", {60, 90, 60, 0, 0, 0}, {40, 40, 40, 0, 0, 0}, 0, 1.0, 2, 2, 100, 1},
        EdgeCase{"limit_zero", {60, 90, 60, 0, 0, 0}, {40, 40, 40, 0, 0, 0}, 0, 1.0, 2, 2, 100, 0},
        EdgeCase{"limit_among_refinements",
                 {60, 90, 60, 0, 0, 0},
                 {40, 40, 40, 0, 0, 0},
                 0,
                 1.0,
                 2,
                 2,
                 100,
                 700},
        EdgeCase{"stress_on_the_centre_xx",
                 {40, 90, 60, 0, 0, 0},
                 {40, 40, 40, 0, 0, 0},
                 0,
                 1.0,
                 2,
                 2,
                 100,
                 kMarchTrialLimit},
        EdgeCase{"stress_at_the_centre",
                 {40, 40, 40, 0, 0, 0},
                 {40, 40, 40, 0, 0, 0},
                 0,
                 1.0,
                 2,
                 2,
                 100,
                 kMarchTrialLimit},
        EdgeCase{"anisotropic_with_shear",
                 {70, 120, 65, 12, -4, 6},
                 {45, 60, 45, 3, 0, 0},
                 0.25,
                 1.2,
                 1.6,
                 2.5,
                 150,
                 kMarchTrialLimit},
        EdgeCase{"negative_mean_stress_on_the_line",
                 {5, 30, 2, 0, 0, 0},
                 {20, 20, 20, 0, 0, 0},
                 0,
                 1.0,
                 1.2,
                 2,
                 60,
                 kMarchTrialLimit}),
    [](const auto& info) { return info.param.name; });

// Hostile problems: a random problem with one input far outside the model's
// range, kind by kind. Where the march ends within the limit the fast march
// ends on the same point at the same trial; where it does not, with the
// same status at the same trial.
Tally compare_hostile(std::uint64_t seed, std::uint64_t first, std::uint64_t count,
                      std::int64_t limit, ss::Hostility kind) {
  Tally t;
  for (std::uint64_t n = first; n < first + count; ++n) {
    std::mt19937_64 rng(seed ^ (0x9E3779B97F4A7C15ull * (n + 1)));
    compare(ss::hostile_problem(rng, n, kind), limit, t);
  }
  return t;
}

constexpr int kShortHostileStates = 12;

class FastMarchHostileStates : public ::testing::TestWithParam<ss::Hostility> {};

TEST_P(FastMarchHostileStates, EqualsTheMarchInEveryBit) {
  const Tally t = compare_hostile(20270104, 0, kShortHostileStates, kShortLimit, GetParam());
  EXPECT_EQ(t.mismatches, 0) << t.first_mismatch;
}

INSTANTIATE_TEST_SUITE_P(Kinds, FastMarchHostileStates,
                         ::testing::Values(ss::Hostility::Exponent, ss::Hostility::Spacing,
                                           ss::Hostility::SurfaceSize, ss::Hostility::Scale,
                                           ss::Hostility::Anisotropy, ss::Hostility::Tension,
                                           ss::Hostility::Ratio, ss::Hostility::Centre),
                         [](const auto& info) {
                           return std::string(
                               ss::kHostilityNames[static_cast<std::size_t>(info.param)]);
                         });

// The long comparison of hostile problems, on demand
// (TERVALIN_SEARCH_HOSTILE_STATES per kind, default 12 500: 100 000 states).
TEST(FastMarchLong, DISABLED_HostileStates) {
  std::uint64_t states = 12'500;
  if (const char* env = std::getenv("TERVALIN_SEARCH_HOSTILE_STATES"))
    states = std::strtoull(env, nullptr, 10);
  const auto kinds = static_cast<std::size_t>(ss::Hostility::Count);
  std::vector<Tally> part(kinds);
  std::vector<std::thread> pool;
  for (std::size_t k = 0; k < kinds; ++k)
    pool.emplace_back([&, k] {
      part[k] = compare_hostile(91, 0, states, kLongLimit, static_cast<ss::Hostility>(k));
    });
  for (std::thread& th : pool) th.join();
  Tally all;
  for (std::size_t k = 0; k < kinds; ++k) {
    const Tally& t = part[k];
    std::printf(
        "  %-14s %8lld marches, %lld mismatches, %lld found by the march, %lld over the work "
        "cap (%lld of them found by the march), most work %.1f\n",
        std::string(ss::kHostilityNames[k]).c_str(), static_cast<long long>(t.marches),
        static_cast<long long>(t.mismatches), static_cast<long long>(t.found),
        static_cast<long long>(t.over_cap), static_cast<long long>(t.over_cap_found),
        static_cast<double>(t.max_work) / kWorkUnit);
    all.add(t);
  }
  std::printf(
      "hostile states %llu per kind: %lld marches, %lld mismatches, %lld over the cap (%lld of "
      "them found by the march)\n",
      static_cast<unsigned long long>(states), static_cast<long long>(all.marches),
      static_cast<long long>(all.mismatches), static_cast<long long>(all.over_cap),
      static_cast<long long>(all.over_cap_found));
  EXPECT_EQ(all.mismatches, 0) << all.first_mismatch;
}

// The long comparison, on demand.
TEST(FastMarchLong, DISABLED_AMillionRandomStatesAndTheElementPaths) {
  std::uint64_t states = 1'000'000;
  if (const char* env = std::getenv("TERVALIN_SEARCH_STATES"))
    states = std::strtoull(env, nullptr, 10);
  const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<Tally> part(threads);
  std::vector<RegionTallies> regions(threads);
  std::vector<std::thread> pool;
  const std::uint64_t chunk = (states + threads - 1) / threads;
  for (unsigned w = 0; w < threads; ++w) {
    pool.emplace_back([&, w] {
      const std::uint64_t first = w * chunk;
      const std::uint64_t last = std::min(states, first + chunk);
      if (first < last) part[w] = compare_random(77, first, last - first, kLongLimit, &regions[w]);
    });
  }
  for (std::thread& th : pool) th.join();
  Tally t;
  for (const Tally& p : part) t.add(p);
  for (std::size_t r = 0; r < static_cast<std::size_t>(ss::Region::Count); ++r) {
    Tally rt;
    for (const RegionTallies& p : regions) rt.add(p[r]);
    const double fm = static_cast<double>(std::max<std::int64_t>(1, rt.fast_marches));
    std::printf(
        "  %-18s %8lld marches, %lld mismatches, %5.1f%% run as the march; the others: "
        "%9.1f trials, %7.1f fast evaluations per march; most work %.1f, %lld over the "
        "cap\n",
        std::string(ss::kRegionNames[r]).c_str(), static_cast<long long>(rt.marches),
        static_cast<long long>(rt.mismatches),
        100.0 * static_cast<double>(rt.plain_runs) / std::max<std::int64_t>(1, rt.marches),
        static_cast<double>(rt.fast_march_trials) / fm,
        static_cast<double>(rt.fast_march_evaluations) / fm,
        static_cast<double>(rt.max_work) / kWorkUnit, static_cast<long long>(rt.over_cap));
  }
  Tally paths;
  for (const ss::ElementPath& p : ss::element_paths())
    ss::walk_element_path(p, [&](const ImagePointProblem& pr, const ss::StepInputs&) {
      compare(pr, kLongLimit, paths);
    });
  std::printf(
      "random states %llu: %lld marches, %lld mismatches, %lld run as the march, "
      "%.1f trials and %.1f fast evaluations per march; most work of one march %.1f "
      "evaluations, %lld marches over the work cap\n",
      static_cast<unsigned long long>(states), static_cast<long long>(t.marches),
      static_cast<long long>(t.mismatches), static_cast<long long>(t.plain_runs),
      static_cast<double>(t.march_trials) / t.marches,
      static_cast<double>(t.fast_evaluations) / t.marches,
      static_cast<double>(t.max_work) / kWorkUnit, static_cast<long long>(t.over_cap));
  std::printf(
      "element paths: %lld marches, %lld mismatches, %lld run as the march, %.1f "
      "trials and %.1f fast evaluations per march; most work of one march %.1f "
      "evaluations, %lld marches over the work cap\n",
      static_cast<long long>(paths.marches), static_cast<long long>(paths.mismatches),
      static_cast<long long>(paths.plain_runs),
      static_cast<double>(paths.march_trials) / std::max<std::int64_t>(1, paths.marches),
      static_cast<double>(paths.fast_evaluations) / std::max<std::int64_t>(1, paths.marches),
      static_cast<double>(paths.max_work) / kWorkUnit, static_cast<long long>(paths.over_cap));
  EXPECT_EQ(t.mismatches, 0) << t.first_mismatch;
  EXPECT_EQ(paths.mismatches, 0) << paths.first_mismatch;
}

}  // namespace
}  // namespace tervalin

namespace tervalin {
namespace {

// Where the fast search has to run the march itself (here: from a start
// value that is not negative, trial by trial up to its first trial inside),
// the march's own limit applies to the march as a whole, and the result is
// that of the march with that limit; where the fast search's proof holds,
// the lower limit changes nothing.
TEST(FastMarchPlainLimit, BoundsOnlyTheMarchItRunsItself) {
  constexpr std::int64_t kPlain = 50;
  const Vec6 ad{-0.1 / 3, 0.2 / 3, -0.1 / 3, 0, 0, 0};
  const double a = ss::norm_of(ad);
  const Vec6 sigma{60, 90, 60, 0, 0, 0}, SigC{40, 40, 40, 0, 0, 0};

  const ImagePointProblem outside =
      make_image_point_problem({60, 130, 60, 0, 0, 0}, SigC, ad, a, 1.0, 2, 2, 100);
  ASSERT_GE(outside.F_0, 0.0);
  FastMarchCost cost;
  const MarchResult bounded = ImagePoint2Fast(outside, kMarchTrialLimit, &cost, kPlain);
  const MarchResult march = ImagePoint2(outside, kPlain);
  EXPECT_LE(cost.evaluations, kPlain);
  EXPECT_EQ(bounded.status, march.status);
  EXPECT_EQ(bounded.trials, march.trials);
  EXPECT_TRUE(same_bits(bounded.point, march.point));
  // The full march of this problem needs more trials than the bound allows.
  EXPECT_GT(ImagePoint2(outside).trials, kPlain);

  const ImagePointProblem provable = make_image_point_problem(sigma, SigC, ad, a, 1.0, 2, 2, 100);
  FastMarchCost fast_cost;
  const MarchResult fast = ImagePoint1Fast(provable, kMarchTrialLimit, &fast_cost, kPlain);
  const MarchResult full = ImagePoint1(provable);
  ASSERT_FALSE(fast_cost.plain);
  EXPECT_GT(full.trials, kPlain);
  EXPECT_EQ(fast.status, full.status);
  EXPECT_EQ(fast.trials, full.trials);
  EXPECT_TRUE(same_bits(fast.point, full.point));
}

}  // namespace
}  // namespace tervalin
