// Task 1: the initial state of a stress point, worked out by hand, and the
// report the first stress point writes.
#include "material/initial_state.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "common/constants.h"
#include "kernels/invariants.h"
#include "material/parameters.h"

namespace tervalin {
namespace {

// r_y = 2 and N_c = 0.3 make the exponent of pm exactly ln 2 for a stress
// ratio of 0.3, so pm = 2 p'; alpha_0 = 0.75 gives A = (0.75, 1.5, 0.75).
PropsVector base_props() {
  // The list is positional in the order of Param, so an entry added or moved shifts the ones after
  // it. At a stress ratio of 0.3 the distances (0.3 - 0.75) and (N_c - 0.75) are equal, so the
  // quotient of their powers is 1 whatever n_y is.
  return {0.01, 0.2, 0.1, 1.2,  0.9,  0.3, 2.0, 2.0, 2.0, 1.0, 1.0,
          1.0,  1.0, 1.0, 0.75, 0.25, 0.0, 0.8, 0.0, 0.0, 0.01};
}

// Returns a reference into the caller's array, so a test overrides an input by assignment. The
// change reaches the model only if it is made before unpack_parameters reads the array.
double& at(PropsVector& p, Param id) { return p[static_cast<std::size_t>(id)]; }

// One hand-worked start. A zero OCR or POP means that the option is not used.
struct InitCase {
  const char* name;
  std::array<double, 6> Sig0;  // host sign
  double OCR, POP, r_y;
  std::array<double, 6> Sig0_mod;  // model sign
  // pm belongs to the stress after OCR or POP, while pdash, q0 and eta belong to the stress as
  // given: in ocr_2 pm is 400 but pdash stays 100.
  double pm, pdash, q0, eta, Gamma;
  // The values follow Gamma*(pm - pdash)*A. For ocr_2 that is 0.5*(400 - 100) = 150, times (0.75,
  // 1.5, 0.75) = (112.5, 225, 112.5).
  std::array<double, 3> SigC;  // normal components; the shear ones are 0
};

class InitialStateCases : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitialStateCases, StateVariablesMatchTheHandValues) {
  const InitCase& c = GetParam();
  PropsVector props = base_props();
  at(props, Param::OCR) = c.OCR;
  at(props, Param::POP) = c.POP;
  at(props, Param::r_y) = c.r_y;
  const InitialState st = compute_initial_state(unpack_parameters(props.data()), c.Sig0.data());

  // Ends the case here on failure, because without a pm the comparisons below have nothing
  // meaningful to compare.
  ASSERT_TRUE(st.pm_calculable);
  // The comparison is exact, but 0.0 and -0.0 count as equal, so the signed zeros of the table are
  // not told apart here. The report test sees them, printed as -0.000E+00.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(st.Sig0_mod[i], c.Sig0_mod[i]) << i;
  EXPECT_EQ(st.pm, c.pm);
  EXPECT_EQ(st.pdash, c.pdash);
  EXPECT_EQ(st.q0, c.q0);
  EXPECT_EQ(st.eta, c.eta);
  EXPECT_EQ(st.Gamma, c.Gamma);

