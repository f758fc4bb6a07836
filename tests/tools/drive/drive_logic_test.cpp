// drive/'s pure parts without a model library: the host's display markup
// of catalogue names, and the measures of a stress point.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lab/drive/measures.h"
#include "lab/foundation/markup.h"

namespace tervalin::lab {
namespace {

// Absolute bound: the largest inputs are near 100, where doubles lie about 1.4e-14 apart, so it
// leaves room for a few roundings.
constexpr double kExact = 1e-12;

// One markup string and its two expected forms; `name` becomes the test's suffix, so it must be
// unique and hold only letters, digits and underscores.
struct MarkupCase {
  const char* name;
  const char* text;
  const char* rendered;
  const char* ascii;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the
// struct's raw bytes.
void PrintTo(const MarkupCase& c, std::ostream* os) { *os << c.name; }

class Markup : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(Markup, RendersAsTheHostDisplaysIt) {
  const auto& c = GetParam();
  EXPECT_EQ(render_markup(c.text), c.rendered);
  EXPECT_EQ(ascii_markup(c.text), c.ascii);
}

// A single digit subscript becomes a Unicode one, a single letter keeps its underscore and a
// longer subscript gains braces; the ASCII form adds none of these.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, Markup,
    ::testing::Values(MarkupCase{"kappa", "@k#", "κ", "kappa"},
                      MarkupCase{"alpha0", "@a#_0#", "α₀", "alpha_0"},
                      MarkupCase{"force_per_area", "F/L^2#", "F/L²", "F/L^2"},
                      MarkupCase{"letter_subscript", "M_c#", "M_c", "M_c"},
                      MarkupCase{"long_subscript", "alpha_xy#", "alpha_{xy}", "alpha_xy"},
                      MarkupCase{"gamma", "@g#", "γ", "gamma"},
                      MarkupCase{"plain", "pm", "pm", "pm"},
                      MarkupCase{"digit_subscript", "phi_1#", "phi₁", "phi_1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Measures, TriaxialStatesHaveTheirTextbookInvariants) {
  // Component 1 is the axial stress: p = (50 + 110 + 50) / 3 = 70 and q = 110 - 50 = 60.
  const Vec6 compression{50, 110, 50, 0, 0, 0};
  EXPECT_NEAR(mean_stress(compression), 70.0, kExact);
  EXPECT_NEAR(deviatoric_stress(compression), 60.0, kExact);
  EXPECT_NEAR(signed_deviatoric_stress(compression), 60.0, kExact);
  const Vec6 extension{110, 50, 110, 0, 0, 0};
  EXPECT_NEAR(signed_deviatoric_stress(extension), -60.0, kExact);
  // Pure shear τ: q = √3·τ.
  EXPECT_NEAR(deviatoric_stress({0, 0, 0, 10, 0, 0}), std::sqrt(3.0) * 10.0, kExact);
  // Isochoric axial strain ε gives εq = ε; engineering shear γ gives γ/√3.
  EXPECT_NEAR(deviatoric_strain({-0.005, 0.01, -0.005, 0, 0, 0}), 0.01, kExact);
  EXPECT_NEAR(deviatoric_strain({0, 0, 0, 0.03, 0, 0}), 0.03 / std::sqrt(3.0), kExact);
  // The large shear of 0.5 must not enter the sum of the three normal strains.
  EXPECT_NEAR(volumetric_strain({0.001, 0.002, 0.003, 0.5, 0, 0}), 0.006, kExact);
}

}  // namespace
}  // namespace tervalin::lab
