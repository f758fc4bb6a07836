// What USER_MOD does with bad input, through the shared library as a host
// calls it: one group of cases per row of the table in docs/bad-input.md.
// Every call must return (or stop the process where a fatal input error is
// detected) and leave what it does not write alone.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>

#include "abi/log_settle.h"
#include "robustness_support.h"

namespace tervalin::robustness {
namespace {

// Relative difference allowed between the end stress of elastic sub-steps
// and Sig0 + Dmat*dStrain: the sub-steps sum the increments in another order.
constexpr double kElasticSumTolerance = 1e-12;

const char* const kMsgLambdaKappa = "ERROR: dpmidEpsV not calculable - division by zero";
const char* const kMsgInvalidModel = "ERROR - SR User_Mod: invalid model number iMod";
const char* const kNoImagePointLine = " no image point: elastic sub-step";
const char* const kWorkCapLine = " image-point search stopped at its work cap";

// A soft-clay point initialised at the K0 state, with the stiffness of its
// first step; StepSize as given.
Session initialised_point(double step_size = 4.0) {
  auto props = soft_clay();
  props[StepSize] = step_size;
  Session s(props);
  s.initialise();
  return s;
}

// What every task-2 call keeps, whatever its input.
void expect_task2_invariants(const Session& before, const Session& after) {
  EXPECT_EQ(after.c.iPlastic, 0);
  EXPECT_TRUE(same_bits(after.c.StVarEnd[Gamma], before.c.StVar0[Gamma]));
  EXPECT_TRUE(same_bits(after.c.StVarEnd[init], before.c.StVar0[init]));
  EXPECT_TRUE(same_bits(after.c.Dmat, before.c.Dmat));
  EXPECT_TRUE(same_bits(after.c.Kw, before.c.Kw));
  if (before.c.iUndrained != 1) {
    EXPECT_TRUE(same_bits(after.c.PwEnd, before.c.Pw0));
  }
}

std::size_t count_lines(const std::string& text) {
  testing_support::wait_for_quiet_file(fs::path("PlaxisUdsmOutput") / "errdbg.cwy");
  std::ifstream in(fs::path("PlaxisUdsmOutput") / "errdbg.cwy");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);)
    if (line == text) ++n;
  return n;
}

// ---- Non-finite stresses -------------------------------------------------

struct NonFiniteStressCase {
  const char* name;
  std::size_t component;  // 0..5, host order xx yy zz xy yz zx
  double value;
};

void PrintTo(const NonFiniteStressCase& c, std::ostream* os) { *os << c.name; }

class NonFiniteStress : public ::testing::TestWithParam<NonFiniteStressCase> {};

TEST_P(NonFiniteStress, Task1StoresTheStateAsItComesAndMarksThePoint) {
  const auto& c = GetParam();
  auto sig = kK0Stress;
  sig[c.component] = c.value;
  Session s(soft_clay(), sig);
  s.call(1);
  EXPECT_EQ(s.c.StVar0[init], 123.0);
  EXPECT_FALSE(std::isfinite(s.c.StVar0[pm]));
}

// Only the mean stress enters the elastic matrix: a non-finite normal stress
// makes it non-finite, a non-finite shear stress leaves it as it was.
TEST_P(NonFiniteStress, Task3ReturnsANonFiniteMatrixExactlyForANonFiniteMeanStress) {
  const auto& c = GetParam();
  Session s = initialised_point();
  const auto finite_Dmat = s.c.Dmat;
  s.c.Sig0[c.component] = c.value;
  s.call(3);
  if (c.component < 3) {
    EXPECT_FALSE(std::isfinite(s.c.Dmat[0]));
  } else {
    EXPECT_TRUE(same_bits(s.c.Dmat, finite_Dmat));
  }
  EXPECT_EQ(s.c.Dmat[3], 0.0);  // (4, 1) stays 0 whatever the mean stress
}

TEST_P(NonFiniteStress, Task2ReturnsWithTheValuePropagatedIntoSigEnd) {
  const auto& c = GetParam();
  Session s = initialised_point();
  s.c.Sig0[c.component] = c.value;
  const Session before = s;
  s.step(kOedometer);
  expect_task2_invariants(before, s);
  EXPECT_FALSE(std::isfinite(s.c.SigEnd[c.component]));
}

