// A task-2 call a host made with a realistic parameter set: eight steps of
// one stress point (task 1 at Sig0, then task 3 and task 2 per increment,
// the results fed back as a host does), StepSize -0.1. Its eighth call has
// 1,936 sub-steps, 1,922 of them inside the surface with a negative pm and a
// mean stress of 10^4 to 10^5: every one of them used to walk its
// image-point march trial by trial to the march's limit of a million
// trials, some 70 s for the call. The march's course is unchanged (the same
// trial counters, the same outcome of every sub-step); what cannot change it
// is now skipped by proof, and a march from outside the surface hands over
// to the fast search at its first trial inside.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "bounding/image_point.h"
#include "bounding/image_point_fast.h"
#include "diagnostics/trace.h"
#include "integration/substep.h"
#include "material/parameters.h"
#include "robustness/long_call_reproducer.h"
#include "robustness/robustness_support.h"
#include "robustness/slow_search_reproducer.h"
#include "unit/search/search_states.h"

namespace tervalin::robustness {
namespace {

// The most trials a march may evaluate one by one in these calls.
constexpr std::int64_t kMaxWalk = 10'000;

using reproducer_70s::kIncrements;
using reproducer_70s::kProps;
using reproducer_70s::kSig0;

// Runs the reproducer through the library up to the inputs of call `n`
// (1-based), and returns them.
Session reproducer_before_call(int n) {
  Session s(kProps, kSig0);
  s.c.iPos1 = 1;
  s.c.iPos2 = 1;
  s.call(1);
  for (int k = 0; k < n; ++k) {
    s.call(3);
    s.c.dStrain = {};
    for (std::size_t i = 0; i < 6; ++i) s.c.dStrain[i] = kIncrements[k][i];
    if (k + 1 == n) break;
    s.call(2);
    s.accept();
  }
  return s;
}

// The results of a task-2 call through the core, with its counts.
struct CoreStep {
  std::array<double, 6> SigEnd{};
  std::array<double, 17> StVarEnd{};
  IntegrationStats stats;
};

CoreStep core_step(const host::HostCall& in) {
  const Parameters prm = unpack_parameters(in.Props.data());
  CoreStep out;
  double PwEnd = 0;
  std::int32_t iPlastic = 0;
  SilentTrace silent;
  IntegrateStep(prm,
                StepInput{in.iUndrained, in.Sig0.data(), in.Pw0, in.StVar0.data(),
                          in.dStrain.data(), in.Dmat.data(), in.Kw, 17},
                StepOutput{out.SigEnd.data(), &PwEnd, out.StVarEnd.data(), &iPlastic}, silent,
                &out.stats);
  return out;
}

bool same_results(const CoreStep& core, const host::HostCall& lib) {
  return std::memcmp(core.SigEnd.data(), lib.SigEnd.data(), sizeof core.SigEnd) == 0 &&
         std::memcmp(core.StVarEnd.data(), lib.StVarEnd.data(), sizeof core.StVarEnd) == 0;
}

TEST(LongCall, TheEighthCallKeepsEveryMarchAndWalksFewTrials) {
  Session s = reproducer_before_call(8);
  const CoreStep core = core_step(s.c);
  s.call(2);
  EXPECT_TRUE(same_results(core, s.c));

  // Every inside sub-step still ends without an image point (its ImagePoint1
  // at the trial limit, or proven endless), as with the march walked trial
  // by trial: the same counters as then.
  const Parameters prm = unpack_parameters(s.c.Props.data());
  EXPECT_EQ(number_of_substeps(prm.StepSize, s.c.dStrain.data()), 1936);
  const IntegrationStats& stats = core.stats;
  EXPECT_EQ(stats.substeps_inside, 1922);
  EXPECT_EQ(stats.substeps_without_image_point, 1922);
  EXPECT_EQ(stats.march_trials, 1229701146);
  EXPECT_EQ(stats.longest_march, kPlainMarchTrialLimit);
  EXPECT_LE(stats.longest_walk, kMaxWalk);
}

// Every call of the sequence: no march walks more than kMaxWalk trials.
TEST(LongCall, NoCallOfTheSequenceWalksLongMarches) {
  Session s(kProps, kSig0);
  s.call(1);
  for (std::size_t k = 0; k < kIncrements.size(); ++k) {
    s.call(3);
    for (std::size_t i = 0; i < 6; ++i) s.c.dStrain[i] = kIncrements[k][i];
    const CoreStep core = core_step(s.c);
    EXPECT_LE(core.stats.longest_walk, kMaxWalk) << "call " << k + 1;
    s.call(2);
    EXPECT_TRUE(same_results(core, s.c)) << "call " << k + 1;
    s.accept();
  }
}

// The one sub-step of a random host-like session that took 33.8 s: its
// ImagePoint2 runs some 14,000 trials to the projection centre, which sits
// on the tip of the surface (p_c = pm); beyond it the band is narrower than
// a unit in the last place of the trials' mean stress, the logarithmic term
// takes a few values only, and the march refines without end. The fast
// search used to settle those trials one by one (9.8 million evaluations)
// up to the march's limit. Its outcome is unchanged: no image point, an
// elastic sub-step, the same results bit for bit through the library as
// through the core, now with a few hundred evaluations.
TEST(LongCall, TheSlowSubStepKeepsItsOutcomeWithinTheWorkCap) {
  namespace R = reproducer_34s;
  std::array<double, 21> props;
  std::copy(R::kProps.begin(), R::kProps.end(), props.begin());
  Session s(props, {R::kSig0[0], R::kSig0[1], R::kSig0[2], R::kSig0[3], R::kSig0[4], R::kSig0[5]});
  s.c.iUndrained = R::kUndrained;
  s.c.Pw0 = R::kPw0;
  for (std::size_t k = 0; k < 17; ++k) s.c.StVar0[k] = R::kStVar0[k];
  s.call(3);
  for (std::size_t k = 0; k < 6; ++k) s.c.dStrain[k] = R::kdStrain[k];
  const CoreStep core = core_step(s.c);
  s.call(2);
  EXPECT_TRUE(same_results(core, s.c));
  EXPECT_EQ(core.stats.substeps_inside, 1);
  EXPECT_EQ(core.stats.substeps_without_image_point, 1);
  // ImagePoint2 reached the march's trial limit: the march's own outcome.
  EXPECT_EQ(core.stats.longest_march, kMarchTrialLimit);
  EXPECT_LE(core.stats.longest_walk, kMarchWorkCap);
}

// Its ImagePoint2 against the march walked trial by trial, both stopped at
// the lower limit of a million trials so that the march costs little.
TEST(LongCall, TheSlowSubStepsMarchEqualsTheMarch) {
  namespace R = reproducer_34s;
  const Parameters prm = unpack_parameters(R::kProps.data());
  StateVector st;
  for (std::size_t k = 0; k < 17; ++k) st[k] = R::kStVar0[k];
  ImagePointProblem pr;
  ASSERT_TRUE(search_states::inside_problem(prm, R::kSig0.data(), st, pr));
  for (int which = 1; which <= 2; ++which) {
    FastMarchCost cost;
    const MarchResult fast =
        which == 1 ? ImagePoint1Fast(pr, kPlainMarchTrialLimit, &cost, -1, kMarchWorkCap)
                   : ImagePoint2Fast(pr, kPlainMarchTrialLimit, &cost, -1, kMarchWorkCap);
    const MarchResult march = which == 1 ? ImagePoint1(pr, kPlainMarchTrialLimit)
                                         : ImagePoint2(pr, kPlainMarchTrialLimit);
    EXPECT_EQ(fast.status, march.status) << "ImagePoint" << which;
    EXPECT_EQ(fast.trials, march.trials) << "ImagePoint" << which;
    EXPECT_EQ(std::memcmp(fast.point.data(), march.point.data(), sizeof(Vec6)), 0);
    EXPECT_LE(cost.work, kMarchWorkCap * kWorkUnit) << "ImagePoint" << which;
  }
}

// Single marches of the sequence, against the march walked trial by trial
// with the same limit.
struct LongMarchCase {
  const char* name;
  Vec6 sigma, SigC, ad;
  double a, N, pm;
  int which;  // ImagePoint1 or ImagePoint2
  MarchStatus status;
};

void PrintTo(const LongMarchCase& c, std::ostream* os) { *os << c.name; }

class LongMarch : public ::testing::TestWithParam<LongMarchCase> {};

TEST_P(LongMarch, EqualsTheMarchWithFewTrialsWalked) {
  const LongMarchCase& c = GetParam();
  const Parameters prm = unpack_parameters(kProps.data());
  const ImagePointProblem pr =
      make_image_point_problem(c.sigma, c.SigC, c.ad, c.a, c.N, prm.n_y, prm.r_y, c.pm);
  const MarchResult fast =
      c.which == 1 ? ImagePoint1Fast(pr, kMarchTrialLimit, nullptr, kPlainMarchTrialLimit)
                   : ImagePoint2Fast(pr, kMarchTrialLimit, nullptr, kPlainMarchTrialLimit);
  const MarchResult march = c.which == 1 ? ImagePoint1(pr, kPlainMarchTrialLimit)
                                         : ImagePoint2(pr, kPlainMarchTrialLimit);
  EXPECT_EQ(march.status, c.status);
  EXPECT_EQ(fast.status, march.status);
  EXPECT_EQ(fast.trials, march.trials);
  EXPECT_EQ(std::memcmp(fast.point.data(), march.point.data(), sizeof(Vec6)), 0);
  EXPECT_LE(fast.walked, kMaxWalk);
  EXPECT_EQ(march.walked, march.trials);
}

INSTANTIATE_TEST_SUITE_P(
    Robustness, LongMarch,
    ::testing::Values(
        // Sub-step 746 of the eighth call: pm = -1288 from the state, a mean
        // stress of 67,000 falling along the movement. Every trial down to a
        // mean stress of zero is not a number (ln(pm/p)), which the march
        // walks without refining: it reaches its limit there.
        LongMarchCase{"negative_pm_falling_mean_stress",
                      {41568.546974000965, 148875.97970187102, 10815.832929110004,
                       38580.994121606476, 70532.135311977516, 12674.291541598062},
                      {60820.46420553283, 41760.875818542008, 60820.46420553283, 0, 0, 0},
                      {0.11664245983605426, -0.23328491967210863, 0.11664245983605426, 0, 0, 0},
                      0.34992737950816288,
                      0.68694936873789469,
                      -1287.8237322631592,
                      1,
                      MarchStatus::LimitReached},
        // Sub-step 21 of the first call: a tensile mean stress (-3.4), so
        // the start value is not a number; the march leaves the tension
        // region without refining, enters the surface and finds the far
        // crossing after 25,161 trials.
        LongMarchCase{
            "tensile_start_found_far_away",
            {-3.2311314432035543, -3.3924654515162311, -3.6265766683605873, -0.12710964622451526,
             0.061439057325038626, -0.65755309820870322},
            {-33.940309223404242, -50.49387517386679, -33.940309223404242, -0.0, -0.0, -0.0},
            {-0.13984064847202271, 0.27968129694404542, -0.13984064847202271, 0, 0, 0},
            0.41952194541606813,
            0.659324844420073,
            971.24170107489476,
            1,
            MarchStatus::Found},
        // Task 2 at a state never initialised (all zeros): a = 2.12 above
        // N = 0.70 makes B not a number, and with it every trial with a mean
        // stress above zero, which rises along ImagePoint1's movement: the
        // march walked to its limit.
        LongMarchCase{"never_initialised_B_not_a_number",
                      {60, 100, 60, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0},
                      {-1, -1, -1, 0, 0, 0},
                      2.1213203435596424,
                      0.69606253965266496,
                      0.0,
                      1,
                      MarchStatus::LimitReached},
        // After strain increments of 10^10 on the soft clay: an anisotropy
        // norm of 6*10^7 far above N, so N^2 - a^2 < 0 and A < 0 at every
        // trial off the anisotropy axis, where A^(n_y/2) is not a number.
        LongMarchCase{"anisotropy_norm_above_N",
                      {-25407738313208.297, -7006307214859.4736, -25407738313208.297, 0, 0, 0},
                      {5.532092160524008e+21, -1.1064185130087843e+22, 5.532092160524008e+21, -0.0,
                       -0.0, -0.0},
                      {-20513547.947747026, 41027095.895494051, -20513547.947747026, 0, 0, 0},
                      61540643.843241073,
                      1.0999999878528732,
                      3214476048627.873,
                      1,
                      MarchStatus::LimitReached}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervalin::robustness
