// The derived quantities' flags on the model library, for the readings that
// were reported as plain numbers although they were out of their validity:
// φ′ of overconsolidated tests far from a critical state, a "peak at 0 %"
// where q only falls, λ of an isotropic test that never reaches the normal
// compression line, Cc read just past the previous maximum after
// unloading, undrained extension from K0 states that never reaches the
// extension side or whose p′ collapses, σ′p of oedometers that never pass
// it; and σ′p of OCR-set oedometers within 10 % of OCR·σ′v0.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lab/drive/isolated_batch.h"
#include "lab/recipe/recipe.h"
#include "lab/results/columns.h"
#include "lab/results/derived_table.h"
#include "tools/lab_test_support.h"

namespace tervalin::lab {
namespace {

// The soft clay of examples/soft-clay.toml (λ = 0.2, M_c = 1.2) at
// StepSize 16, from a K0 state of 100 kPa (K0 = 0.6).
std::string soft_clay(const std::string& tests) {
  std::string p = testing::kParameterTables;
  p.replace(p.find("StepSize = 4"), 12, "StepSize = 16");
  return p + tests;
}

class DerivedFlags : public ::testing::Test {
 protected:
  std::vector<DerivedRow> derive(const std::string& tests) const {
    const Recipe r = parse_recipe(soft_clay(tests), (dir_.path() / "r.toml").string());
    const BatchOutcome b = run_batch(model_, model_.props_of(r.params), r.tests, r.solver,
                                     {dir_.path().string(), false, true});
    EXPECT_EQ(b.results.size(), r.tests.size()) << b.ended_early;
    std::vector<DerivedRow> out;
    for (std::size_t i = 0; i < b.results.size(); ++i) {
      EXPECT_FALSE(b.results[i].failed()) << b.results[i].status;
      out.push_back(derive_test(r.tests[i], step_table(b.results[i], model_.catalogue(), {}),
                                {r.params[Param::M_c], r.params[Param::M_e]}));
    }
    return out;
  }
  testing::ScratchFolder dir_{"tervalin-flags"};
  LibraryModel model_{TERVALIN_LIBRARY};
};

TEST_F(DerivedFlags, ShearingTestsOutOfTheirValidity) {
  const auto d = derive(R"(
[[test]]
name = "oc2-compression"
kind = "triaxial"
initial = { OCR = 2 }
drainage = "undrained"
axial_strain = 0.1
steps = 200
[[test]]
name = "nc400-compression"
kind = "triaxial"
initial = { sigma_v = 12.5, K0 = 0.6 }
history = [ { type = "k0", sigma_v = 400, steps = 50 } ]
drainage = "undrained"
axial_strain = 0.1
steps = 200
[[test]]
name = "nc-extension"
kind = "triaxial"
direction = "extension"
drainage = "undrained"
axial_strain = 0.1
steps = 200
[[test]]
name = "oc2-extension"
kind = "triaxial"
initial = { sigma_v = 50, K0 = 0.6 }
history = [ { type = "k0", sigma_v = 200, steps = 50 }, { type = "k0", sigma_v = 100, steps = 50 } ]
direction = "extension"
drainage = "undrained"
axial_strain = 0.1
steps = 200
)");
  ASSERT_EQ(d.size(), 4u);
  // OCR 2: at 10 % q and p′ creep on far below M_c (q/p′ about 0.6): a
  // mobilised φ′ well below M_c's 30°, and its largest q is its last row.
  EXPECT_EQ(d[0].flag_of("phi_end").flag, "mobilised φ′");
  EXPECT_LT(d[0].phi_end, 25.0);
  EXPECT_EQ(d[0].flag_of("peak").flag, "no peak within the test");
  // Normally consolidated along K0 to 400 kPa: q only falls in shearing,
  // so the "peak at 0 %" is no peak.
  EXPECT_EQ(d[1].flag_of("peak").flag, "no peak within the test");
  EXPECT_NE(d[1].flag_of("peak").reason.find("only falls"), std::string::npos);
  // Extension from the K0 state: q_signed stays positive.
  EXPECT_EQ(d[2].flag_of("peak").flag, "extension side not reached");
  EXPECT_EQ(d[2].flag_of("E50").flag, "extension side not reached");
  // After K0 unloading to OCR 2 p′ collapses towards zero.
  EXPECT_EQ(d[3].flag_of("peak").flag, "p′ collapsed");
}

TEST_F(DerivedFlags, CompressionIndicesAndThePreconsolidationStress) {
  const auto d = derive(R"(
[[test]]
name = "isotropic"
kind = "isotropic"
p = [200, 100]
steps = 60
[[test]]
name = "just-past"
kind = "oedometer"
sigma_v = [200, 50, 300]
steps = 60
[[test]]
name = "virgin"
kind = "oedometer"
sigma_v = [1600]
steps = 60
[[test]]
name = "ocr3-short"
kind = "oedometer"
initial = { OCR = 3 }
sigma_v = [250]
steps = 60
[[test]]
name = "ocr1.5"
kind = "oedometer"
initial = { OCR = 1.5 }
sigma_v = [1600]
steps = 60
[[test]]
name = "ocr3"
kind = "oedometer"
initial = { OCR = 3 }
sigma_v = [1600]
steps = 60
[[test]]
name = "ocr2-200"
kind = "oedometer"
initial = { OCR = 2, sigma_v = 200, K0 = 0.6 }
sigma_v = [1600]
steps = 60
)");
  ASSERT_EQ(d.size(), 7u);
  // The example's isotropic test (λ = 0.2) reads a λ of about 0.09.
  EXPECT_LT(d[0].lambda, 0.15);
  EXPECT_EQ(d[0].flag_of("lambda").flag, "not on the NCL");
  // Reloading to 300 after 200: its chord 150-300 starts below 200.
  EXPECT_EQ(d[1].flag_of("Cc").flag, "not on the NCL");
  EXPECT_TRUE(std::isnan(d[1].sigma_p));
  // Loaded well past its K0 state, NC: Cc valid, σ′p at the first stress.
  EXPECT_TRUE(d[2].flag_of("Cc").valid());
  EXPECT_NEAR(d[2].Cc, 0.2 * std::log(10.0), 0.05);
  EXPECT_EQ(d[2].flag_of("sigma_p").flag, "at the first stress");
  // OCR 3 to 250 kPa never passes its σ′p of about 300.
  EXPECT_EQ(d[3].flag_of("Cc").flag, "not on the NCL");
  EXPECT_TRUE(std::isnan(d[3].sigma_p));
  // OCR-set oedometers spanning their σ′p: within 10 % of OCR·σ′v0, and
  // never outside the test's stresses.
  const double implied[] = {150, 300, 400};
  for (std::size_t k = 0; k < 3; ++k) {
    const DerivedRow& o = d[4 + k];
    EXPECT_TRUE(o.flag_of("sigma_p").valid()) << o.test << ": " << o.flag_of("sigma_p").reason;
    EXPECT_NEAR(o.sigma_p, implied[k], 0.1 * implied[k]) << o.test;
    EXPECT_LE(o.sigma_p, 1600.0);
  }
}

}  // namespace
}  // namespace tervalin::lab

