// The laboratory on the model library itself, through its exports, against
// answers known without the model's full behaviour: the closed-form elastic
// stiffness of task 3 and the elastic response where the model unloads,
// the kinematic constraints of oedometric and isochoric tests, the cell
// pressure of a drained triaxial test, mixed control on a stress-controlled
// isotropic path, the host's undrained route on an elastic step.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lab/drive/library_model.h"
#include "lab/drive/measures.h"
#include "lab/drive/stage_runner.h"
#include "lab/recipe/recipe.h"
#include "tools/lab_test_support.h"

namespace tervalin::lab {
namespace {

namespace fs = std::filesystem;

// Stiffness entries and stresses of order 1e4 and 1e2: a few roundings.
constexpr double kRoundRel = 1e-12;

class ModelLibrary : public ::testing::Test {
 protected:
  // The library writes its logs under the working directory.
  void SetUp() override { fs::current_path(dir_.path()); }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
  }
  Recipe recipe(const std::string& tests) const {
    return parse_recipe(std::string(testing::kParameterTables) + tests,
                        (dir_.path() / "r.toml").string());
  }
  TestResult run(const Recipe& r, std::size_t k = 0) const {
    return run_test(model_, model_.props_of(r.params), r.tests.at(k), r.solver, true);
  }

  testing::ScratchFolder dir_{"tervalin-lab"};
  LibraryModel model_{TERVALIN_LIBRARY};
};

TEST_F(ModelLibrary, Task3GivesTheClosedFormElasticStiffness) {
  const Recipe r = recipe("[[test]]\nkind = \"isotropic\"\np = 150\n");
  const PointState s = model_.initialise(model_.props_of(r.params), r.initial_sig, 0.0, true);
  const Stiffness k = model_.stiffness(model_.props_of(r.params), s, false);
  const double p = mean_stress(r.initial_sig), e = 1.2, kappa = 0.02, nu = 0.2;
  const double K = p * (1.0 + e) / kappa;
  const double G = 1.5 * (1.0 - 2.0 * nu) * K / (1.0 + nu);
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) {
      double want = 0.0;
      if (i < 3 && j < 3)
        want = i == j ? 2.0 * G * (1.0 - nu) / (1.0 - 2.0 * nu) : 2.0 * G * nu / (1.0 - 2.0 * nu);
      if (i >= 3 && i == j) want = G;
      EXPECT_NEAR(k.D(i, j), want, kRoundRel * K) << i << "," << j;
    }
  EXPECT_EQ(k.Kw, 0.0);
}

TEST_F(ModelLibrary, UnloadingResponseEqualsTheElasticStiffness) {
  // From the normally consolidated K0 state, isotropic and vertical
  // unloading are elastic: the step's stress change is Dmat times the strain.
  const Recipe r = recipe(R"([[test]]
kind = "path"
control = ["strain", "strain", "strain", "strain", "strain", "strain"]
[[test.point]]
values = [-1e-5, -1e-5, -1e-5, 0, 0, 0]
steps = 1
[[test]]
kind = "path"
control = ["strain", "strain", "strain", "strain", "strain", "strain"]
[[test.point]]
values = [0, -2e-5, 0, 0, 0, 0]
steps = 1
)");
  const PointState s0 = model_.initialise(model_.props_of(r.params), r.initial_sig, 0.0, true);
  const Stiffness k = model_.stiffness(model_.props_of(r.params), s0, false);
  for (std::size_t t = 0; t < 2; ++t) {
    const TestResult res = run(r, t);
    ASSERT_FALSE(res.failed()) << res.status;
    const PointState& end = res.rows.back().state;
    for (std::size_t i = 0; i < 6; ++i) {
      double ds = 0.0;
      for (std::size_t j = 0; j < 6; ++j) ds += k.D(i, j) * end.eps[j];
      EXPECT_NEAR(end.sig[i] - s0.sig[i], ds, 1e-9 * 100.0) << "test " << t << " component " << i;
    }
  }
}

TEST_F(ModelLibrary, OedometerKeepsLateralStrainsZero) {
  const Recipe r = recipe("[[test]]\nkind = \"oedometer\"\nsigma_v = [200, 80]\nsteps = 20\n");
  const TestResult res = run(r);
  ASSERT_FALSE(res.failed()) << res.status;
  for (const Row& row : res.rows) {
    EXPECT_EQ(row.state.eps[0], 0.0);
    EXPECT_EQ(row.state.eps[2], 0.0);
    for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(row.state.eps[i], 0.0);
  }
  EXPECT_NEAR(res.rows.back().state.sig[1], 80.0, r.solver.tolerance * 200.0);
}

TEST_F(ModelLibrary, IsochoricTriaxialKeepsTheVolume) {
  const Recipe r = recipe(R"([[test]]
kind = "triaxial"
drainage = "undrained"
undrained = "isochoric"
axial_strain = 0.05
steps = 50
)");
  const TestResult res = run(r);
  ASSERT_FALSE(res.failed()) << res.status;
  for (const Row& row : res.rows) EXPECT_NEAR(volumetric_strain(row.state.eps), 0.0, 1e-17);
  EXPECT_GT(res.rows.back().du, 0.0);  // a normally consolidated clay builds pore pressure
}

TEST_F(ModelLibrary, DrainedTriaxialHoldsTheCellPressure) {
  const Recipe r = recipe(R"([[test]]
kind = "triaxial"
axial_strain = 0.08
steps = 80
consolidation = { p = 150, steps = 20 }
)");
  const TestResult res = run(r);
  ASSERT_FALSE(res.failed()) << res.status;
  const double tol = r.solver.tolerance * 400.0;  // the stress scale stays below 400
  for (const Row& row : res.rows)
    if (row.stage == 2) {
      EXPECT_NEAR(row.state.sig[0], 150.0, tol);
      EXPECT_NEAR(row.state.sig[2], 150.0, tol);
    }
  EXPECT_NEAR(res.rows.back().state.eps[1] - res.rows[20].state.eps[1], 0.08, 1e-12);
}

