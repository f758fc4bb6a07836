// Unpacking of Props with its two defaults, and the consistency checks.
#include "material/parameters.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "common/constants.h"

namespace tervalin {
namespace {

// Checks how a flat property vector is unpacked into named parameters and how the result is then
// judged for consistency. Each test starts from a vector whose entries are distinct and nonzero,
// overwrites the few entries it is about, and unpacks it. The parameterised suite passes the
// unpacked values on to the checks and compares the returned message, where an empty one means
// acceptance.
PropsVector sample_props() {
  PropsVector p{};
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = 0.5 + static_cast<double>(i);
  return p;
}

// Returns a reference, so tests assign through it; the enumerator's value is the index into the
// vector.
double& at(PropsVector& p, Param id) { return p[static_cast<std::size_t>(id)]; }

TEST(UnpackParameters, ReadsEveryValueInOrder) {
  PropsVector p = sample_props();
  // Copy taken before the call, so the last assertion can show that unpacking leaves its input
  // unchanged.
  const PropsVector before = p;
  const Parameters prm = unpack_parameters(p.data());
  // Listed in index order: entry i must equal i + 0.5, so two swapped fields would fail at both of
  // their indices.
  const double got[kNumParams] = {prm.kappa, prm.nu,  prm.lambda,  prm.M_c, prm.M_e,   prm.N_c,
                                  prm.n_y,   prm.r_y, prm.n_p,     prm.m_p, prm.mu,    prm.psi_r,
                                  prm.a_r,   prm.b_r, prm.alpha_0, prm.h_l, prm.phi_1, prm.e_0,
                                  prm.OCR,   prm.POP, prm.StepSize};
  for (std::size_t i = 0; i < kNumParams; ++i) EXPECT_EQ(got[i], before[i]) << "index " << i;
  EXPECT_EQ(p, before);
}

TEST(UnpackParameters, ZeroPhi1BecomesTwiceTheRootOfHl) {
  PropsVector p = sample_props();
  at(p, Param::phi_1) = 0.0;
  at(p, Param::h_l) = 0.25;
  // 2 * sqrt(0.25) = 1.0 is exact in binary, so plain equality is enough.
  EXPECT_EQ(unpack_parameters(p.data()).phi_1, 1.0);
  EXPECT_EQ(at(p, Param::phi_1), 0.0);  // Props itself keeps the zero
}

TEST(UnpackParameters, NegativeHlGivesANaNPhi1) {
  PropsVector p = sample_props();
  at(p, Param::phi_1) = 0.0;
  at(p, Param::h_l) = -1.0;
  // NaN compares unequal even to itself, hence isnan rather than EXPECT_EQ.
  EXPECT_TRUE(std::isnan(unpack_parameters(p.data()).phi_1));
}

TEST(UnpackParameters, ZeroAlpha0BecomesTheSinglePrecisionDefault) {
  PropsVector p = sample_props();
  at(p, Param::alpha_0) = 0.0;
  const double a = unpack_parameters(p.data()).alpha_0;
  // This is 0.001 rounded to float, then widened to double and negated; a double -0.001 would
  // differ in the later digits, which the next line rules out.
  EXPECT_EQ(a, -0.0010000000474974513);
  EXPECT_NE(a, -0.001);
}

TEST(UnpackParameters, NegativeZeroCountsAsZero) {
  PropsVector p = sample_props();
  // IEEE comparison treats -0.0 as equal to 0.0, so both defaults must still apply; phi_1 becomes
  // 2 * sqrt(4) = 4.
  at(p, Param::alpha_0) = -0.0;
  at(p, Param::phi_1) = -0.0;
  at(p, Param::h_l) = 4.0;
  const Parameters prm = unpack_parameters(p.data());
  EXPECT_EQ(prm.alpha_0, -milli_f);
  EXPECT_EQ(prm.phi_1, 4.0);
}

struct CheckCase {
  // Becomes the suffix of the generated test name, so it must be unique within the suite.
  const char* name;
  double OCR, POP, lambda, kappa;
  std::string expected;  // empty: accepted
};

class ConsistencyChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ConsistencyChecks, FirstFailingCheckNamesItsMessage) {
  const CheckCase& c = GetParam();
  PropsVector p = sample_props();
  // OCR and POP both have to be overwritten: their sample values are nonzero, which alone would
  // trigger the first check.
  at(p, Param::OCR) = c.OCR;
  at(p, Param::POP) = c.POP;
  at(p, Param::lambda) = c.lambda;
  at(p, Param::kappa) = c.kappa;
  EXPECT_EQ(std::string(check_parameters(unpack_parameters(p.data()))), c.expected);
}

// Cases with two faults pin the order of the checks: with OCR -1 and lambda equal to kappa, the
// OCR message must be returned.
INSTANTIATE_TEST_SUITE_P(
    Parameters, ConsistencyChecks,
    ::testing::Values(
        CheckCase{"ocr_alone", 2, 0, 0.1, 0.01, ""}, CheckCase{"pop_alone", 0, 10, 0.1, 0.01, ""},
        CheckCase{"neither", 0, 0, 0.1, 0.01, ""},
        CheckCase{"both", 2, 10, 0.1, 0.01, "ERROR: using POP and OCR together is not possible"},
        // Check 1 comes first even when POP is also negative.
        CheckCase{"both_pop_negative", 2, -10, 0.1, 0.01,
                  "ERROR: using POP and OCR together is not possible"},
        CheckCase{"negative_pop", 0, -10, 0.1, 0.01,
                  "ERROR: POP has to be negative (compression=positive in DLL)"},
        CheckCase{"negative_ocr", -1, 0, 0.1, 0.01, "ERROR: negative OCR values are not possible"},
        CheckCase{"lambda_equals_kappa", 0, 0, 0.05, 0.05,
                  "ERROR: dpmidEpsV not calculable - division by zero"},
        // The earlier checks win over check 4.
        CheckCase{"negative_ocr_and_lambda_equals_kappa", -1, 0, 0.05, 0.05,
                  "ERROR: negative OCR values are not possible"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervalin
