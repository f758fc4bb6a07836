// The laboratory driving a linear elastic stand-in library, whose answers
// are known in closed form: mixed control, both undrained routes, stops and
// cycles (with the cycle table results/ makes of them), and the host's
// buffer contract.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "lab/drive/library_model.h"
#include "lab/drive/library_step.h"
#include "lab/drive/measures.h"
#include "lab/drive/stage_runner.h"
#include "lab/results/cycles.h"

namespace tervalin::lab {
namespace {

// The stand-in's stiffness: K = 1/kappa, Poisson's ratio nu.
constexpr double kKappa = 1e-4, kNu = 0.25;
constexpr double kK = 1.0 / kKappa;
constexpr double kG = 1.5 * (1.0 - 2.0 * kNu) * kK / (1.0 + kNu);
// Exact in a linear law up to rounding of a few operations on 1e4-sized
// stiffnesses.
constexpr double kRound = 1e-9;

class FakeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TERVALIN_FAKE_MODE");
    ParameterSet params;
    params[Param::kappa] = kKappa;
    params[Param::nu] = kNu;
    params[Param::e_0] = 1.0;
    params[Param::StepSize] = 1.0;
    props_ = model_.props_of(params);
  }
  void TearDown() override { unsetenv("TERVALIN_FAKE_MODE"); }

  TestPlan plan(Stage st) const {
    TestPlan p;
    p.name = "t";
    p.initial_sig = {60, 100, 60, 0, 0, 0};
    p.stages.push_back(std::move(st));
    return p;
  }
  static Vec6 hold() { return {NAN, NAN, NAN, NAN, NAN, NAN}; }

  LibraryModel model_{TERVALIN_FAKE_LIBRARY};
  Props props_{};
  SolverSettings set_;
};

constexpr Control S = Control::Stress;
constexpr Control E = Control::Strain;

TEST_F(FakeLibrary, OedometerLoadingHasTheConstrainedModulusAndNoLateralStrain) {
  Stage st;
  st.control = {E, S, E, E, E, E};
  st.stress_end = hold();
  st.stress_end[1] = 200.0;
  st.steps = 10;
  const TestResult r = run_test(model_, props_, plan(st), set_, true);
  ASSERT_FALSE(r.failed()) << r.status;
  const Row& end = r.rows.back();
  const double Eoed = kK + 4.0 * kG / 3.0;
  EXPECT_NEAR(end.state.eps[1], 100.0 / Eoed, kRound);
  EXPECT_EQ(end.state.eps[0], 0.0);
  EXPECT_EQ(end.state.eps[2], 0.0);
  // Lateral stress rises by nu/(1 - nu) of the vertical one.
  EXPECT_NEAR(end.state.sig[0] - 60.0, kNu / (1.0 - kNu) * 100.0, 1e-7);
  EXPECT_NEAR(end.state.sig[1], 200.0, set_.tolerance * 200.0);
}

TEST_F(FakeLibrary, DrainedTriaxialHoldsTheCellPressureAndReachesTheAxialStrain) {
  Stage st;
  st.control = {S, E, S, E, E, E};
  st.stress_end = hold();
  st.strain_delta = {0, 0.01, 0, 0, 0, 0};
  st.steps = 7;
  const TestResult r = run_test(model_, props_, plan(st), set_, true);
  ASSERT_FALSE(r.failed()) << r.status;
  for (const Row& row : r.rows) {
    EXPECT_NEAR(row.state.sig[0], 60.0, set_.tolerance * 100.0);
    EXPECT_NEAR(row.state.sig[2], 60.0, set_.tolerance * 100.0);
  }
  EXPECT_NEAR(r.rows.back().state.eps[1], 0.01, 1e-15);
  // Young's modulus of the stand-in: q = E·εa.
  const double Young = 9.0 * kK * kG / (3.0 * kK + kG);
  EXPECT_NEAR(r.rows.back().state.sig[1] - 100.0, Young * 0.01, 1e-6);
}