TEST_F(ModelLibrary, MixedControlConvergesOnAStressControlledIsotropicPath) {
  const Recipe r = recipe("[[test]]\nkind = \"isotropic\"\np = [180]\nsteps = 30\n");
  const TestResult res = run(r);
  ASSERT_FALSE(res.failed()) << res.status;
  ASSERT_EQ(res.rows.size(), 31u);
  for (std::size_t k = 1; k < res.rows.size(); ++k) {
    const Row& row = res.rows[k];
    EXPECT_LE(row.residual, r.solver.tolerance * 180.0);
    EXPECT_GE(row.iterations, 1);
    const double target = mean_stress(r.initial_sig) +
                          (180.0 - mean_stress(r.initial_sig)) * static_cast<double>(k) / 30.0;
    (void)target;
    for (std::size_t i = 3; i < 6; ++i)
      EXPECT_NEAR(row.state.sig[i], 0.0, r.solver.tolerance * 180.0);
  }
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_NEAR(res.rows.back().state.sig[i], 180.0, r.solver.tolerance * 180.0);
}

// The host's undrained route on an elastic step: the axial strain of a
// K0 state is decreased with the lateral total stresses and the shear
// stresses held. With task 3's Dmat and Kw (dU = Kw·dεv) the lateral
// strains solve (D + Kw)·ε = 0 on the lateral rows, a closed form; the
// chord matrix is exactly that, so its predictor is the answer and the
// step takes one task-2 call. The pore pressure is held off the shear
// stresses: they stay zero while it changes.
TEST_F(ModelLibrary, HostUndrainedElasticStepHasTheClosedFormStrainsInOneCall) {
  const Recipe r = recipe("[[test]]\nkind = \"isotropic\"\np = 150\n");
  const Props props = model_.props_of(r.params);
  const PointState s0 = model_.initialise(props, r.initial_sig, 0.0, true);
  const Stiffness k = model_.stiffness(props, s0, true);
  ASSERT_GT(k.Kw, 0.0);
  constexpr Control S = Control::Stress, E = Control::Strain;
  const double ea = -1e-5;
  Stage st;
  st.drainage = Drainage::Host;
  st.control = {S, E, S, S, S, S};
  st.stress_end = {kHeld, kHeld, kHeld, kHeld, kHeld, kHeld};
  st.strain_delta = {0, ea, 0, 0, 0, 0};
  TestPlan plan;
  plan.name = "undrained unloading";
  plan.initial_sig = r.initial_sig;
  plan.stages.push_back(st);
  const TestResult res = run_test(model_, props, plan, r.solver, true);
  ASSERT_FALSE(res.failed()) << res.status;
  ASSERT_EQ(res.rows.size(), 2u);
  const Row& end = res.rows.back();

  // (D + Kw) on the lateral rows and columns (x, z), with the axial column
  // on the right; Cramer's rule.
  auto A = [&](std::size_t i, std::size_t j) { return k.D(i, j) + k.Kw; };
  const double det = A(0, 0) * A(2, 2) - A(0, 2) * A(2, 0);
  const double ex = -ea * (A(0, 1) * A(2, 2) - A(0, 2) * A(2, 1)) / det;
  const double ez = -ea * (A(0, 0) * A(2, 1) - A(2, 0) * A(0, 1)) / det;
  EXPECT_NEAR(end.state.eps[0], ex, 1e-9 * std::fabs(ex));
  EXPECT_NEAR(end.state.eps[2], ez, 1e-9 * std::fabs(ez));
  EXPECT_EQ(end.state.eps[1], ea);
  // Nearly isochoric: the fluid is far stiffer than the skeleton.
  EXPECT_LT(std::fabs(volumetric_strain(end.state.eps)), 0.02 * std::fabs(ea));
  EXPECT_EQ(end.iterations, 1);
  EXPECT_EQ(end.fd_tangents, 0);

  const double u = k.Kw * volumetric_strain(end.state.eps);
  EXPECT_NEAR(end.state.u, u, 1e-9 * std::fabs(u));
  ASSERT_GT(std::fabs(end.state.u), 100 * end.residual);
  const double tol = r.solver.tolerance * 200.0;
  for (std::size_t i = 3; i < 6; ++i) {
    EXPECT_NEAR(end.state.sig[i], 0.0, tol) << i;
    EXPECT_NEAR(end.state.eps[i], 0.0, 1e-15) << i;
  }
  for (std::size_t i : {0, 2}) EXPECT_NEAR(end.state.sig[i] + end.state.u, s0.sig[i], tol) << i;
}

TEST_F(ModelLibrary, BothUndrainedRoutesAgree) {
  const Recipe r = recipe(R"([[test]]
name = "cu"
kind = "triaxial"
drainage = "undrained"
undrained = "both"
axial_strain = 0.05
steps = 100
)");
  const TestResult a = run(r, 0), b = run(r, 1);
  ASSERT_FALSE(a.failed() || b.failed()) << a.status << b.status;
  // The host's fluid has a Poisson's ratio of 0.495, not 0.5: close, not equal.
  EXPECT_NEAR(b.rows.back().du / a.rows.back().du, 1.0, 0.02);
  EXPECT_NEAR(
      deviatoric_stress(b.rows.back().state.sig) / deviatoric_stress(a.rows.back().state.sig), 1.0,
      0.02);
}

}  // namespace
}  // namespace tervalin::lab
