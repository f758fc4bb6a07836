// Regression tests of the faults the fuzzers found in the image-point
// search: marches that can never end and yet ran to their trial limit, which
// at 100,000,000 trials keeps a single task-2 call busy for seconds per
// sub-step in an optimised build (minutes under the sanitizers), so a host
// with such stress points hangs.
//
// Each case is the first sub-step of a stress point that a host can reach
// through USER_MOD (task 1, task 3, task 2), rebuilt with the library's own
// functions. The marches run with an explicit trial limit far above what a
// proof of non-termination needs and far below the library's limit: a
// march that can be shown never to end must say so (NeverEnds) rather than
// spend its limit.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "bounding/image_point.h"
#include "bounding/image_point_fast.h"
#include "kernels/invariants.h"
#include "material/initial_state.h"
#include "material/parameters.h"
#include "material/state_vector.h"

namespace tervalin {
namespace {

// Trials a march may take here before it counts as run to its limit.
constexpr std::int64_t kTrialLimit = 1'000'000;

constexpr double kKeep = 1e308;

struct MarchCase {
  const char* name;
  std::array<double, 6> Sig0;  // host sign, given to task 1
  double pm_override;          // replaces the stored pm when finite or NaN; kKeep keeps it
  std::size_t entry = 0;       // a state entry (0-based) to replace, with
  double entry_value = kKeep;  // this value; kKeep keeps it
};

void PrintTo(const MarchCase& c, std::ostream* os) { *os << c.name; }

// The search problem of the first sub-step from the state task 1 stores.
ImagePointProblem first_substep_problem(const MarchCase& c) {
  const std::array<double, 21> props = {0.02, 0.2, 0.2, 1.2, 0.9,  1.0, 2.0, 2.0, 2.0, 1.5, 10.0,
                                        0.5,  1.0, 1.0, 0.2, 0.01, 0.0, 1.2, 0.0, 0.0, 4.0};
  const Parameters prm = unpack_parameters(props.data());
  const InitialState is = compute_initial_state(prm, c.Sig0.data());
  StateVector st = is.StVar;
  if (c.pm_override != kKeep) st[idx(StVar::pm)] = c.pm_override;
  if (c.entry_value != kKeep) st[c.entry] = c.entry_value;
  Vec6 sig;
  for (std::size_t k = 0; k < 6; ++k) sig[k] = -c.Sig0[k];
  const Vec6 ad = anisotropy_vector(st);
  const double N = Get_LodeRatio(prm.N_c, prm.M_e / prm.M_c * prm.N_c, sig, ad);
  const Vec6 SigC{st[idx(StVar::sig_x)],  st[idx(StVar::sig_y)],  st[idx(StVar::sig_z)],
                  st[idx(StVar::sig_xy)], st[idx(StVar::sig_yz)], st[idx(StVar::sig_zx)]};
  return make_image_point_problem(sig, SigC, ad, norm_3_2(ad), N, prm.n_y, prm.r_y,
                                  st[idx(StVar::pm)]);
}

class MarchThatCannotEnd : public ::testing::TestWithParam<MarchCase> {};

void expect_recognised(const ImagePointProblem& problem, const MarchResult& X1,
                       const MarchResult& X2) {
  SCOPED_TRACE(::testing::Message()
               << "N " << problem.N << ", a " << problem.a << ", pm " << problem.pm << ", B "
               << problem.B << ", F_0 " << problem.F_0);
  EXPECT_NE(X1.status, MarchStatus::LimitReached) << "ImagePoint1 after " << X1.trials << " trials";
  EXPECT_NE(X2.status, MarchStatus::LimitReached) << "ImagePoint2 after " << X2.trials << " trials";
}

TEST_P(MarchThatCannotEnd, IsRecognisedBeforeTheTrialLimit) {
  const ImagePointProblem problem = first_substep_problem(GetParam());
  expect_recognised(problem, ImagePoint1(problem, kTrialLimit), ImagePoint2(problem, kTrialLimit));
}

// The search the inside branch runs.
TEST_P(MarchThatCannotEnd, IsRecognisedBeforeTheTrialLimitByTheFastSearch) {
  const ImagePointProblem problem = first_substep_problem(GetParam());
  expect_recognised(problem, ImagePoint1Fast(problem, kTrialLimit),
                    ImagePoint2Fast(problem, kTrialLimit));
}

INSTANTIATE_TEST_SUITE_P(
    Robustness, MarchThatCannotEnd,
    ::testing::Values(
        // A tensile initial stress (mean stress -60 in model sign): every
        // trial on the way out has a clamped mean stress of 0 and a search
        // value above the band, while the start value (mean stress not
        // clamped) is negative. The step is refined at every trial until the
        // trial no longer moves off the start point; the march then repeats
        // that one trial for ever.
        MarchCase{"tensile_initial_stress", {50.0, 80.0, 50.0, 0.0, 0.0, 0.0}, kKeep},
        // A negative pm from the host: ln(pm/p) is not a number at every
        // trial with a positive mean stress, and the march moves towards
        // larger mean stresses, so no trial can ever fall inside the band.
        MarchCase{"negative_pm", {-60.0, -100.0, -60.0, 0.0, 0.0, 0.0}, -50.0},
        // The same with a pm that is not a number.
        MarchCase{"nan_pm",
                  {-60.0, -100.0, -60.0, 0.0, 0.0, 0.0},
                  std::numeric_limits<double>::quiet_NaN()},
        // An infinite anisotropy entry in the state (alpha_yz): N^2 - a^2 is
        // not a number, and so is the search function at every trial,
        // whatever its mean stress.
        MarchCase{"infinite_anisotropy",
                  {-60.0, -100.0, -60.0, 0.0, 0.0, 0.0},
                  kKeep,
                  4,
                  std::numeric_limits<double>::infinity()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervalin
