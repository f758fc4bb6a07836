// The library in the Kratos GeoMechanics host: loaded by its lower-case
// counts, called with that host's conventions (tests/hosts/kratos_host.h),
// and giving the results of the library driven directly as the laboratory
// drives it.
#include "hosts/kratos_host.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "abi/fresh_process.h"
#include "hosts/direct_drive.h"
#include "material/initial_state.h"

namespace tervalin::hosts {
namespace {

// Residual bounds of the two solvers of stress-controlled components, in
// kPa. The stand-in stops at kHostTolerance, as a host stops at its own
// convergence bound; the direct drive goes well below it.
constexpr double kHostTolerance = 1e-9;
constexpr double kDirectTolerance = 1e-11;
// Where a step has stress-controlled components the two solutions differ by
// what the stand-in's residual leaves: its unknown strains are off by up to
// the residual over the tangent stiffness, which moves the other stresses
// and the state by as much again times the stiffness ratio, and that
// carries from step to step. Measured: up to 2.0e-9 kPa in the stresses and
// 2.0e-11 relative in the state variables. The bounds lie a hundred times
// above, far below any change in the model. Without stress-controlled
// components no solver stands between the two and every bit is the same.
constexpr double kMixedStressTol = 2e-7;  // kPa
constexpr double kMixedStateTol = 2e-9;   // relative, per state variable

// A soft clay, lightly over-consolidated (the parameter set of the
// element-path comparison of the Windows DLL).
const std::vector<double> kProps = {0.01, 0.25, 0.08, 1.2, 0.9, 1.1, 1.7, 2.2, 1.4, 1.6, 5.0,
                                    0.1,  2.0,  1.3,  0.2, 0.5, 0.0, 0.8, 1.3, 0.0, 10.0};

struct PathCase {
  const char* name;
  Dimension dim;
  std::array<double, 6> initial_stress;  // host sign
  int steps;
  // Per component, host order xx, yy, zz, xy, yz, zx: stress-controlled
  // (held at its initial stress) or the strain increment of every step.
  std::array<bool, 6> stress_controlled;
  std::array<double, 6> dstrain;
  bool bit_identical;  // no stress-controlled component: no solver in between
};

std::ostream& operator<<(std::ostream& os, const PathCase& c) { return os << c.name; }

constexpr std::array<bool, 6> kAllStrain{};
constexpr std::array<bool, 6> kLateralStress{true, false, true, false, false, false};
constexpr std::array<bool, 6> kXStress{true, false, false, false, false, false};

// The plane-strain paths keep the out-of-plane strain at zero; those that
// are also run in 3D give the same bits there, since both equal the 3D
// direct drive.
// clang-format off
const std::vector<PathCase> kPaths = {
    {"oedometer_3d", Dimension::ThreeD, {-60, -100, -60, 0, 0, 0}, 40, kAllStrain,
     {0, -0.0005, 0, 0, 0, 0}, true},
    {"oedometer_plane_strain", Dimension::PlaneStrain, {-60, -100, -60, 0, 0, 0}, 40, kAllStrain,
     {0, -0.0005, 0, 0, 0, 0}, true},
    {"undrained_triaxial_3d", Dimension::ThreeD, {-80, -120, -80, 0, 0, 0}, 40, kAllStrain,
     {0.00025, -0.0005, 0.00025, 0, 0, 0}, true},
    {"undrained_biaxial_plane_strain", Dimension::PlaneStrain, {-80, -120, -80, 0, 0, 0}, 30,
     kAllStrain, {0.0005, -0.0005, 0, 0, 0, 0}, true},
    {"simple_shear_plane_strain", Dimension::PlaneStrain, {-70, -110, -70, -5, 0, 0}, 30,
     kAllStrain, {0, 0, 0, 0.001, 0, 0}, true},
    {"simple_shear_3d", Dimension::ThreeD, {-70, -110, -70, -5, 0, 0}, 30, kAllStrain,
     {0, 0, 0, 0.001, 0, 0}, true},
    {"drained_triaxial_3d", Dimension::ThreeD, {-80, -120, -80, 0, 0, 0}, 30, kLateralStress,
     {0, -0.0005, 0, 0, 0, 0}, false},
    {"drained_biaxial_plane_strain", Dimension::PlaneStrain, {-80, -120, -80, 0, 0, 0}, 30,
     kXStress, {0, -0.0005, 0, 0, 0, 0}, false},
};
// clang-format on

std::vector<double> host_components(const std::array<double, 6>& v, Dimension dim) {
  return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(components(dim))};
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

class KratosPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(KratosPath, GivesTheResultsOfTheDirectDrive) {
  const PathCase& c = GetParam();
  const std::size_t n = components(c.dim);
  UdsmLibrary lib(TERVALIN_LIBRARY);
  UdsmPoint point(lib, c.dim, {1, kProps});
  point.set_initial_stress(host_components(c.initial_stress, c.dim));
  DirectDrive direct(TERVALIN_LIBRARY, kProps, c.initial_stress);

  MixedStep step;
  step.stress_controlled.assign(c.stress_controlled.begin(), c.stress_controlled.begin() + n);
  step.dstrain = host_components(c.dstrain, c.dim);
  step.target = host_components(c.initial_stress, c.dim);
  const DirectStep direct_step{c.stress_controlled, c.dstrain, c.initial_stress};
  double worst_stress = 0, worst_state = 0;
  int iterations = 0;
  for (int k = 1; k <= c.steps; ++k) {
    const StepOutcome out = solve_step(point, step, kHostTolerance, 500);
    iterations += out.iterations;
    direct.step(direct_step, kDirectTolerance);
    const DirectState& ref = direct.current();
    if (c.dim == Dimension::PlaneStrain) {
      // The host copies all six returned stresses back: the out-of-plane
      // shear stresses must come back as the zero they went in as.
      const std::array<double, 6> all = point.returned_stress();
      ASSERT_EQ(all[4], 0.0) << "step " << k << ": sigma_yz returned in plane strain";
      ASSERT_EQ(all[5], 0.0) << "step " << k << ": sigma_zx returned in plane strain";
    }
    for (std::size_t i = 0; i < n; ++i) {
      const double a = point.stress()[i], b = ref.stress[i];
      if (c.bit_identical) {
        ASSERT_TRUE(same_bits(a, b))
            << "step " << k << " stress " << i << ": " << a << " against " << b;
      }
      worst_stress = std::max(worst_stress, std::fabs(a - b));
    }
    ASSERT_EQ(point.state().size(), ref.state.size());
    for (std::size_t i = 0; i < ref.state.size(); ++i) {
      const double a = point.state()[i], b = ref.state[i];
      if (c.bit_identical) {
        ASSERT_TRUE(same_bits(a, b))
            << "step " << k << " state " << i << ": " << a << " against " << b;
      }
      worst_state = std::max(worst_state, std::fabs(a - b) / std::max(1.0, std::fabs(b)));
    }
  }
  EXPECT_LE(worst_stress, kMixedStressTol);
  EXPECT_LE(worst_state, kMixedStateTol);
  // Each step is one task 3 and one task 2 per iteration; task 1 once.
  EXPECT_EQ(point.calls(1), 1);
  EXPECT_EQ(point.calls(3), iterations);
  EXPECT_EQ(point.calls(2), iterations);
  EXPECT_EQ(point.calls(6), 0);
  if (c.bit_identical) {
    EXPECT_EQ(iterations, c.steps);
  } else {
    EXPECT_GT(iterations, c.steps);  // the solver had work to do
  }
  std::cout << c.name << ": " << iterations << " iterations; largest difference " << worst_stress
            << " kPa in the stresses, " << worst_state << " relative in the state\n";
}

INSTANTIATE_TEST_SUITE_P(Library, KratosPath, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<PathCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(KratosHost, LoadsTheLibraryOnceByItsLowerCaseCounts) {
  UdsmLibrary lib(TERVALIN_LIBRARY);
  EXPECT_EQ(lib.param_count(1), 21);
  EXPECT_EQ(lib.param_count(2), 0);
  EXPECT_TRUE(lib.has_state_var_count());
  UdsmPoint point(lib, Dimension::ThreeD, {1, kProps});
  point.set_initial_stress({-60, -100, -60, 0, 0, 0});
  solve_step(point, {std::vector<bool>(6, false), {0, -0.001, 0, 0, 0, 0}, {}}, kHostTolerance, 1);
  // getstatevarcount was found: the library is not loaded again per call.
  EXPECT_EQ(lib.loads(), 1);
}

TEST(KratosHost, InitialisesAPointWithTasks5And4OnNullStateArrays) {
  UdsmLibrary lib(TERVALIN_LIBRARY);
  for (const Dimension dim : {Dimension::ThreeD, Dimension::PlaneStrain}) {
    const UdsmPoint point(lib, dim, {1, kProps});
    EXPECT_EQ(point.calls(5), 1);
    EXPECT_EQ(point.calls(4), 1);
    EXPECT_EQ(point.state_var_count(), 17);
    EXPECT_EQ(point.attributes(), (std::array<std::int32_t, 4>{1, 1, 0, 0}));
    EXPECT_TRUE(point.anisotropic());
  }
}

TEST(KratosHost, RefusesAMaterialWithAnotherParameterCount) {
  UdsmLibrary lib(TERVALIN_LIBRARY);
  std::vector<double> short_props(kProps.begin(), kProps.end() - 1);
  EXPECT_THROW(UdsmPoint(lib, Dimension::ThreeD, {1, short_props}), HostError);
}

// In the folder of a fresh process, the first use of one point at
// `initial_stress` (at zero stress when it is empty), then the end of the
// process.
[[noreturn]] void first_use(const testing_support::fs::path& folder,
                            const std::vector<double>& initial_stress) {
  testing_support::run_in_folder(folder, true, [&] {
    UdsmLibrary lib(TERVALIN_LIBRARY);
    UdsmPoint point(lib, Dimension::ThreeD, {1, kProps});
    if (!initial_stress.empty()) point.set_initial_stress(initial_stress);
    point.calculate({0, -0.001, 0, 0, 0, 0});
  });
}

// Without an initial-stress phase the point is first used at zero stress,
// where task 1 cannot form pm: the process stops with the message.
TEST(KratosHost, FirstUseAtZeroStressStopsTheProcess) {
  testing_support::use_fresh_processes();
  const testing_support::fs::path folder = testing_support::test_folder();
  EXPECT_EXIT(first_use(folder, {}), ::testing::ExitedWithCode(1),
              testing_support::literal_regex(std::string(kMsgPmNotCalculable)));
  testing_support::fs::remove_all(folder);
}

// With iPos1 = iPos2 = 0 no point is the report point: the user log is
// opened for appending with its first line, but never started afresh and
// gets no initialisation report; the error log traces the calls as under
// any host.
TEST(KratosHost, UserLogHoldsNoReportWhenEveryPointIsAtPositionZero) {
#if defined(_WIN32)
  GTEST_SKIP() << "on Windows the logs go to F:\\PlaxisUdsmOutput, shared by every process";
#endif
  testing_support::use_fresh_processes();
  const testing_support::fs::path folder = testing_support::test_folder();
  EXPECT_EXIT(first_use(folder, {-60, -100, -60, 0, 0, 0}), ::testing::ExitedWithCode(0), "");
  const auto user = testing_support::read_lines(testing_support::user_log(folder));
  const auto error = testing_support::read_lines(testing_support::error_log(folder));
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(*user, std::vector<std::string>{" starting next phase"});
  ASSERT_TRUE(error.has_value());
  EXPECT_GT(error->size(), 5u);
  testing_support::fs::remove_all(folder);
}

}  // namespace
}  // namespace tervalin::hosts