TEST_F(FakeLibrary, BothUndrainedRoutesGiveTheSameExcessPorePressureNearly) {
  Stage iso;
  iso.drainage = Drainage::Isochoric;
  iso.control = {E, E, E, E, E, E};
  iso.strain_delta = {-0.0005, 0.001, -0.0005, 0, 0, 0};
  iso.steps = 5;
  Stage host = iso;
  host.drainage = Drainage::Host;
  host.control = {S, E, S, E, E, E};
  host.stress_end = hold();
  host.strain_delta = {0, 0.001, 0, 0, 0, 0};
  const TestResult a = run_test(model_, props_, plan(iso), set_, true);
  const TestResult b = run_test(model_, props_, plan(host), set_, true);
  ASSERT_FALSE(a.failed() || b.failed()) << a.status << b.status;
  // Isochoric: the lateral effective stress drop is the pore pressure. In
  // the host's route the fluid of Poisson's ratio 0.495 lets the volume
  // change a little, so the two agree to within a few per cent.
  const double du_iso = a.rows.back().du, du_host = b.rows.back().du;
  EXPECT_GT(du_iso, 0.0);
  EXPECT_NEAR(du_host / du_iso, 1.0, 0.03);
  EXPECT_NEAR(volumetric_strain(a.rows.back().state.eps), 0.0, 1e-18);
  // Host route: the total lateral stress is held; du is u - u0.
  EXPECT_NEAR(b.rows.back().state.sig[0] + b.rows.back().state.u, 60.0, set_.tolerance * 100.0);
  EXPECT_DOUBLE_EQ(b.rows.back().du, b.rows.back().state.u);
}

TEST_F(FakeLibrary, StopLandsOnItsTarget) {
  Stage st;
  st.control = {S, E, S, E, E, E};
  st.stress_end = hold();
  st.strain_delta = {0, 0.1, 0, 0, 0, 0};
  st.steps = 10;
  st.stops.push_back({{Measure::Kind::Q, 0}, 123.0});
  const TestResult r = run_test(model_, props_, plan(st), set_, true);
  ASSERT_FALSE(r.failed()) << r.status;
  EXPECT_NEAR(deviatoric_stress(r.rows.back().state.sig), 123.0, 1e-4);
  EXPECT_NE(r.status.find("stopped at q = 123 kPa"), std::string::npos) << r.status;
  EXPECT_LT(r.rows.back().state.eps[1], 0.1 / 10 * 2);
}

TEST_F(FakeLibrary, CyclicStageCountsCyclesAndReversesAtTheAmplitude) {
  Stage st;
  CyclicControl cy;
  cy.drive = 3;
  st.drainage = Drainage::Drained;
  st.control = {E, S, E, E, E, E};
  st.stress_end = hold();
  cy.strain_pattern = {0, 0, 0, 1, 0, 0};
  cy.amplitude_measure = {Measure::Kind::Stress, 3};
  cy.amplitude = 5.0;
  cy.cycles = 3;
  cy.strain_step = 1e-5;
  st.cyclic = cy;
  const TestPlan p = plan(st);
  const TestResult r = run_test(model_, props_, p, set_, true);
  ASSERT_FALSE(r.failed()) << r.status;
  // The cycle table, made from the rows.
  const CycleTable t = cycle_table(r, p, StressUnit{});
  EXPECT_EQ(t.peak, "tau_xy");
  EXPECT_EQ(t.strain, "eps_xy");
  ASSERT_EQ(t.cycles.size(), 3u);
  for (const auto& c : t.cycles) {
    EXPECT_NEAR(c.peak_max, 5.0, 1e-5);
    EXPECT_NEAR(c.peak_min, -5.0, 1e-5);
    EXPECT_NEAR(c.da_strain(), 10.0 / kG, 1e-9);  // γ = τ/G each way
  }
  EXPECT_NEAR(r.rows.back().state.sig[3], 0.0, 1e-5);  // a cycle ends at its centre
}

// Strain steps of a power of two add up without rounding, so a step can
// reach a strain target exactly.
constexpr double kExactStep = 1.0 / 1024.0;

TEST_F(FakeLibrary, AStepThatReachesAStopExactlyEndsTheStageAtThatStep) {
  Stage st;
  st.control = {E, E, E, E, E, E};
  st.strain_delta = {0, 8 * kExactStep, 0, 0, 0, 0};
  st.steps = 8;
  st.stops.push_back({{Measure::Kind::Strain, 1}, 3 * kExactStep});
  const TestResult r = run_test(model_, props_, plan(st), set_, true);
  ASSERT_FALSE(r.failed()) << r.status;
  ASSERT_EQ(r.rows.size(), 4u);  // the initial row and three steps, none after
  EXPECT_EQ(r.rows.back().step, 3);
  EXPECT_EQ(r.rows.back().state.eps[1], 3 * kExactStep);
  EXPECT_NE(r.status.find("stopped at eps_yy = "), std::string::npos) << r.status;
}

TEST_F(FakeLibrary, ACyclicReversalHappensAtTheStepThatHitsTheAmplitudeExactly) {
  Stage st;
  CyclicControl cy;
  cy.drive = 3;
  st.control = {E, E, E, E, E, E};
  cy.strain_pattern = {0, 0, 0, 1, 0, 0};
  cy.amplitude_measure = {Measure::Kind::Strain, 3};
  cy.amplitude = 4 * kExactStep;
  cy.cycles = 2;
  cy.strain_step = kExactStep;
  st.cyclic = cy;
  const TestResult r = run_test(model_, props_, plan(st), set_, true);
  ASSERT_FALSE(r.failed()) << r.status;
  // Four steps up, eight down, four back to the centre, per cycle: each
  // reversal at the step that lands on its amplitude, none overshooting.
  ASSERT_EQ(r.rows.size(), 1u + 2u * 16u);
  for (std::size_t c = 0; c < 2; ++c) {
    const std::size_t at = 16 * c;
    EXPECT_EQ(r.rows[at + 4].state.eps[3], 4 * kExactStep) << "cycle " << c + 1;
    EXPECT_EQ(r.rows[at + 12].state.eps[3], -4 * kExactStep) << "cycle " << c + 1;
    EXPECT_EQ(r.rows[at + 16].state.eps[3], 0.0) << "cycle " << c + 1;
    EXPECT_EQ(r.rows[at + 16].cycle, static_cast<int>(c) + 1);
  }
  for (const Row& row : r.rows) EXPECT_LE(std::fabs(row.state.eps[3]), 4 * kExactStep);
}

// Landing a stop on a strongly concave response (the softening stand-in,
// one step of a large strain increment): the plain regula falsi keeps one
// end and creeps toward the target from one side; the Illinois rule,
// halving the kept end's value, lands within its bound of 1e-6 relative in
// a few solutions.
TEST_F(FakeLibrary, StopOnAConcaveResponseLandsWithinTheBoundInAFewSolutions) {
  setenv("TERVALIN_FAKE_MODE", "nonlinear", 1);
  Stage st;
  st.control = {E, E, E, E, E, E};
  st.strain_delta = {0, 0.01, 0, 0, 0, 0};
  st.steps = 1;
  // sigma_yy − 100 = 18000·0.01·f / (1 + 20·f) over the fraction f of the
  // step: 4 at f = 0.04, 8.57 at f = 1.
  const double target = 104.0;
  st.stops.push_back({{Measure::Kind::Stress, 1}, target});
  const TestResult r = run_test(model_, props_, plan(st), set_, true);
  ASSERT_FALSE(r.failed()) << r.status;
  ASSERT_EQ(r.rows.size(), 2u);
  // The bound on sigma_yy over the slope 180/1.8² there: 2e-6 of the step.
  EXPECT_NEAR(r.rows.back().state.eps[1], 0.01 * 0.04, 0.01 * 2e-6);
  EXPECT_LE(std::fabs(r.rows.back().state.sig[1] - target), 1e-6 * target);
  // Each solution of the step is one task-3 and one task-2 call; beyond the
  // full step the landing took 9 (of its 12 at most): the Illinois
  // sequence on this response.
  st.stops.clear();
  const TestResult unstopped = run_test(model_, props_, plan(st), set_, true);
  EXPECT_EQ((r.calls - unstopped.calls) / 2, 9) << r.calls << " calls against " << unstopped.calls;
}

