// The elastic stiffness of tasks 3 and 6, with values worked out by hand.
#include "material/elasticity.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "common/constants.h"

namespace tervalin {
namespace {

// Checks elastic_stiffness against moduli worked out by hand and against a second evaluation of
// the same formulas. The tests fill in just kappa and nu, pass them with a host-sign stress, e and
// an integer drainage switch, and read K, G, Dmat and Kw from the result. The rounding tests share
// one table of cases and one reference evaluation; a separate test proves that the table can tell
// the orders apart, so a change to the table has to keep both passing. The rest cover the clamp on
// small mean stresses, the switch, and inputs that give negative or non-finite moduli.
Parameters stiffness_params(double kappa, double nu) {
  Parameters prm{};
  prm.kappa = kappa;
  prm.nu = nu;
  return prm;
}

// The expected values follow from K by fixed factors. For p = -1.5: K = -1.5*2/(-0.01) = 300, G =
// 1.5*0.6*300/1.2 = 225, D11 = 450*0.8/0.6 = 600 and D12 = 450*0.2/0.6 = 150.
struct StiffnessCase {
  const char* name;
  double p;  // mean stress of Sig0, host sign (applied to the three normals)
  double K, G, D11, D12;
};

class ElasticStiffnessCases : public ::testing::TestWithParam<StiffnessCase> {};

// kappa 0.01, nu 0.2, e 1: K = 200 * |p| for a compressive p; G = 0.75 K;
// D11 = 2 K and D12 = K / 2.
TEST_P(ElasticStiffnessCases, MatrixHoldsTheModuliInTheirPlaces) {
  const StiffnessCase& c = GetParam();
  const double Sig0[6] = {c.p, c.p, c.p, 7.0, -3.0, 2.0};  // shear does not enter
  const ElasticStiffness el = elastic_stiffness(stiffness_params(0.01, 0.2), Sig0, 1.0, 0);
  EXPECT_EQ(el.K, c.K);
  EXPECT_EQ(el.G, c.G);
  for (std::size_t i = 0; i < 6; ++i) {
    for (std::size_t j = 0; j < 6; ++j) {
      double expected = 0.0;
      // The normal components form a full 3x3 block, while shear has one entry per row, on the
      // diagonal; coupling between normal and shear must be exactly zero. G rather than 2G there
      // fits engineering shear strains.
      if (i < 3 && j < 3) expected = (i == j) ? c.D11 : c.D12;
      if (i >= 3 && i == j) expected = c.G;
      EXPECT_EQ(el.Dmat[mat_index(i, j)], expected) << "(" << i << ", " << j << ")";
    }
  }
  EXPECT_EQ(el.Kw, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Elasticity, ElasticStiffnessCases,
    ::testing::Values(StiffnessCase{"compression_100", -100.0, 20000.0, 15000.0, 40000.0, 10000.0},
                      StiffnessCase{"compression_1_5_unchanged", -1.5, 300.0, 225.0, 600.0, 150.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The moduli are formed in the order the model states, which fixes their
// rounding: G = ((1.5*(1 - 2nu))*K)/(1 + nu), D11 = ((2G)*(1 - nu))/(1 - 2nu),
// D12 = ((2G)*nu)/(1 - 2nu), Kw = (149.4999999999999 - (1 + nu)/(1 - 2nu))*(2G/3).
// With nu = 0.2 and K = 20000 most other orders round alike; the cases
// below are chosen so that every other plausible order of each formula
// rounds differently in at least one of them.
struct RoundingCase {
  const char* name;
  double nu, p, e, kappa;
};

struct Moduli {
  double K, G, D11, D12, Kw;
};

// C++ groups * and / from left to right, so the lines below fix the order, and each modulus takes
// the already rounded one it depends on. There is no clamp here, so a case needs |p| of at least 1
// to be comparable with elastic_stiffness. The minus on kappa makes K positive in compression:
// -80*1.8/(-0.01) = 14400.
Moduli in_stated_order(const RoundingCase& c) {
  Moduli m;
  m.K = c.p * (1.0 + c.e) / (-c.kappa);
  m.G = 1.5 * (1.0 - 2.0 * c.nu) * m.K / (1.0 + c.nu);
  // Doubling G is exact in binary, so the rounding depends on whether the product with (1 - nu) is
  // formed before the division.
  m.D11 = 2.0 * m.G * (1.0 - c.nu) / (1.0 - 2.0 * c.nu);
  m.D12 = 2.0 * m.G * c.nu / (1.0 - 2.0 * c.nu);
  m.Kw = (149.4999999999999 - (1.0 + c.nu) / (1.0 - 2.0 * c.nu)) * (2.0 * m.G / 3.0);
  return m;
}

const RoundingCase kRoundingCases[] = {
    {"nu_0_3_p_80", 0.3, -80, 0.8, 0.01},     {"nu_0_35_p_100", 0.35, -100, 1.0, 0.01},
    {"nu_0_2_p_80", 0.2, -80, 0.8, 0.01},     {"nu_0_3_p_100", 0.3, -100, 1.0, 0.01},
    {"nu_0_33_p_150", 0.33, -150, 1.2, 0.02},
};

class ModuliRounding : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(ModuliRounding, FollowTheStatedOrderToTheLastBit) {
  const RoundingCase& c = GetParam();
  const double Sig0[6] = {c.p, c.p, c.p, 0, 0, 0};
  // The switch has to be 1: with another value Kw is 0 and the last comparison fails.
  const ElasticStiffness el = elastic_stiffness(stiffness_params(c.kappa, c.nu), Sig0, c.e, 1);
  const Moduli m = in_stated_order(c);
  EXPECT_EQ(el.K, m.K);
  EXPECT_EQ(el.G, m.G);
  EXPECT_EQ(el.Dmat[mat_index(0, 0)], m.D11);
  EXPECT_EQ(el.Dmat[mat_index(1, 0)], m.D12);
  EXPECT_EQ(el.Dmat[mat_index(3, 3)], m.G);
  EXPECT_EQ(el.Kw, m.Kw);
}

INSTANTIATE_TEST_SUITE_P(Elasticity, ModuliRounding, ::testing::ValuesIn(kRoundingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The cases above can fail: each other order of a formula gives another
// double in at least one of them.
TEST(ModuliRounding, EveryOtherOrderRoundsDifferentlyInSomeCase) {
  using Order = double (*)(const RoundingCase&, const Moduli&);
  // Both members are plain function pointers, so the lambdas stored in them must stay free of
  // captures to convert. The alternatives take K and G from the stated order, so a difference
  // comes from the one formula under test and not from its inputs.
  struct Named {
    const char* name;
    Order value;     // the formula in another order
    Order expected;  // the same quantity in the stated order
  };
  const auto G = [](const RoundingCase&, const Moduli& m) { return m.G; };
  const auto D11 = [](const RoundingCase&, const Moduli& m) { return m.D11; };
  const auto D12 = [](const RoundingCase&, const Moduli& m) { return m.D12; };
  const auto Kw = [](const RoundingCase&, const Moduli& m) { return m.Kw; };
  const Named others[] = {
      {"G = 3K(1-2nu)/(2(1+nu))",
       [](const RoundingCase& c, const Moduli& m) {
         return 3.0 * m.K * (1.0 - 2.0 * c.nu) / (2.0 * (1.0 + c.nu));
       },
       G},
      {"G = 1.5K(1-2nu)/(1+nu)",
       [](const RoundingCase& c, const Moduli& m) {
         return 1.5 * m.K * (1.0 - 2.0 * c.nu) / (1.0 + c.nu);
       },
       G},
      {"G = 1.5((1-2nu)K/(1+nu))",
       [](const RoundingCase& c, const Moduli& m) {
         return 1.5 * ((1.0 - 2.0 * c.nu) * m.K / (1.0 + c.nu));
       },
       G},
      {"G = 1.5(1-2nu)/(1+nu)K",
       [](const RoundingCase& c, const Moduli& m) {
         return 1.5 * (1.0 - 2.0 * c.nu) / (1.0 + c.nu) * m.K;
       },
       G},
      {"G = 1.5(1-2nu)(K/(1+nu))",
       [](const RoundingCase& c, const Moduli& m) {
         return 1.5 * (1.0 - 2.0 * c.nu) * (m.K / (1.0 + c.nu));
       },
       G},
      {"G = (1-2nu)K 1.5/(1+nu)",
       [](const RoundingCase& c, const Moduli& m) {
         return (1.0 - 2.0 * c.nu) * m.K * 1.5 / (1.0 + c.nu);
       },
       G},
      {"D11 = 2G((1-nu)/(1-2nu))",
       [](const RoundingCase& c, const Moduli& m) {
         return 2.0 * m.G * ((1.0 - c.nu) / (1.0 - 2.0 * c.nu));
       },
       D11},
      {"D12 = 2G(nu/(1-2nu))",
       [](const RoundingCase& c, const Moduli& m) {
         return 2.0 * m.G * (c.nu / (1.0 - 2.0 * c.nu));
       },
       D12},
      {"Kw = (...)2G/3",
       [](const RoundingCase& c, const Moduli& m) {
         // Multiplies by G before dividing by 3, whereas the stated order rounds 2G/3 first.
         return (149.4999999999999 - (1.0 + c.nu) / (1.0 - 2.0 * c.nu)) * 2.0 * m.G / 3.0;
       },
       Kw},
      {"Kw = (...)(2/3)G",
       [](const RoundingCase& c, const Moduli& m) {
         return (149.4999999999999 - (1.0 + c.nu) / (1.0 - 2.0 * c.nu)) * (2.0 / 3.0 * m.G);
       },
       Kw},
  };
  for (const Named& other : others) {
    bool told_apart = false;
    for (const RoundingCase& c : kRoundingCases) {
      const Moduli m = in_stated_order(c);
      // One differing case is enough for a formula, and the flag starts afresh for each one. The
      // exact != is intended: the orders differ by rounding alone.
      if (other.value(c, m) != other.expected(c, m)) told_apart = true;
    }
    EXPECT_TRUE(told_apart) << other.name << " rounds like the stated order in every case";
  }
}

// A mean stress of magnitude below 1 is moved to magnitude 1 with its sign kept, and zero counts
// as compression: -0.4 becomes -1, 0.5 becomes 1, 0 becomes -1. The cases at exactly -1 and 1 pin
// the boundary, where nothing changes.
struct ClampCase {
  const char* name;
  double p;
  double p_used;
};

class MeanStressClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(MeanStressClamp, MatrixEqualsThatOfTheClampedStress) {
  const ClampCase& c = GetParam();
  const Parameters prm = stiffness_params(0.01, 0.2);
  const double Sig0[6] = {c.p, c.p, c.p, 0, 0, 0};
  // The reference stress already has magnitude 1 or more, so the second call shows the unclamped
  // path.
  const double Ref[6] = {c.p_used, c.p_used, c.p_used, 0, 0, 0};
  const ElasticStiffness el = elastic_stiffness(prm, Sig0, 1.0, 1);
  const ElasticStiffness ref = elastic_stiffness(prm, Ref, 1.0, 1);
  EXPECT_EQ(el.p, c.p_used);
  EXPECT_EQ(el.Dmat, ref.Dmat);
  EXPECT_EQ(el.Kw, ref.Kw);
  // K = p (1 + e) / (-kappa) with the clamped p.
  EXPECT_EQ(el.K, c.p_used * 2.0 / -0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Elasticity, MeanStressClamp,
    ::testing::Values(ClampCase{"zero", 0.0, -1.0}, ClampCase{"small_compression", -0.4, -1.0},
                      ClampCase{"minus_one", -1.0, -1.0}, ClampCase{"small_tension", 0.5, 1.0},
                      ClampCase{"one", 1.0, 1.0}, ClampCase{"tension_2", 2.0, 2.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Elasticity, StressFreePointUsesOneUnitOfCompression) {
  const double Sig0[6] = {};
  const ElasticStiffness el = elastic_stiffness(stiffness_params(0.01, 0.2), Sig0, 0.5, 0);
  // The clamped p of -1 gives -1*1.5/(-0.01), which equals 1.5/0.01 to the last bit because signs
  // do not affect rounding.
  EXPECT_EQ(el.K, 1.5 / 0.01);
}

// Tension is not turned into compression: p = 2 gives K = 2*2/(-0.01) = -400, and G and D11
// inherit the sign as -300 and -800.
TEST(Elasticity, TensileMeanStressGivesANegativeMatrix) {
  const double Sig0[6] = {2, 2, 2, 0, 0, 0};
  const ElasticStiffness el = elastic_stiffness(stiffness_params(0.01, 0.2), Sig0, 1.0, 0);
  EXPECT_LT(el.K, 0.0);
  EXPECT_LT(el.Dmat[mat_index(0, 0)], 0.0);
  EXPECT_LT(el.Dmat[mat_index(3, 3)], 0.0);
}

TEST(Elasticity, UndrainedPointGetsTheFluidModulus) {
  const double Sig0[6] = {-100, -100, -100, 0, 0, 0};
  const Parameters prm = stiffness_params(0.01, 0.2);
  // (1 + nu)/(1 - 2 nu) = 2 and 2G/3 = 10000 exactly.
  EXPECT_EQ(elastic_stiffness(prm, Sig0, 1.0, 1).Kw, (149.4999999999999 - 2.0) * 10000.0);
  EXPECT_EQ(elastic_stiffness(prm, Sig0, 1.0, 0).Kw, 0.0);
  EXPECT_EQ(elastic_stiffness(prm, Sig0, 1.0, 2).Kw, 0.0);  // only 1 is undrained
  EXPECT_EQ(elastic_stiffness(prm, Sig0, 1.0, -1).Kw, 0.0);
}

TEST(Elasticity, DegenerateParametersGiveNonFiniteEntries) {
  const double Sig0[6] = {-100, -100, -100, 0, 0, 0};
  // With nu = 0.5 the factor 1 - 2nu is exactly 0, so G is 0 and D11 becomes 0/0. With kappa = 0
  // below, K is a division by zero. Neither is replaced by a finite value, so a caller has to test
  // the result itself.
  const ElasticStiffness half = elastic_stiffness(stiffness_params(0.01, 0.5), Sig0, 1.0, 1);
  EXPECT_FALSE(std::isfinite(half.Dmat[mat_index(0, 0)]));
  const ElasticStiffness rigid = elastic_stiffness(stiffness_params(0.0, 0.2), Sig0, 1.0, 0);
  EXPECT_FALSE(std::isfinite(rigid.K));
}

}  // namespace
}  // namespace tervalin
