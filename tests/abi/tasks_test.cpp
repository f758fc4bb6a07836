// Tasks 1 to 6 and unknown task codes through the built library, called as
// the host calls them. The logs land in the test's working folder; their
// content is checked in the log tests.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "abi/model_case.h"

namespace tervalin::testing_support {
namespace {

// Everything the library may have written, compared as raw bytes so that a
// NaN compares equal to itself.
bool same_bytes(const host::HostCall& a, const host::HostCall& b) {
  // Padding counts too, so one side has to come from copy_of: plain assignment need not carry
  // padding over. Zeros of opposite sign also count as different here, unlike with EXPECT_EQ.
  return std::memcmp(&a, &b, sizeof(host::HostCall)) == 0;
}

// A byte-for-byte copy (padding included), for same_bytes.
host::HostCall copy_of(const host::HostCall& c) {
  host::HostCall out;
  std::memcpy(static_cast<void*>(&out), &c, sizeof(host::HostCall));
  return out;
}

// Runs task 1 and returns the whole call, with the initial state in StVar0. The parameters must
// pass the checks of task 1, because a stop would end the test program itself. The default point
// (3, 1) stays clear of the report point (1, 1).
host::HostCall initialised(std::array<double, 21> props, std::array<double, 6> sig0,
                           std::int32_t iPos1 = 3, std::int32_t iPos2 = 1) {
  host::HostCall c = make_call(1, props);
  set_sig0(c, sig0);
  c.iPos1 = iPos1;
  c.iPos2 = iPos2;
  c.call(library());
  return c;
}

// StVar lists the 17 expected values in storage order: six for the anisotropy, then alpha_0, pm
// and the void ratio, six for SigC, then Gamma, and 123 as the mark of an initialised point.
struct Task1Case {
  const char* name;
  std::array<double, 6> Sig0;
  double OCR, POP, alpha_0;
  std::array<double, 17> StVar;
};

class Task1 : public ::testing::TestWithParam<Task1Case> {};

// make_call leaves StVar0[16] at 0, so the point counts as not initialised and task 1 fills it.
// The values are compared without a tolerance.
TEST_P(Task1, StoresTheInitialStateInStVar0Only) {
  const Task1Case& c = GetParam();
  std::array<double, 21> props = base_props();
  props[OCR] = c.OCR;
  props[POP] = c.POP;
  props[alpha_0] = c.alpha_0;
  host::HostCall before = make_call(1, props);
  set_sig0(before, c.Sig0);
  before.iPos1 = 4;
  before.iPos2 = 2;
  host::HostCall after = copy_of(before);
  after.call(library());
  for (std::size_t i = 0; i < 17; ++i) {
    EXPECT_EQ(after.StVar0[i], c.StVar[i]) << "state variable " << i + 1;
  }
  // Nothing else is written: the rest of StVar0 and every other argument.
  for (std::size_t i = 0; i < 17; ++i) after.StVar0[i] = before.StVar0[i];
  EXPECT_TRUE(same_bytes(after, before));
}

// The SigC entries agree with (pm - p') * Gamma * A: with OCR 2, (400 - 100) * 0.5 * 0.75 = 112.5.
// The shear case gives the same state as the first one because its q is also 30, the square root
// of 3 * (100 + 100 + 100) = 900.
INSTANTIATE_TEST_SUITE_P(
    Abi, Task1,
    ::testing::Values(
        // p' = 100, q = 30, pm = 200, Gamma = 1, SigC = 100 A.
        Task1Case{"anisotropic",
                  {-90, -120, -90, 0, 0, 0},
                  0,
                  0,
                  0.75,
                  {0.75, 1.5, 0.75, 0, 0, 0, 0.75, 200, 0.8, 75, 150, 75, 0, 0, 0, 1, 123}},
        // OCR 2: pm = 400, Gamma = 0.5, SigC = 150 A.
        Task1Case{"anisotropic_ocr_2",
                  {-90, -120, -90, 0, 0, 0},
                  2,
                  0,
                  0.75,
                  {0.75, 1.5, 0.75, 0, 0, 0, 0.75, 400, 0.8, 112.5, 225, 112.5, 0, 0, 0, 0.5, 123}},
        Task1Case{"isotropic_with_shear",
                  {-100, -100, -100, -10, -10, -10},
                  0,
                  0,
                  0.75,
                  {0.75, 1.5, 0.75, 0, 0, 0, 0.75, 200, 0.8, 75, 150, 75, 0, 0, 0, 1, 123}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Task1Pop, PopLowersTheInitialStressOfPm) {
  // r_y = 1 keeps pm at p' = 100 - 20; X = 2.5, SigC = -50 A.
  std::array<double, 21> props = base_props();
  props[POP] = 20;
  props[r_y] = 1.0;
  const host::HostCall c = initialised(props, {-100, -100, -100, 0, 0, 0});
  EXPECT_EQ(c.StVar0[7], 80.0);
  EXPECT_EQ(c.StVar0[15], 2.5);
  // SigC turns negative because pm lies below p': (80 - 100) * 2.5 = -50, times 0.75 here and 1.5
  // for the next entry.
  EXPECT_EQ(c.StVar0[9], -37.5);
  EXPECT_EQ(c.StVar0[10], -75.0);
}

TEST(Task1Default, ZeroAlpha0StoresTheSinglePrecisionDefault) {
  std::array<double, 21> props = base_props();
  props[alpha_0] = 0.0;
  const host::HostCall c = initialised(props, {-100, -100, -100, 0, 0, 0});
  // This is -0.001 rounded to single precision and widened again; the double -0.001 would fail the
  // exact comparison.
  const double a = -0.0010000000474974513;
  EXPECT_EQ(c.StVar0[6], a);
  // Two normals lose a third of alpha_0 and the second gains two thirds. With alpha_0 = 0.75 the
  // same rule gives 0.75, 1.5 and 0.75, as in the cases above.
  EXPECT_EQ(c.StVar0[0], 1.0 - a / 3.0);
  EXPECT_EQ(c.StVar0[1], 1.0 + 2.0 * a / 3.0);
  EXPECT_EQ(c.StVar0[2], c.StVar0[0]);
  EXPECT_EQ(c.StVar0[16], 123.0);
  EXPECT_EQ(c.Props[alpha_0], 0.0);  // Props is not written back
}

// An isotropic start (stress ratio 0) below the anisotropy 0.3 with an
// even, an odd and a non-integer n_y: pm is stored finite and above p'
// (r_y = 2 > 1), the centre and Gamma finite. The signed distance of the
// stress ratio from the anisotropy stored NaN for n_y = 1.8 and a pm below
// p' for n_y = 3.
class Task1BelowAnisotropy : public ::testing::TestWithParam<double> {};

TEST_P(Task1BelowAnisotropy, StoresAFinitePmAboveTheMeanStress) {
  std::array<double, 21> props = base_props();
  props[N_c] = 1.1;
  props[alpha_0] = 0.3;
  props[n_y] = GetParam();
  const host::HostCall c = initialised(props, {-150, -150, -150, 0, 0, 0});
  ASSERT_EQ(c.StVar0[16], 123.0);
  for (std::size_t i = 0; i < 17; ++i) EXPECT_TRUE(std::isfinite(c.StVar0[i])) << i;
  EXPECT_GT(c.StVar0[7], 150.0);
  const double expected = 150.0 * std::exp(std::log(2.0) * std::pow(0.3 / 1.1, GetParam()) /
                                           std::pow((1.1 - 0.3) / 1.1, GetParam()));
  EXPECT_EQ(c.StVar0[7], expected);
}

INSTANTIATE_TEST_SUITE_P(Abi, Task1BelowAnisotropy, ::testing::Values(2.0, 3.0, 1.8),
                         [](const ::testing::TestParamInfo<double>& i) {
                           return i.param == 2.0 ? "even" : i.param == 3.0 ? "odd" : "non_integer";
                         });

TEST(Task1Guard, InitialisedPointIsLeftAloneEvenAtTheReportPoint) {
  host::HostCall before = make_call(1, base_props());
  set_sig0(before, {-90, -120, -90, 0, 0, 0});
  // With this mark set, task 1 must not compute the state again. The other entries still hold
  // -7.25, so a state written anew would show up.
  before.StVar0[16] = 123.0;
  before.iPos1 = 1;
  before.iPos2 = 1;
  host::HostCall after = copy_of(before);
  after.call(library());
  EXPECT_TRUE(same_bytes(after, before));
}

// An OCR of 0 counts as none given, and 1 must not change the state by even one bit. The uneven
// stress with shear makes this more than a check on round numbers.
TEST(Task1Ocr, OcrOfOneGivesTheSameStateAsNoOcr) {
  std::array<double, 21> props = base_props();
  const std::array<double, 6> sig{-70, -130, -95, 12, -4, 6};
  const host::HostCall plain = initialised(props, sig);
  props[OCR] = 1.0;
  const host::HostCall ocr1 = initialised(props, sig);
  EXPECT_EQ(std::memcmp(plain.StVar0.data(), ocr1.StVar0.data(), 17 * sizeof(double)), 0);
}

struct StiffnessCase {
  const char* name;
  double p;  // host-sign mean stress on the three normals
  std::int32_t iUndrained;
  double D11, D12, G, Kw;
};

class Task3 : public ::testing::TestWithParam<StiffnessCase> {};

// kappa 0.01, nu 0.2, void ratio 1.
TEST_P(Task3, ReturnsTheElasticMatrixAndFluidModulus) {
  const StiffnessCase& c = GetParam();
  // Both task codes must give the same answer for the same input.
  for (std::int32_t task : {3, 6}) {
    host::HostCall before = make_call(task, base_props());
    set_sig0(before, {c.p, c.p, c.p, -3, 4, 5});
    // The void ratio comes from the state and not from e_0 in Props: 1 + e is 2 here, while e_0 =
    // 0.8 would give 1.8 and a softer matrix.
    before.StVar0[8] = 1.0;
    before.iUndrained = c.iUndrained;
    host::HostCall after = copy_of(before);
    after.call(library());
    SCOPED_TRACE("task " + std::to_string(task));
    for (std::size_t i = 0; i < 6; ++i) {
      for (std::size_t j = 0; j < 6; ++j) {
        double expected = 0.0;
        // Normal and shear parts are not coupled, so what lies outside the two blocks must be
        // zero, even with the shear stresses set above.
        if (i < 3 && j < 3) expected = i == j ? c.D11 : c.D12;
        if (i >= 3 && i == j) expected = c.G;
        EXPECT_EQ(after.Dmat[i + 6 * j], expected) << "(" << i + 1 << ", " << j + 1 << ")";
      }
    }
    EXPECT_EQ(after.Kw, c.Kw);
    // Putting the two outputs back lets the byte comparison cover all the other arguments.
    after.Dmat = before.Dmat;
    after.Kw = before.Kw;
    EXPECT_TRUE(same_bytes(after, before)) << "an argument other than Dmat and Kw was written";
  }
}

// At p = -100, K = 100 * 2 / 0.01 = 20000 and G = 0.75 K = 15000, so D11 = K + 4G/3 = 40000 and
// D12 = K - 2G/3 = 10000. Flag 2 must act like 0 and give no fluid modulus. The long constant
// needs its last digits because Kw is compared exactly.
INSTANTIATE_TEST_SUITE_P(
    Abi, Task3,
    ::testing::Values(StiffnessCase{"drained_100", -100, 0, 40000, 10000, 15000, 0},
                      StiffnessCase{"undrained_100", -100, 1, 40000, 10000, 15000,
                                    (149.4999999999999 - 2.0) * 10000.0},
                      StiffnessCase{"undrained_flag_2_is_drained", -100, 2, 40000, 10000, 15000, 0},
                      StiffnessCase{"compression_1_5_unchanged", -1.5, 0, 600, 150, 225, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The pair holds the mean stress passed in and the one it is moved to.
class Task3Clamp : public ::testing::TestWithParam<std::array<double, 2>> {};

// A mean stress near zero gives the matrix of the stress it is moved to.
TEST_P(Task3Clamp, NearZeroMeanStressIsMovedToPlusOrMinusOne) {
  const auto [p, p_used] = GetParam();
  host::HostCall near = make_call(3, base_props()), ref = make_call(3, base_props());
  set_sig0(near, {p, p, p, 0, 0, 0});
  set_sig0(ref, {p_used, p_used, p_used, 0, 0, 0});
  near.StVar0[8] = ref.StVar0[8] = 0.5;
  near.iUndrained = ref.iUndrained = 1;
  near.call(library());
  ref.call(library());
  EXPECT_EQ(near.Dmat, ref.Dmat);
  EXPECT_EQ(near.Kw, ref.Kw);
  // Index 21 is 3 + 6 * 3, the first shear entry on the diagonal. For p_used = -1 it is 150 * 0.75
  // = 112.5; for 1 it is -112.5, so the sign of the stress carries through.
  EXPECT_EQ(near.Dmat[21], p_used * 1.5 / -0.01 * 0.75);  // G = 0.75 K
}

// A magnitude below 1 becomes 1 and keeps its sign; zero goes to -1, the compression side.
INSTANTIATE_TEST_SUITE_P(Abi, Task3Clamp,
                         ::testing::Values(std::array<double, 2>{0.0, -1.0},
                                           std::array<double, 2>{-0.4, -1.0},
                                           std::array<double, 2>{0.5, 1.0},
                                           std::array<double, 2>{0.999, 1.0}));

TEST(Task4, ReportsSeventeenStateVariables) {
  host::HostCall before = make_call(4, base_props());
  // -1 is no possible count, so a task that writes nothing fails the check for 17.
  before.nStateVars = -1;
  host::HostCall after = copy_of(before);
  after.call(library());
  EXPECT_EQ(after.nStateVars, 17);
  after.nStateVars = before.nStateVars;
  EXPECT_TRUE(same_bytes(after, before));
}

TEST(Task5, ReportsTheFourAttributeFlags) {
  host::HostCall before = make_call(5, base_props());
  // 9 differs from both expected flag values, so a flag left unwritten is noticed.
  before.iAttr1 = before.iAttr2 = before.iAttr3 = before.iAttr4 = 9;
  host::HostCall after = copy_of(before);
  after.call(library());
  EXPECT_EQ(after.iAttr1, 1);
  EXPECT_EQ(after.iAttr2, 1);
  EXPECT_EQ(after.iAttr3, 0);
  EXPECT_EQ(after.iAttr4, 0);
  after.iAttr1 = after.iAttr2 = after.iAttr3 = after.iAttr4 = 9;
  EXPECT_TRUE(same_bytes(after, before));
}

class UnknownTask : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(UnknownTask, WritesNoArgument) {
  host::HostCall before = make_call(GetParam(), base_props());
  set_sig0(before, {-100, -100, -100, 0, 0, 0});
  host::HostCall after = copy_of(before);
  after.call(library());
  EXPECT_TRUE(same_bytes(after, before));
}

// 0 and 7 lie just outside the known codes 1 to 6.
INSTANTIATE_TEST_SUITE_P(Abi, UnknownTask, ::testing::Values(0, 7, -1, 123456));

// Parameters that would stop task 1 (lambda = kappa, OCR with POP, a
// negative POP) are not checked by the other tasks: each answers exactly as
// it does for a valid set, since none of them reads lambda, OCR or POP.
TEST(ChecksOnlyInTask1, OtherTasksAcceptAnyParameterSet) {
  std::array<double, 21> props = base_props();
  props[lambda] = props[kappa];  // would stop task 1
  props[OCR] = 2;
  props[POP] = -10;
  for (std::int32_t task : {3, 4, 5, 6}) {
    SCOPED_TRACE("task " + std::to_string(task));
    host::HostCall c = make_call(task, props);
    host::HostCall valid = make_call(task, base_props());
    // Both calls get the same stress, state and drainage flag, so their answers could differ only
    // through the parameters.
    for (host::HostCall* call : {&c, &valid}) {
      set_sig0(*call, {-100, -100, -100, 0, 0, 0});
      call->StVar0[8] = 1.0;
      call->iUndrained = 1;
      call->call(library());
    }
    EXPECT_EQ(c.Dmat, valid.Dmat);
    EXPECT_EQ(c.Kw, valid.Kw);
    EXPECT_EQ(c.nStateVars, 17);
    EXPECT_EQ(c.iAttr1, valid.iAttr1);
    EXPECT_EQ(c.iAttr2, valid.iAttr2);
  }
  host::HostCall stiffness = make_call(3, props);
  set_sig0(stiffness, {-100, -100, -100, 0, 0, 0});
  stiffness.StVar0[8] = 1.0;
  stiffness.call(library());
  EXPECT_GT(stiffness.Dmat[0], 0.0) << "task 3 filled the matrix";

  // Task 2 integrates: the stress moves with the strain and the state is
  // copied and advanced (lambda = kappa makes the hardening rate infinite,
  // which task 2 does not refuse either).
  host::HostCall c = make_call(2, props);
  set_sig0(c, {-100, -100, -100, 0, 0, 0});
  // The state is made with the base parameters, since task 1 would stop the process on props. It
  // supplies the mark 123 and the Gamma checked below.
  c.StVar0 = initialised(base_props(), {-100, -100, -100, 0, 0, 0}).StVar0;
  // Task 2 is given the matrix of an earlier task 3 call, as when a host drives a point.
  c.Dmat = stiffness.Dmat;
  c.dStrain[1] = -1e-4;
  // The fill separates an output that was not written from one that merely kept the old stress of
  // -100.
  c.SigEnd.fill(7.0);
  c.StVarEnd.fill(7.0);
  c.call(library());
  EXPECT_NE(c.SigEnd[1], 7.0);
  EXPECT_NE(c.SigEnd[1], -100.0) << "the strain increment moved the stress";
  EXPECT_EQ(c.StVarEnd[16], 123.0) << "the state was copied";
  EXPECT_EQ(c.StVarEnd[15], c.StVar0[15]) << "Gamma kept";
}

// One call object goes through task 3 and then task 2, so the matrix and Kw that task 2 must not
// touch hold real results and not the fill value.
TEST(Task2, LeavesTheStiffnessAloneAndReportsElasticPlasticity) {
  host::HostCall c = make_call(3, base_props());
  set_sig0(c, {-90, -120, -90, 0, 0, 0});
  c.StVar0 = initialised(base_props(), {-90, -120, -90, 0, 0, 0}).StVar0;
  c.call(library());
  c.iTask = 2;
  // 5 is a value that task 2 has to overwrite: a small elastic step must report 0.
  c.iPlastic = 5;
  c.dStrain[1] = -1e-5;
  const std::array<double, 36> Dmat = c.Dmat;
  const double Kw = c.Kw;
  c.call(library());
  EXPECT_EQ(c.iPlastic, 0);
  EXPECT_EQ(c.Dmat, Dmat);
  EXPECT_EQ(c.Kw, Kw);
}

}  // namespace
}  // namespace tervalin::testing_support