TEST_F(FakeLibrary, SlowChordIterationSwitchesToTheFiniteDifferenceTangent) {
  setenv("TERVALIN_FAKE_MODE", "nonlinear", 1);
  Stage st;
  st.control = {S, S, S, S, S, S};
  st.stress_end = {150, 150, 150, 0, 0, 0};
  st.steps = 4;
  const TestResult r = run_test(model_, props_, plan(st), set_, true);
  ASSERT_FALSE(r.failed()) << r.status;
  int fd = 0;
  for (const Row& row : r.rows) {
    fd += row.fd_tangents;
    EXPECT_LE(row.residual, set_.tolerance * 150.0);
  }
  EXPECT_GT(fd, 0);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(r.rows.back().state.sig[i], 150.0, set_.tolerance * 150.0);
}

TEST_F(FakeLibrary, UnreachableTargetIsReportedWithItsResidual) {
  // A tolerance no double can meet on a nonlinear response: the step is cut
  // to the limit, then the test fails and says why, keeping the rows before.
  // (The robust method reaches a residual of exactly 0 here; the chord
  // method stops short of it. The robust method's reports of targets it
  // cannot reach are tested on synthetic residuals.)
  setenv("TERVALIN_FAKE_MODE", "nonlinear", 1);
  set_.method = SolverSettings::Method::Chord;
  set_.tolerance = 1e-30;
  set_.max_cuts = 2;
  set_.max_iterations = 3;
  Stage st;
  st.name = "loading";
  st.control = {S, S, S, S, S, S};
  st.stress_end = {150, 150, 150, 0, 0, 0};
  st.steps = 4;
  const TestResult r = run_test(model_, props_, plan(st), set_, true);
  EXPECT_TRUE(r.failed());
  EXPECT_NE(r.status.find("FAILED in stage 'loading', step 1: step did not converge: residual"),
            std::string::npos)
      << r.status;
  EXPECT_EQ(r.rows.size(), 1u);
}

struct ContractCase {
  const char* name;
  const char* mode;
  const char* message;
};

void PrintTo(const ContractCase& c, std::ostream* os) { *os << c.name; }

class BufferContract : public FakeLibrary, public ::testing::WithParamInterface<ContractCase> {};

TEST_P(BufferContract, BrokenContractFailsTheTest) {
  setenv("TERVALIN_FAKE_MODE", GetParam().mode, 1);
  Stage st;
  st.control = {E, E, E, E, E, E};
  st.strain_delta = {0, 0.001, 0, 0, 0, 0};
  st.steps = 2;
  const TestResult r = run_test(model_, props_, plan(st), set_, true);
  EXPECT_TRUE(r.failed());
  EXPECT_NE(r.status.find(GetParam().message), std::string::npos) << r.status;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BufferContract,
    ::testing::Values(ContractCase{"write_beyond_stresses", "write-tail",
                                   "task 2 changed host data it may not write: SigEnd[6]"},
                      ContractCase{"stress_left_unwritten", "skip-sigend",
                                   "task 2 left unwritten: SigEnd[2]"},
                      ContractCase{"input_changed", "touch-dstrain",
                                   "task 2 changed host data it may not write: dStrain[0]"},
                      ContractCase{"props_tail_changed", "touch-props",
                                   "task 3 changed host data it may not write: Props[25]"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervalin::lab