namespace tervalin::lab {
namespace {

// E50 of a test's table is read at half the peak change of q: on the
// model's curved rise to its peak the secant at 40 % or at the peak is a
// different modulus, so a table that read another fraction fails here.
TEST_F(DerivedFlags, E50OfTheTableIsTheSecantAtHalfThePeakChange) {
  const Recipe r = parse_recipe(soft_clay(R"(
[[test]]
name = "nc-compression"
kind = "triaxial"
drainage = "undrained"
axial_strain = 0.05
steps = 200
)"),
                                (dir_.path() / "e50.toml").string());
  const BatchOutcome b = run_batch(model_, model_.props_of(r.params), r.tests, r.solver,
                                   {dir_.path().string(), false, true});
  ASSERT_EQ(b.results.size(), 1u) << b.ended_early;
  const Table t = step_table(b.results[0], model_.catalogue(), {});
  const DerivedRow d = derive_test(r.tests[0], t, {r.params[Param::M_c], r.params[Param::M_e]});
  const auto span = stage_rows(t, 1);
  ASSERT_TRUE(span);
  const std::size_t n = span->last - span->first + 1;
  const Samples eps(t.at("eps_yy").values.data() + span->first, n);
  const Samples q(t.at("q_signed").values.data() + span->first, n);
  const double at_half = secant_modulus_at_fraction(eps, q, ShearDirection::compression, 0.5);
  ASSERT_TRUE(std::isfinite(at_half));
  EXPECT_DOUBLE_EQ(d.E50, at_half);
  // The fixture tells the fractions apart.
  for (double other : {0.4, 0.6, 1.0})
    EXPECT_GT(
        std::abs(secant_modulus_at_fraction(eps, q, ShearDirection::compression, other) - at_half),
        0.01 * at_half)
        << other;
}

}  // namespace
}  // namespace tervalin::lab
