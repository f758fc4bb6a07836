// The library's results do not depend on the caller's floating-point state:
// element paths called with another rounding mode, with flush-to-zero and
// denormals-are-zero, with every exception unmasked, with the x87 precision
// control at 53 or 64 bits, and from a new thread (on Windows one made by
// CreateThread, at Windows's default control word 0x27F) give the same bits
// as from the default state. And every export gives the caller its state
// back as it was, its exception flags included.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "abi/caller_fp_state.h"
#include "abi/export_lookup.h"
#include "abi/model_case.h"

namespace tervalin::testing_support {
namespace {

// A soft clay (N_c above alpha_0): from a K0 state its paths go through
// both branches with image points found and hardening on both. (The hand
// set of base_props, N_c below alpha_0, meets a loading index that is not a
// number on its first plastic sub-steps, after which nothing hardens and
// its image-point searches run to their limits.)
std::array<double, 21> soft_clay_props() {
  return {0.02, 0.2, 0.2, 1.2, 0.9, 1.0, 2, 2, 2, 1.5, 10, 0.5, 1, 1, 0.2, 0.01, 0, 1.2, 0, 0, 4};
}

// A path through both branches: normally consolidated loading on the
// surface, unloading inside it, reloading; drained or undrained. With
// `subnormal_shear` the shear stress starts at a subnormal value and no
// shear strain is applied, so that the shear components stay subnormal
// through the path and flush-to-zero or denormals-are-zero would change them.
std::vector<double> run_path(std::int32_t iUndrained, bool subnormal_shear) {
  std::array<double, 21> props = soft_clay_props();
  props[StepSize] = 4.0;
  host::HostCall c = make_call(1, props);
  c.iUndrained = iUndrained;
  set_sig0(c, {-60, -100, -60, -3, 2, -1});
  if (subnormal_shear) set_sig0(c, {-60, -100, -60, -1e-310, 3e-311, 0});
  c.call(library());
  std::vector<double> out(c.StVar0.begin(), c.StVar0.begin() + 17);
  const std::array<std::array<double, 6>, 3> stages{{
      {0.0001, -0.0006, 0.0001, 0.0002, 0, 0},
      {-0.0001, 0.0004, -0.0001, -0.0001, 0.00005, 0},
      {0.00005, -0.0008, 0.00005, 0.0003, 0, -0.0001},
  }};
  for (const auto& d : stages) {
    for (int k = 0; k < 8; ++k) {
      c.iTask = 3;
      c.call(library());
      for (std::size_t i = 0; i < 6; ++i) c.dStrain[i] = subnormal_shear && i >= 3 ? 0.0 : d[i];
      c.iTask = 2;
      c.call(library());
      out.insert(out.end(), c.Dmat.begin(), c.Dmat.end());
      out.push_back(c.Kw);
      out.insert(out.end(), c.SigEnd.begin(), c.SigEnd.begin() + 6);
      out.push_back(c.PwEnd);
      out.insert(out.end(), c.StVarEnd.begin(), c.StVarEnd.begin() + 17);
      std::copy(c.SigEnd.begin(), c.SigEnd.begin() + 6, c.Sig0.begin());
      std::copy(c.StVarEnd.begin(), c.StVarEnd.begin() + 17, c.StVar0.begin());
      c.Pw0 = c.PwEnd;
    }
  }
  return out;
}

std::vector<double> run_paths() {
  std::vector<double> out;
  for (const auto& [iUndrained, subnormal_shear] : {std::pair{0, false}, {1, false}, {0, true}}) {
    const std::vector<double> path = run_path(iUndrained, subnormal_shear);
    out.insert(out.end(), path.begin(), path.end());
  }
  return out;
}

// The outputs from the default state, run once per test program.
const std::vector<double>& reference() {
  static const std::vector<double> ref = [] {
    std::vector<double> r;
    with_caller_fp_state({kMxcsrDefault, kX87Extended, false}, [&] { r = run_paths(); });
    return r;
  }();
  return ref;
}

// Compares bit patterns, so that -0 against +0 and NaN payloads count.
void expect_same_bits(const std::vector<double>& ref, const std::vector<double>& got) {
  ASSERT_EQ(ref.size(), got.size());
  std::size_t differing = 0, first = ref.size();
  for (std::size_t i = 0; i < ref.size(); ++i) {
    if (std::bit_cast<std::uint64_t>(ref[i]) != std::bit_cast<std::uint64_t>(got[i])) {
      if (differing++ == 0) first = i;
    }
  }
  EXPECT_EQ(differing, 0u) << "first at value " << first << ": " << ref[first] << " against "
                           << got[first];
}

struct StateCase {
  const char* name;
  CallerFpState state;
};

std::ostream& operator<<(std::ostream& os, const StateCase& c) { return os << c.name; }

class CallerState : public ::testing::TestWithParam<StateCase> {};

TEST_P(CallerState, ResultsAreThoseOfTheDefaultStateBitForBit) {
  const std::vector<double>& ref = reference();
  std::vector<double> got;
  with_caller_fp_state(GetParam().state, [&] { got = run_paths(); });
  expect_same_bits(ref, got);
}

constexpr std::uint32_t kFtzDaz = kMxcsrDefault | kMxcsrFtz | kMxcsrDaz;
constexpr std::uint32_t kUnmasked = kMxcsrDefault & ~kMxcsrExceptionMasks;

INSTANTIATE_TEST_SUITE_P(
    Library, CallerState,
    ::testing::Values(
        StateCase{"flush_to_zero_and_denormals_are_zero", {kFtzDaz, {}, false}},
        StateCase{"round_up", {kMxcsrDefault | kMxcsrRoundUp, {}, false}},
        StateCase{"round_down", {kMxcsrDefault | kMxcsrRoundDown, {}, false}},
        StateCase{"round_toward_zero", {kMxcsrDefault | kMxcsrRoundToZero, {}, false}},
        // Inexact unmasked too: nearly every operation would trap.
        StateCase{"every_exception_unmasked", {kUnmasked, {}, false}},
        StateCase{"x87_53_bit_precision", {{}, kX87Double, false}},
        StateCase{"x87_64_bit_precision", {{}, kX87Extended, false}},
        // 64-bit precision, rounding down, exceptions masked.
        StateCase{"x87_round_down", {{}, 0x77F, false}},
        StateCase{"x87_53_bit_with_flush_to_zero_and_round_up",
                  {kFtzDaz | kMxcsrRoundUp, kX87Double, false}},
        // On Windows: CreateThread, at the thread's own x87 state.
        StateCase{"new_thread", {{}, {}, true}},
        StateCase{"new_thread_with_flush_to_zero", {kFtzDaz, {}, true}},
        StateCase{"new_thread_round_toward_zero", {kMxcsrDefault | kMxcsrRoundToZero, {}, true}}),
    [](const ::testing::TestParamInfo<StateCase>& i) { return std::string(i.param.name); });

// Subnormal values through the library, checked against their own values
// rather than against another run: a library that computed with
// flush-to-zero or denormals-are-zero set (its own state, not the caller's)
// would give the same bits in every run and pass the comparisons above.
// Each case is called from the default state and with the caller's
// flush-to-zero and denormals-are-zero set.
struct SubnormalCase {
  const char* name;
  CallerFpState state;
};

std::ostream& operator<<(std::ostream& os, const SubnormalCase& c) { return os << c.name; }

class Subnormal : public ::testing::TestWithParam<SubnormalCase> {};

// An initialised soft-clay point at OCR 2, inside its yield surface, with
// the elastic matrix of task 3.
host::HostCall overconsolidated_point() {
  std::array<double, 21> props = soft_clay_props();
  props[OCR] = 2.0;
  props[StepSize] = 1.0;
  host::HostCall c = make_call(1, props);
  c.iPos1 = 5;
  set_sig0(c, {-100, -100, -100, 0, 0, 0});
  c.call(library());
  c.iTask = 3;
  c.call(library());
  c.iTask = 2;
  return c;
}

TEST_P(Subnormal, ShearStrainOfTenToTheMinus310GivesItsElasticStress) {
  // A pure shear strain on an isotropic stress: the loading index is 0 and
  // the sub-step elastic, so SigEnd_xy = G * 1e-310, about 8e-307 (a
  // normal number from a subnormal input). Denormals-are-zero gives -0.
  std::array<double, 6> sig_end{};
  double G = 0;
  with_caller_fp_state(GetParam().state, [&] {
    host::HostCall c = overconsolidated_point();
    G = c.Dmat[3 + 6 * 3];
    c.dStrain[3] = 1e-310;
    c.call(library());
    std::copy(c.SigEnd.begin(), c.SigEnd.begin() + 6, sig_end.begin());
  });
  ASSERT_GT(G, 1000.0);
  EXPECT_EQ(sig_end[3], G * 1e-310);
  EXPECT_GT(sig_end[3], 0.0);
}

TEST_P(Subnormal, SubnormalShearStressIsCarriedThroughASubStep) {
  // A shear stress of -1e-310 (host sign) with no strain: SigEnd is Sig0
  // bit for bit, the subnormal components included (sigma + 0 in model
  // sign). Flush-to-zero or denormals-are-zero would give -0 or +0.
  std::array<double, 6> sig_end{};
  with_caller_fp_state(GetParam().state, [&] {
    host::HostCall c = overconsolidated_point();
    set_sig0(c, {-100, -100, -100, -1e-310, 3e-311, 0});
    c.call(library());
    std::copy(c.SigEnd.begin(), c.SigEnd.begin() + 6, sig_end.begin());
  });
  EXPECT_EQ(std::bit_cast<std::uint64_t>(sig_end[3]), std::bit_cast<std::uint64_t>(-1e-310));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(sig_end[4]), std::bit_cast<std::uint64_t>(3e-311));
}

TEST_P(Subnormal, SubnormalAnisotropyShearGrowsWithTheAnisotropy) {
  // A normally consolidated point loaded on its surface with a subnormal
  // shear entry alpha_xy = 1e-310 in its anisotropy: the law scales the
  // whole vector, so alpha_xy ends as 1e-310 times the growth of the
  // vertical entry, a subnormal intermediate and result.
  std::array<double, 17> before{}, after{};
  with_caller_fp_state(GetParam().state, [&] {
    host::HostCall c = make_call(1, soft_clay_props());
    c.iPos1 = 6;
    set_sig0(c, {-60, -100, -60, 0, 0, 0});
    c.call(library());
    c.StVar0[3] = 1e-310;
    c.iTask = 3;
    c.call(library());
    c.dStrain[0] = 0.0001;
    c.dStrain[1] = -0.0006;
    c.dStrain[2] = 0.0001;
    c.iTask = 2;
    c.call(library());
    std::copy(c.StVar0.begin(), c.StVar0.begin() + 17, before.begin());
    std::copy(c.StVarEnd.begin(), c.StVarEnd.begin() + 17, after.begin());
  });
  ASSERT_GT(after[7], before[7]) << "the step must harden";
  const double growth = (after[1] - 1.0) / (before[1] - 1.0);
  ASSERT_NE(growth, 1.0);
  // Subnormals near 1e-310 hold about 14 significant digits.
  EXPECT_NEAR(after[3], 1e-310 * growth, 1e-310 * 1e-9);
  EXPECT_NE(after[3], 1e-310);
}

INSTANTIATE_TEST_SUITE_P(
    Library, Subnormal,
    ::testing::Values(SubnormalCase{"default_state", {kMxcsrDefault, {}, false}},
                      SubnormalCase{"caller_flush_to_zero", {kFtzDaz, {}, false}},
                      SubnormalCase{"new_thread_with_flush_to_zero", {kFtzDaz, {}, true}}),
    [](const ::testing::TestParamInfo<SubnormalCase>& i) { return std::string(i.param.name); });

// The caller's state as it stands after a call, for the state it set before.
struct ObservedState {
  std::uint32_t mxcsr;
  std::uint16_t x87;
};

TEST(CallerStateIsGivenBack, ByEveryKindOfExport) {
  // A state unlike the library's, with flags of the caller's own raised.
  const std::uint32_t set_mxcsr = kMxcsrDefault | kMxcsrFtz | kMxcsrRoundDown | 0x0004;
  const std::uint16_t set_x87 = kX87Double | 0x0800;  // 53 bits, round up
  const host::HostLibrary& lib = library();
  ObservedState after_user_mod{}, after_catalogue{}, after_alias{};
  with_caller_fp_state({set_mxcsr, set_x87, false}, [&] {
    host::HostCall c = make_call(1, base_props());
    set_sig0(c, {-60, -100, -60, 0, 0, 0});
    c.call(lib);
    c.iTask = 3;
    c.call(lib);
    c.dStrain[1] = -0.001;
    c.iTask = 2;
    c.call(lib);
    after_user_mod = {read_mxcsr(), read_x87_control_word()};
    std::int32_t model = 1, index = 3, n = 0;
    char name[255];
    lib.GETPARAMNAME(&model, &index, name);
    lib.GETSTATEVARCOUNT(&model, &n);
    after_catalogue = {read_mxcsr(), read_x87_control_word()};
  });
  with_caller_fp_state({set_mxcsr, set_x87, false}, [&] {
    std::int32_t model = 1, n = 0;
    const auto getparamcount = find_export_as<host::ModelCountFn>("getparamcount");
    ASSERT_NE(getparamcount, nullptr);
    getparamcount(&model, &n);
    after_alias = {read_mxcsr(), read_x87_control_word()};
  });
  // The library's arithmetic raises the inexact flag (0x20); the caller
  // must not see it, and must keep its own divide-by-zero flag (0x04).
  for (const auto& [what, seen] : {std::pair{"USER_MOD", after_user_mod},
                                   {"the catalogue", after_catalogue},
                                   {"getparamcount", after_alias}}) {
    EXPECT_EQ(seen.mxcsr, set_mxcsr) << "after " << what;
    EXPECT_EQ(seen.x87, set_x87) << "after " << what;
  }
}

#if defined(_WIN32)
// The Windows test programs run again on a CreateThread thread
// (tests/windows/create_thread_main.cpp): there the tests meet the state
// of Windows's own threads.
TEST(WindowsThread, StartsWithTheX87PrecisionOfWindows) {
  const char* on_thread = std::getenv("TERVALIN_TEST_THREAD");
  if (on_thread == nullptr || *on_thread == '\0') GTEST_SKIP() << "on the main thread";
  EXPECT_EQ(read_x87_control_word(), kX87Double);
}
#endif

// On Windows the library's x87 code (pow, exp) raises the precision flag;
// the caller gets back the x87 flags it had, with or without a flag of its
// own raised before the call.
TEST(CallerStateIsGivenBack, X87ExceptionFlagsAsTheCallerHadThem) {
  constexpr std::uint16_t kFlags = 0x3F;
  for (const bool own_flag : {false, true}) {
    host::HostCall c = make_call(1, base_props());
    set_sig0(c, {-60, -100, -60, -3, 2, -1});
    clear_x87_flags();
    if (own_flag) raise_x87_precision_flag();
    const std::uint16_t before = read_x87_status_word() & kFlags;
    c.call(library());
    c.iTask = 3;
    c.call(library());
    c.dStrain[1] = -0.002;
    c.iTask = 2;
    c.call(library());
    const std::uint16_t after = read_x87_status_word() & kFlags;
    clear_x87_flags();
    EXPECT_EQ(after, before) << (own_flag ? "with" : "without") << " a flag of the caller's";
    EXPECT_EQ(before != 0, own_flag);
  }
}

}  // namespace
}  // namespace tervalin::testing_support