INSTANTIATE_TEST_SUITE_P(BadInput, NonFiniteStress,
                         ::testing::Values(NonFiniteStressCase{"nan_xx", 0, kNaN},
                                           NonFiniteStressCase{"nan_yy", 1, kNaN},
                                           NonFiniteStressCase{"nan_xy", 3, kNaN},
                                           NonFiniteStressCase{"plus_inf_yy", 1, kInf},
                                           NonFiniteStressCase{"minus_inf_zz", 2, -kInf},
                                           NonFiniteStressCase{"minus_inf_zx", 5, -kInf}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Tensile stresses ----------------------------------------------------

constexpr std::array<double, 6> kTensile{50.0, 80.0, 50.0, 0.0, 0.0, 0.0};

TEST(TensileStress, Task1StoresTheInitialStateAsItComes) {
  Session s(soft_clay(), kTensile);
  s.call(1);
  EXPECT_EQ(s.c.StVar0[init], 123.0);
  // pm = p'*exp(...) with a negative mean stress p'.
  EXPECT_FALSE(s.c.StVar0[pm] > 0.0);
}

TEST(TensileStress, Task3ReturnsTheNegativeMatrixOfANegativeBulkModulus) {
  Session s(soft_clay(), kTensile);
  s.initialise();
  EXPECT_LT(s.c.Dmat[0], 0.0);
  EXPECT_LT(s.c.Dmat[21], 0.0);  // G at (4, 4)
}

TEST(TensileStress, Task2IsElasticWhereNoImagePointCanBeFound) {
  auto props = soft_clay();
  props[StepSize] = 1.0;
  Session s(props, kTensile);
  s.initialise();
  const Session before = s;
  const std::size_t lines_before = count_lines(kNoImagePointLine);
  s.step(kOedometer);
  expect_task2_invariants(before, s);
#if !defined(_WIN32)
  // On Windows the logs go to the fixed folder F:\PlaxisUdsmOutput\, shared by
  // every process; the Windows tests check them there.
  EXPECT_EQ(count_lines(kNoImagePointLine), lines_before + 1);
#else
  (void)lines_before;
#endif
  for (std::size_t i = 0; i < 6; ++i) {
    double expected = before.c.Sig0[i];
    for (std::size_t j = 0; j < 6; ++j) expected += before.c.Dmat[i + 6 * j] * kOedometer[j];
    EXPECT_NEAR(s.c.SigEnd[i], expected, kElasticSumTolerance * (1.0 + std::fabs(expected)))
        << "component " << i;
  }
}

// ---- Zero or negative pm -------------------------------------------------

struct BadPmCase {
  const char* name;
  double pm;
};

void PrintTo(const BadPmCase& c, std::ostream* os) { *os << c.name; }

class BadPm : public ::testing::TestWithParam<BadPmCase> {};

TEST_P(BadPm, Task2ReturnsWithoutCheckingPm) {
  Session s = initialised_point(1.0);
  s.c.StVar0[pm] = GetParam().pm;
  const Session before = s;
  s.step(kOedometer);
  expect_task2_invariants(before, s);
}

TEST(BadPmZero, TheLoadingIndexIsNotANumberAndTheStateIsKept) {
  // pm = 0 puts the stress outside the surface; the plastic modulus there is
  // not a number, so the sub-step is elastic and pm and the anisotropy come
  // back as they went in (they came back not a number). The projection
  // centre, which the end of the sub-step moves with pm, does not stay
  // finite.
  for (const double zero : {0.0, -0.0}) {
    Session s = initialised_point(1.0);
    s.c.StVar0[pm] = zero;
    const Session before = s;
    s.step(kOedometer);
    EXPECT_EQ(std::signbit(s.c.StVarEnd[pm]), std::signbit(zero));
    EXPECT_EQ(s.c.StVarEnd[pm], 0.0);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(s.c.StVarEnd[k], before.c.StVar0[k]) << k;
    for (std::size_t k = 0; k < 9; ++k) EXPECT_TRUE(std::isfinite(s.c.StVarEnd[k])) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(BadInput, BadPm,
                         ::testing::Values(BadPmCase{"zero", 0.0}, BadPmCase{"minus_zero", -0.0},
                                           BadPmCase{"negative", -50.0}, BadPmCase{"nan", kNaN}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A state vector never initialised ------------------------------------

TEST(NeverInitialised, Task2IntegratesFromTheZeroStateWithoutCheckingTheMarker) {
  auto props = soft_clay();
  props[StepSize] = 1.0;
  Session s(props);
  s.call(3);  // the host asks for the stiffness but never initialises
  const Session before = s;
  s.step(kOedometer);
  expect_task2_invariants(before, s);
  EXPECT_EQ(s.c.StVarEnd[init], 0.0);
}

// ---- lambda = kappa ------------------------------------------------------

TEST(LambdaEqualsKappa, Task1StopsTheProcess) {
  auto props = soft_clay();
  props[lambda] = props[kappa];
  EXPECT_EXIT(
      {
        Session s(props);
        s.call(1);
      },
      ::testing::ExitedWithCode(1), literal_regex(kMsgLambdaKappa));
}

TEST(LambdaEqualsKappa, Task2IsNotStoppedAndAPlasticStepLosesPm) {
  Session s = initialised_point();
  // Oedometric loading from the K0 state hardens pm; with lambda = kappa its
  // rate has a zero denominator.
  for (int k = 0; k < 3; ++k) {
    s.step(kOedometer);
    s.accept();
    s.call(3);
  }
  ASSERT_TRUE(std::isfinite(s.c.StVar0[pm]));
  s.c.Props[lambda] = s.c.Props[kappa];
  const Session before = s;
  s.step(kOedometer);
  expect_task2_invariants(before, s);
  EXPECT_FALSE(std::isfinite(s.c.StVarEnd[pm]));
}

// ---- An exponent far beyond its range ------------------------------------

// Task 1 with the soft clay at OCR 2, then a task 2 whose Props carry
// n_y = 200: both terms of the search function overflow, no proof settles
// the stretches where it is infinite or not a number, and ImagePoint1 ends
// at its work cap. The sub-step is elastic, and the error log says why in a
// line of its own before the line of the sub-step without an image point.
TEST(ExtremeExponent, Task2IsElasticAndSaysItsSearchReachedTheWorkCap) {
  constexpr testing_support::Param n_y{"n_y#"};
  auto props = soft_clay();
  props[testing_support::OCR] = 2.0;
  props[StepSize] = 1.0;
  Session s(props);
  s.initialise();
  s.c.Props[n_y] = 200.0;
  const Session before = s;
  const std::size_t cap_lines = count_lines(kWorkCapLine);
  const std::size_t no_image_lines = count_lines(kNoImagePointLine);
  const std::array<double, 6> dStrain{0.0, -1e-4, 0.0, 0.0, 0.0, 0.0};
  s.step(dStrain);
  expect_task2_invariants(before, s);
#if !defined(_WIN32)
  // On Windows the logs go to the fixed folder F:\PlaxisUdsmOutput\, shared by
  // every process; the Windows tests check them there.
  EXPECT_EQ(count_lines(kWorkCapLine), cap_lines + 1);
  EXPECT_EQ(count_lines(kNoImagePointLine), no_image_lines + 1);
#else
  (void)cap_lines;
  (void)no_image_lines;
#endif
  for (std::size_t i = 0; i < 6; ++i) {
    double expected = before.c.Sig0[i];
    for (std::size_t j = 0; j < 6; ++j) expected += before.c.Dmat[i + 6 * j] * dStrain[j];
    EXPECT_NEAR(s.c.SigEnd[i], expected, kElasticSumTolerance * (1.0 + std::fabs(expected)))
        << "component " << i;
  }
}

// ---- StepSize of 0 or not a number ---------------------------------------

struct StepSizeCase {
  const char* name;
  double step_size;
};

void PrintTo(const StepSizeCase& c, std::ostream* os) { *os << c.name; }

class OneSubstep : public ::testing::TestWithParam<StepSizeCase> {};

// The count is ours to choose where StepSize gives none: one sub-step, the
// same bits as StepSize = 1.
TEST_P(OneSubstep, GivesTheResultOfStepSizeOne) {
  Session one = initialised_point(1.0);
  Session other = one;
  other.c.Props[StepSize] = GetParam().step_size;
  one.step(kOedometer);
  other.step(kOedometer);
  EXPECT_TRUE(same_bits(one.c.SigEnd, other.c.SigEnd));
  EXPECT_TRUE(same_bits(one.c.StVarEnd, other.c.StVarEnd));
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, OneSubstep,
    ::testing::Values(StepSizeCase{"zero", 0.0}, StepSizeCase{"minus_zero", -0.0},
                      StepSizeCase{"nan", kNaN}, StepSizeCase{"below_one", 0.5},
                      StepSizeCase{"beyond_32_bits", 1e10}, StepSizeCase{"plus_inf", kInf}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Huge strain increments ----------------------------------------------

struct HugeStrainCase {
  const char* name;
  std::array<double, 6> dStrain;
};

void PrintTo(const HugeStrainCase& c, std::ostream* os) { *os << c.name; }

class HugeStrain : public ::testing::TestWithParam<HugeStrainCase> {};

// A negative StepSize asks for |dStrain|/|StepSize/1000| sub-steps; a count
// beyond 32 bits (or one that is not a number) gives one sub-step.
TEST_P(HugeStrain, ACountBeyond32BitsGivesOneSubstep) {
  Session one = initialised_point(1.0);
  Session other = one;
  other.c.Props[StepSize] = -1.0;
  one.step(GetParam().dStrain);
  other.step(GetParam().dStrain);
  EXPECT_TRUE(same_bits(one.c.SigEnd, other.c.SigEnd));
  EXPECT_TRUE(same_bits(one.c.StVarEnd, other.c.StVarEnd));
}

// One sub-step, so that the test does not wait for image-point searches at
// stresses of 1e10 and beyond (the fuzzers drive those).
TEST_P(HugeStrain, AFixedCountReturnsWhateverTheArithmeticGives) {
  Session s = initialised_point(1.0);
  const Session before = s;
  s.step(GetParam().dStrain);
  expect_task2_invariants(before, s);
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, HugeStrain,
    ::testing::Values(HugeStrainCase{"compression_1e10", {0.0, -1e10, 0.0, 0.0, 0.0, 0.0}},
                      HugeStrainCase{"shear_1e300", {0.0, 0.0, 0.0, 1e300, 0.0, 0.0}},
                      HugeStrainCase{"extension_inf", {kInf, 0.0, 0.0, 0.0, 0.0, 0.0}},
                      HugeStrainCase{"nan", {0.0, kNaN, 0.0, 0.0, 0.0, 0.0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Unknown task codes --------------------------------------------------

class UnknownTask : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(UnknownTask, WritesNoArgument) {
  Session s = initialised_point();
  s.c.SigEnd.fill(-7.25);
  s.c.StVarEnd.fill(-7.25);
  s.c.PwEnd = -7.25;
  s.c.iPlastic = -3;
  const Session before = s;
  s.call(GetParam());
  host::HostCall expected = before.c;
  expected.iTask = GetParam();
  EXPECT_TRUE(same_bits(s.c.StVar0, expected.StVar0));
  EXPECT_TRUE(same_bits(s.c.Dmat, expected.Dmat));
  EXPECT_TRUE(same_bits(s.c.Kw, expected.Kw));
  EXPECT_TRUE(same_bits(s.c.SigEnd, expected.SigEnd));
  EXPECT_TRUE(same_bits(s.c.StVarEnd, expected.StVarEnd));
  EXPECT_TRUE(same_bits(s.c.PwEnd, expected.PwEnd));
  EXPECT_EQ(s.c.iPlastic, expected.iPlastic);
  EXPECT_EQ(s.c.nStateVars, expected.nStateVars);
  EXPECT_EQ(s.c.iAttr1, expected.iAttr1);
  EXPECT_EQ(s.c.iAttr4, expected.iAttr4);
}

INSTANTIATE_TEST_SUITE_P(BadInput, UnknownTask,
                         ::testing::Values(0, 7, -1, 100, std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max()));

// ---- Invalid model number ------------------------------------------------

struct InvalidModelCase {
  const char* name;
  std::int32_t iMod;
  std::int32_t task;
};

void PrintTo(const InvalidModelCase& c, std::ostream* os) { *os << c.name; }

class InvalidModel : public ::testing::TestWithParam<InvalidModelCase> {};

TEST_P(InvalidModel, StopsTheProcessWhateverTheTask) {
  const auto& c = GetParam();
  EXPECT_EXIT(
      {
        Session s;
        s.c.iMod = c.iMod;
        s.call(c.task);
      },
      ::testing::ExitedWithCode(1), literal_regex(kMsgInvalidModel));
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, InvalidModel,
    ::testing::Values(InvalidModelCase{"zero_task1", 0, 1}, InvalidModelCase{"two_task2", 2, 2},
                      InvalidModelCase{"minus_one_task4", -1, 4},
                      InvalidModelCase{"int_min_task7", std::numeric_limits<std::int32_t>::min(),
                                       7}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A state-variable count of zero or below -----------------------------

// Task 2 copies the first nStateVars values of StVar0 into StVarEnd: none
// for a count of zero or below, so the step starts from what StVarEnd holds.
TEST(StateVariableCount, ZeroOrBelowCopiesNothing) {
  Session reference = initialised_point();
  Session s = reference;
  s.c.StVarEnd = reference.c.StVar0;
  // The void ratio of the step is read from StVar0 itself.
  s.c.StVar0.fill(kNaN);
  s.c.StVar0[e_current] = reference.c.StVar0[e_current];
  s.c.nStateVars = -1;
  reference.step(kOedometer);
  s.step(kOedometer);
  EXPECT_TRUE(same_bits(s.c.SigEnd, reference.c.SigEnd));
  for (std::size_t i = 0; i < 17; ++i)
    EXPECT_TRUE(same_bits(s.c.StVarEnd[i], reference.c.StVarEnd[i])) << "entry " << i + 1;
}

}  // namespace
}  // namespace tervalin::robustness