  // Order of the entries: six anisotropy components, their scalar, pm, the 0.8 from Props, six
  // centre components, Gamma and the marker 123. The normals of A are 1 - a/3, 1 + 2a/3 and 1 -
  // a/3, which for a = 0.75 gives 0.75, 1.5 and 0.75.
  const StateVector expected{0.75,      1.5,       0.75,      0.0, 0.0, 0.0, 0.75,    c.pm, 0.8,
                             c.SigC[0], c.SigC[1], c.SigC[2], 0.0, 0.0, 0.0, c.Gamma, 123.0};
  for (std::size_t i = 0; i < kNumStateVars; ++i) {
    EXPECT_EQ(st.StVar[i], expected[i]) << "state variable " << i + 1;
  }
}

// In the notes below R = pm/(pm - pdash), so it turns negative once pm falls below pdash: pop_20
// gives 80/(80 - 100) = -4. The last argument makes the case name part of the test name, so names
// must be unique.
INSTANTIATE_TEST_SUITE_P(
    InitialState, InitialStateCases,
    ::testing::Values(
        // p' = 100, q = 30: pm = 200; X = 2 (100/200) = 1 <= |R| = 2.
        InitCase{"anisotropic",
                 {-90, -120, -90, 0, 0, 0},
                 0,
                 0,
                 2.0,
                 {90, 120, 90, -0.0, -0.0, -0.0},
                 200,
                 100,
                 30,
                 0.3,
                 1.0,
                 {75, 150, 75}},
        // The shear stresses enter q: (10, 10, 10) with equal normals gives q = 30.
        InitCase{"isotropic_with_shear",
                 {-100, -100, -100, -10, -10, -10},
                 0,
                 0,
                 2.0,
                 {100, 100, 100, 10, 10, 10},
                 200,
                 100,
                 30,
                 0.3,
                 1.0,
                 {75, 150, 75}},
        // OCR doubles the normals: p' = 200, pm = 400; X = 0.5 <= |R| = 4/3.
        InitCase{"ocr_2",
                 {-90, -120, -90, 0, 0, 0},
                 2,
                 0,
                 2.0,
                 {180, 240, 180, -0.0, -0.0, -0.0},
                 400,
                 100,
                 30,
                 0.3,
                 0.5,
                 {112.5, 225, 112.5}},
        // POP is added in host sign: normals 80; r_y = 1 keeps pm = p' = 80;
        // X = 2.5 <= |R| = 4.
        InitCase{"pop_20",
                 {-100, -100, -100, 0, 0, 0},
                 0,
                 20,
                 1.0,
                 {80, 80, 80, -0.0, -0.0, -0.0},
                 80,
                 100,
                 0,
                 0,
                 2.5,
                 {-37.5, -75, -37.5}},
        // X = 4 > |R| = 1: Gamma takes R with its sign.
        InitCase{"gamma_is_signed_r",
                 {-100, -100, -100, 0, 0, 0},
                 0,
                 50,
                 1.0,
                 {50, 50, 50, -0.0, -0.0, -0.0},
                 50,
                 100,
                 0,
                 0,
                 -1.0,
                 {37.5, 75, 37.5}}),
    [](const auto& info) { return std::string(info.param.name); });

// pm and the centre factor are formed as written, which fixes their
// rounding: pm = p'*exp(ln(r_y)*((eta - a)/N_c)^n_y / ((N_c - a)/N_c)^n_y),
// the two powers apart; X = (2*r_y^E_A / r_y^E_B)*(pdash/pm). Over these
// initial stresses each other way of forming them rounds differently in
// some case.
TEST(InitialState, PmAndCentreFactorInTheirOrderToTheLastBit) {
  // Under base_props a stress ratio of 0.3 makes the two powers of pm the same number. These
  // values give fractional powers of different quotients, where another order of the steps can
  // show in the last bit.
  Parameters prm = unpack_parameters(base_props().data());
  prm.n_y = 1.7;
  prm.r_y = 2.3;
  prm.N_c = 1.05;
  prm.M_c = 1.25;
  prm.alpha_0 = 0.21;
  // The stress ratios must stay above alpha_0 = 0.21, because the reference below raises the
  // signed distance to the power 1.7 and a negative base would give NaN. The first stress has p' =
  // 73.3 and q = 40, a ratio of 0.545.
  const std::array<double, 6> stresses[] = {
      {-60, -100, -60, 0, 0, 0},   {-70, -110, -65, -6, 3, 2},  {-45, -80, -50, 0, 0, -4},
      {-120, -150, -110, 8, 0, 0}, {-33, -61, -37, 2, -1, 1.5}, {-50, -95, -55, 0, -7, 0}};
  // These record whether another order of evaluation ever gave different bits. Without one such
  // case the exact comparisons would pass for either order and prove nothing about it.
  bool pm_told = false, x_told = false;
  int x_cases = 0;
  for (double OCR : {0.0, 1.3, 2.0}) {
    prm.OCR = OCR;
    for (const auto& Sig0 : stresses) {
      const InitialState st = compute_initial_state(prm, Sig0.data());
      const double a = prm.alpha_0, N = prm.N_c, M = prm.M_c, n = prm.n_y;
      const double num = std::pow((st.eta_mod - a) / N, n);
      const double den = std::pow((N - a) / N, n);
      // Evaluated left to right: the logarithm times num first, then the division by den. Brackets
      // around num / den would change the rounding.
      const double pm = st.p_mod * std::exp(std::log(prm.r_y) * num / den);
      EXPECT_EQ(st.pm, pm);
      const double joint =
          st.p_mod * std::exp(std::log(prm.r_y) * std::pow((st.eta_mod - a) / (N - a), n));
      pm_told = pm_told || joint != pm;
      const double E_A = std::pow((1.0 - a / M) / (N / M - a / M), n);
      // E_B takes the ratio of the given stress, whereas num above takes that of the modified one.
      // The two can differ when OCR is combined with shear.
      const double E_B = std::pow(std::fabs(st.eta - a) / (N - a), n);
      const double X = (2.0 * std::pow(prm.r_y, E_A) / std::pow(prm.r_y, E_B)) * (st.pdash / pm);
      const double R = pm / (pm - st.pdash);
      // The choice compares X with the size of R but stores R with its sign, so Gamma can be
      // negative.
      EXPECT_EQ(st.Gamma, X <= std::fabs(R) ? X : R);
      // X can be judged only where it was chosen; elsewhere Gamma holds R and the rounding of X
      // leaves no trace in the result.
      if (X <= std::fabs(R)) {
        ++x_cases;
        const double other = 2.0 * std::pow(prm.r_y, E_A) / std::pow(prm.r_y, E_B) * st.pdash / pm;
        x_told = x_told || other != X;
      }
    }
  }
  EXPECT_TRUE(pm_told) << "one power of the quotient rounds like the two in every case";
  // Checked before x_told, since with no case that chose X that flag would stay false for a reason
  // unrelated to rounding.
  ASSERT_GT(x_cases, 0);
  EXPECT_TRUE(x_told) << "X formed left to right rounds like the stated order in every case";
}

// A stress ratio below the anisotropy (here an isotropic start, eta = 0,
// with alpha_0 = 0.3): pm is formed from the unsigned distance |eta - a|,
// so it is finite for any n_y and the start lies on its own yield surface
// (r = -p ad along the anisotropy axis, so F = 0 up to rounding). The
// signed distance gave pm NaN for a non-integer n_y and pm < p' for an odd
// one; for an even n_y the two are the same to the last bit.
struct BelowAnisotropyCase {
  const char* name;
  double n_y;
};

class StressRatioBelowAnisotropy : public ::testing::TestWithParam<BelowAnisotropyCase> {};

TEST_P(StressRatioBelowAnisotropy, PmIsFiniteAndTheStartIsOnItsSurface) {
  PropsVector props = base_props();
  at(props, Param::n_y) = GetParam().n_y;
  at(props, Param::alpha_0) = 0.3;
  // N_c has to stay above alpha_0 so that the base of the denominator is positive: (1.1 - 0.3)/1.1
  // = 0.727.
  at(props, Param::N_c) = 1.1;
  at(props, Param::M_e) = at(props, Param::M_c);  // N_theta = N_c at any Lode angle
  const Parameters prm = unpack_parameters(props.data());
  const double Sig0[6] = {-150, -150, -150, 0, 0, 0};
  const InitialState st = compute_initial_state(prm, Sig0);
  ASSERT_TRUE(st.pm_calculable);
  // Confirms that the start really lies below the anisotropy; otherwise the test would pass
  // without reaching the case it is for.
  ASSERT_LT(st.eta_mod, prm.alpha_0);
  const double a = prm.alpha_0;
  // With eta = 0 the distance |eta - a| is a itself. For n_y = 2 the quotient is (0.3/0.8)^2 =
  // 0.1406, so pm = 150*exp(0.6931*0.1406), about 165.4.
  const double expected = 150.0 * std::exp(std::log(prm.r_y) * std::pow(a / prm.N_c, prm.n_y) /
                                           std::pow((prm.N_c - a) / prm.N_c, prm.n_y));
  EXPECT_EQ(st.pm, expected);
  EXPECT_GT(st.pm, 150.0) << "r_y > 1 puts pm above p'";
  EXPECT_TRUE(std::isfinite(st.Gamma));
  for (std::size_t i = 0; i < kNumStateVars; ++i) EXPECT_TRUE(std::isfinite(st.StVar[i])) << i;

  const StateVector& v = st.StVar;
  // Taking 1 off the normals of A leaves the deviatoric part, here (-0.1, 0.2, -0.1). The shear
  // entries are zero, so r2 has no effect on this start.
  const Vec6 ad{v[0] - 1.0, v[1] - 1.0, v[2] - 1.0, r2 * v[3], r2 * v[4], r2 * v[5]};
  const Vec6 sig{150, 150, 150, 0, 0, 0};
  // N_c can be passed directly as the stress ratio only because M_e was set equal to M_c above.
  const double F = YieldFunction(sig, ad, v[idx(StVar::alpha_scalar)], prm.N_c, v[idx(StVar::pm)],
                                 prm.n_y, prm.r_y);
  // F is a difference of two terms of size p^2 a^2/(N^2 - a^2), about 2e3.
  EXPECT_LE(F, 1e-9) << "the start lies outside its yield surface";
  // Adds the other side: a start well inside the surface fails too. Against terms of about 2e3 the
  // tolerance is a relative 5e-13, a few thousand times the rounding unit of a double.
  EXPECT_NEAR(F, 0.0, 1e-9);
}

// A negative base is well defined for a whole exponent, and squaring drops its sign, so the signed
// reference must agree exactly with the unsigned distance.
TEST(StressRatioBelowAnisotropy, EvenExponentIsTheSignedFormulaBitForBit) {
  PropsVector props = base_props();
  at(props, Param::alpha_0) = 0.3;
  at(props, Param::N_c) = 1.1;
  const Parameters prm = unpack_parameters(props.data());
  // The test relies on base_props keeping an even n_y; with another exponent the signed reference
  // would no longer apply.
  ASSERT_EQ(prm.n_y, 2.0);
  for (const auto& Sig0 : {std::array<double, 6>{-150, -150, -150, 0, 0, 0},
                           std::array<double, 6>{-100, -110, -95, 3, -2, 1}}) {
    const InitialState st = compute_initial_state(prm, Sig0.data());
    ASSERT_LT(st.eta_mod, prm.alpha_0);
    const double num = std::pow((st.eta_mod - prm.alpha_0) / prm.N_c, prm.n_y);
    const double den = std::pow((prm.N_c - prm.alpha_0) / prm.N_c, prm.n_y);
    EXPECT_EQ(st.pm, st.p_mod * std::exp(std::log(prm.r_y) * num / den));
  }
}

INSTANTIATE_TEST_SUITE_P(InitialState, StressRatioBelowAnisotropy,
                         ::testing::Values(BelowAnisotropyCase{"even", 2.0},
                                           BelowAnisotropyCase{"odd", 3.0},
                                           BelowAnisotropyCase{"non_integer", 1.8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Zero switches OCR off and one multiplies by exactly 1, so both paths must end in the same
// values. Unequal normals and shear keep a mix-up of components from going unnoticed.
TEST(InitialState, OcrOfOneEqualsNoOcr) {
  PropsVector props = base_props();
  const double Sig0[6] = {-70, -130, -95, 12, -4, 6};
  const InitialState plain = compute_initial_state(unpack_parameters(props.data()), Sig0);
  at(props, Param::OCR) = 1.0;
  const InitialState ocr1 = compute_initial_state(unpack_parameters(props.data()), Sig0);
  EXPECT_EQ(plain.StVar, ocr1.StVar);
  EXPECT_EQ(plain.Sig0_mod, ocr1.Sig0_mod);
}

// A zero alpha_0 in Props stands for a small negative default, not for an isotropic state. The
// sign matters: the yy entry of A drops just below 1 while xx and zz rise just above it.
TEST(InitialState, DefaultAlpha0SetsTheAnisotropy) {
  PropsVector props = base_props();
  at(props, Param::alpha_0) = 0.0;
  const double Sig0[6] = {-100, -100, -100, 0, 0, 0};
  const InitialState st = compute_initial_state(unpack_parameters(props.data()), Sig0);
  // Written to full length because the checks are exact; the double -0.001 would not match.
  const double a = -0.0010000000474974513;
  EXPECT_EQ(st.p_mod, 100.0);
  EXPECT_EQ(st.q_mod, 0.0);
  EXPECT_EQ(st.StVar[6], a);
  EXPECT_EQ(st.StVar[0], 1.0 - a / 3.0);
  EXPECT_EQ(st.StVar[1], 1.0 + 2.0 * a / 3.0);
  EXPECT_EQ(st.StVar[2], st.StVar[0]);
  EXPECT_GT(st.StVar[0], 1.0);
  EXPECT_LT(st.StVar[1], 1.0);
}

// A comparison with NaN is false, so choosing X or R by X <= |R| alone would return a
// harmless-looking 1 and hide the undefined ratio. The NaN has to be looked for separately.
TEST(InitialState, NaNCentreFactorIsKeptRatherThanR) {
  // POP on a stress-free point: pdash = 0, so eta = 0/0 and X is NaN while
  // R = 1; the comparison alone would pick R.
  PropsVector props = base_props();
  at(props, Param::POP) = 10.0;
  const double Sig0[6] = {};
  const InitialState st = compute_initial_state(unpack_parameters(props.data()), Sig0);
  ASSERT_TRUE(st.pm_calculable);
  EXPECT_TRUE(std::isfinite(st.pm));
  EXPECT_TRUE(std::isnan(st.eta));
  EXPECT_TRUE(std::isnan(st.Gamma));
  // The centre is scaled by Gamma, so the NaN carries through into the stored state.
  EXPECT_TRUE(std::isnan(st.StVar[idx(StVar::sig_x)]));
  // The marker is written even so, which means that a later call treats this point as initialised.
  EXPECT_EQ(st.StVar[idx(StVar::init)], 123.0);
}

struct NotCalculableCase {
  const char* name;
  std::array<double, 6> Sig0;
  double N_c;
};

class PmNotCalculable : public ::testing::TestWithParam<NotCalculableCase> {};

// Only the flag is checked; nothing is promised about the other results when pm cannot be formed.
TEST_P(PmNotCalculable, IsReported) {
  PropsVector props = base_props();
  at(props, Param::N_c) = GetParam().N_c;
  EXPECT_FALSE(
      compute_initial_state(unpack_parameters(props.data()), GetParam().Sig0.data()).pm_calculable);
}

// The first two starts have a zero mean stress, so the stress ratio has no divisor. N_c = alpha_0
// makes the denominator of the pm exponent zero. N_c = -alpha_0 is refused too, although that
// power is ((-0.75 - 0.75)/-0.75)^2 = 4; there it is N^2 - a^2 that vanishes.
INSTANTIATE_TEST_SUITE_P(
    InitialState, PmNotCalculable,
    ::testing::Values(NotCalculableCase{"zero_mean_stress", {0, 0, 0, 5, 0, 0}, 0.3},
                      NotCalculableCase{"pure_shear_mean_zero", {-50, 50, 0, 0, 0, 0}, 0.3},
                      NotCalculableCase{"nc_equals_alpha", {-90, -120, -90, 0, 0, 0}, 0.75},
                      NotCalculableCase{"nc_equals_minus_alpha", {-90, -120, -90, 0, 0, 0}, -0.75}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- task 1 with its log lines -------------------------------------------

struct Task1 {
  // Props and Sig0 start as the "anisotropic" case above, so an unchanged Task1 gives pm = 200 and
  // Gamma = 1.
  PropsVector props = base_props();
  std::array<double, 6> Sig0{-90, -120, -90, 0, 0, 0};
  // Three entries longer than the 17 state variables, so a write past the end shows up. All zero
  // means no marker, so the point counts as not yet initialised.
  std::array<double, 20> StVar0{};
  // Collects entries over successive runs, so each test run starts from a fresh Task1.
  RecordingTrace trace;

  // Unpacks at the time of the call, so edits a test makes to props take effect. The raw array
  // goes in as well, because the report prints Props as passed rather than with defaults filled
  // in.
  InitialiseOutcome run(std::int32_t iPos1, std::int32_t iPos2) {
    return InitialiseStressPoint(unpack_parameters(props.data()), props.data(), Sig0.data(),
                                 StVar0.data(), iPos1, iPos2, trace);
  }
  // Keeps the kind and order of the events and drops their text, for tests that check when the log
  // is opened or restarted.
  std::vector<RecordingTrace::Event> events() const {
    std::vector<RecordingTrace::Event> out;
    for (const auto& e : trace.entries()) out.push_back(e.event);
    return out;
  }
};

using Ev = RecordingTrace::Event;

TEST(InitialiseStressPoint, ReportPointWritesTheWholeReport) {
  Task1 t;
  ASSERT_EQ(t.run(1, 1).result, InitialiseResult::Initialised);
  // Rows hold six numbers in two groups of three, so the 21 Props end in a row of three and the 17
  // state variables in a row of five. The -0.000E+00 comes from changing the sign of a zero shear
  // stress.
  const std::vector<std::string> expected{
      " initialization",
      "  Props...",
      "   1.000E-02  2.000E-01  1.000E-01   1.200E+00  9.000E-01  3.000E-01",
      "   2.000E+00  2.000E+00  2.000E+00   1.000E+00  1.000E+00  1.000E+00",
      "   1.000E+00  1.000E+00  7.500E-01   2.500E-01  0.000E+00  8.000E-01",
      "   0.000E+00  0.000E+00  1.000E-02",
      "  Sig0....",
      "  -9.000E+01 -1.200E+02 -9.000E+01   0.000E+00  0.000E+00  0.000E+00",
      "  Sig0_mod",
      "   9.000E+01  1.200E+02  9.000E+01  -0.000E+00 -0.000E+00 -0.000E+00",
      "  K0nc POP OCR",
      "   0.500   0.000   0.000",
      "  StVar0",
      "   7.500E-01  1.500E+00  7.500E-01   0.000E+00  0.000E+00  0.000E+00",
      "   7.500E-01  2.000E+02  8.000E-01   7.500E+01  1.500E+02  7.500E+01",
      "   0.000E+00  0.000E+00  0.000E+00   1.000E+00  1.230E+02",
      "  pdash q pm Gamma",
      "   100.000  30.000 200.000   1.000",
      "  alpha0 eta",
      "   0.75000   0.30000",
      "  SigC ...",
      "   7.500E+01  1.500E+02  7.500E+01   0.000E+00  0.000E+00  0.000E+00",
      " starting first step",
  };
  EXPECT_EQ(t.trace.lines(LogUnit::User), expected);
  // The task code goes to the error unit, not into the user report.
  EXPECT_EQ(t.trace.lines(LogUnit::Error), std::vector<std::string>{" 1"});
  // The task-code line, then the user log is opened and restarted before
  // the first report line.
  const std::vector<Ev> ev = t.events();
  // Guards the indexing of the first events below.
  ASSERT_GE(ev.size(), 4u);
  EXPECT_EQ(ev[0], Ev::Line);
  EXPECT_EQ(ev[1], Ev::EnsureUserOpen);
  EXPECT_EQ(ev[2], Ev::RestartUser);
  EXPECT_EQ(t.StVar0[16], 123.0);
  EXPECT_EQ(t.StVar0[17], 0.0);  // nothing beyond the 17 entries
}

TEST(InitialiseStressPoint, ReportLinesCarryPopAndTheWorkingAlpha0) {
  Task1 t;
  at(t.props, Param::POP) = 20.0;
  at(t.props, Param::alpha_0) = 0.0;
  ASSERT_EQ(t.run(1, 1).result, InitialiseResult::Initialised);
  const std::vector<std::string> lines = t.trace.lines(LogUnit::User);
  // The fixed positions below are valid only for the full report of 23 lines.
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[11], "   0.500  20.000   0.000");
  EXPECT_EQ(lines[19].substr(0, 10), "  -0.00100");
  // Props is reported as passed: alpha_0 and phi_1 as zero.
  EXPECT_EQ(lines[4], "   1.000E+00  1.000E+00  0.000E+00   2.500E-01  0.000E+00  8.000E-01");
}

// Both position numbers must be 1 for the report; matching just one of them is not enough. The
// state itself is still computed, as the pm of 200 shows.
TEST(InitialiseStressPoint, OtherPointsWriteNoUserLine) {
  for (const auto& pos : {std::array<int, 2>{2, 1}, {1, 2}, {0, 0}}) {
    Task1 t;
    ASSERT_EQ(t.run(pos[0], pos[1]).result, InitialiseResult::Initialised);
    EXPECT_TRUE(t.trace.lines(LogUnit::User).empty());
    // No RestartUser here: a point that does not report must not wipe what the report point wrote.
    EXPECT_EQ(t.events(), (std::vector<Ev>{Ev::Line, Ev::EnsureUserOpen}));
    EXPECT_EQ(t.StVar0[7], 200.0);
  }
}

TEST(InitialiseStressPoint, InitialisedPointIsLeftAlone) {
  Task1 t;
  // An arbitrary fill that the initialisation would overwrite, so a changed entry shows that the
  // marker was ignored.
  t.StVar0.fill(5.5);
  t.StVar0[16] = 123.0;
  const std::array<double, 20> before = t.StVar0;
  EXPECT_EQ(t.run(1, 1).result, InitialiseResult::AlreadyInitialised);
  EXPECT_EQ(t.StVar0, before);
  // No restart, no report: only the task code and the opening of the user log.
  EXPECT_EQ(t.events(), (std::vector<Ev>{Ev::Line, Ev::EnsureUserOpen}));
}

TEST(InitialiseStressPoint, MarkerMustMatchExactly) {
  Task1 t;
  // The offset is about seven times the spacing of doubles near 123, so the stored value really
  // differs. A comparison with a tolerance would take the point as initialised and skip it.
  t.StVar0[16] = 123.0 + 1e-13;
  EXPECT_EQ(t.run(2, 2).result, InitialiseResult::Initialised);
  EXPECT_EQ(t.StVar0[16], 123.0);
}

// OCR and POP exclude each other. The check comes after the Props are printed and before Sig0, so
// the log still shows the inputs that caused the failure.
TEST(InitialiseStressPoint, FailedCheckStoresNothingAfterTheProps) {
  Task1 t;
  at(t.props, Param::OCR) = 2.0;
  at(t.props, Param::POP) = 10.0;
  const InitialiseOutcome out = t.run(1, 1);
  EXPECT_EQ(out.result, InitialiseResult::Failed);
  EXPECT_EQ(out.message, "ERROR: using POP and OCR together is not possible");
  EXPECT_EQ(t.trace.lines(LogUnit::User).size(), 6u);  // "initialization" and Props
  // The marker is not set either, so the point still counts as uninitialised after the failure.
  EXPECT_EQ(t.StVar0, (std::array<double, 20>{}));
}

TEST(InitialiseStressPoint, PmFailureComesAfterTheK0ncLines) {
  Task1 t;
  t.Sig0 = {0, 0, 0, 0, 0, 0};
  const InitialiseOutcome out = t.run(1, 1);
  EXPECT_EQ(out.result, InitialiseResult::Failed);
  EXPECT_EQ(out.message, "ERROR: pm not calculable - division by zero");
  const std::vector<std::string> lines = t.trace.lines(LogUnit::User);
  // Twelve lines reach exactly to the K0nc values, so the report stops before the StVar0 block and
  // no state is stored.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[10], "  K0nc POP OCR");
  EXPECT_EQ(t.StVar0, (std::array<double, 20>{}));
}

TEST(InitialiseStressPoint, SilentTraceStillInitialises) {
  PropsVector props = base_props();
  const double Sig0[6] = {-90, -120, -90, 0, 0, 0};
  // Exactly 17 entries, the least a caller has to provide, so the call may not touch anything
  // beyond them.
  double StVar0[17] = {};
  SilentTrace trace;
  const InitialiseOutcome out = InitialiseStressPoint(unpack_parameters(props.data()), props.data(),
                                                      Sig0, StVar0, 1, 1, trace);
  // Position (1, 1) takes the reporting path, so this shows that the result does not depend on the
  // trace keeping the lines.
  EXPECT_EQ(out.result, InitialiseResult::Initialised);
  EXPECT_EQ(StVar0[7], 200.0);
}

}  // namespace
}  // namespace tervalin
