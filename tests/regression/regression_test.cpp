// Element paths through the built shared library, against stored reference
// curves, and checks that they stay finite and physically sensible. The
// paths run through both branches of the integration: on the yield surface
// and inside it (elastic and plastic sub-steps).
//
// To write the references anew from the built library, run this program
// with TERVALIN_REGENERATE_REFERENCES=1 in the environment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "bounding/image_point.h"
#include "regression/element_paths.h"

namespace tervalin::regression {
namespace {

// On the build the references come from (Linux, GCC, glibc, x86-64) every
// output is compared bit for bit: a change of any rounding in the model,
// one constant or the order of two operations, changes some bit of these
// paths. A reference changes only deliberately, written anew from the
// library (see above) in a commit that names the change.
#if defined(__linux__) && defined(__GLIBC__) && defined(__GNUC__) && !defined(__clang__) && \
    defined(__x86_64__)
constexpr bool kReferenceBuild = true;
#else
constexpr bool kReferenceBuild = false;
#endif

constexpr Tolerance kBitForBit{0, 0};

// Elsewhere (the Windows DLL under Wine, with mingw-w64's runtime) pow, log,
// exp, tanh, sin and cos differ from glibc's in the last bit, and a last
// bit travels along a path. Results inside the yield surface are sensitive
// to it in two places: where the image point lies near the apex of the
// surface (unloading with the projection centre at the tip), the band of
// the search function spans a long stretch of the line, so a one-ulp change
// anywhere moves the image point by up to 1e-8 relative; and reloading
// inside the surface separates nearby paths from step to step. Changing the
// initial stress or one strain increment by one ulp moves the stresses of
// the oedometer path by up to 1e-8 relative, pm by 5e-10 and alpha_scalar by
// 1.2e-10, and the shear stress of the simple-shear path by 2e-9. These
// bounds lie a hundred times above that, far below any change of the model.
constexpr Tolerance kStressTol{1e-6, 1e-6};
// Pw0 + Kw*(volumetric strain): Kw is a ratio of plain products of the
// start-of-step stress.
constexpr Tolerance kPorePressureTol{1e-9, 1e-12};
constexpr Tolerance kPmTol{0, 1e-7};
constexpr Tolerance kAlphaTol{1e-10, 1e-8};   // absolute part for components near 0
constexpr Tolerance kVoidRatioTol{1e-12, 0};  // from the strains alone
constexpr Tolerance kKeptTol{0, 1e-15};       // Gamma and the marker, copied from StVar0
constexpr Tolerances kOtherLibmTolerances{
    kStressTol,       kStressTol, kStressTol, kStressTol,    kStressTol, kStressTol,
    kPorePressureTol, kAlphaTol,  kAlphaTol,  kAlphaTol,     kAlphaTol,  kAlphaTol,
    kAlphaTol,        kAlphaTol,  kPmTol,     kVoidRatioTol, kStressTol, kStressTol,
    kStressTol,       kStressTol, kStressTol, kStressTol,    kKeptTol,   kKeptTol};

Tolerances bit_for_bit() {
  Tolerances t;
  t.fill(kBitForBit);
  return t;
}

const Tolerances kTolerances = kReferenceBuild ? bit_for_bit() : kOtherLibmTolerances;

std::string reference_file(const std::string& name) {
  return std::string(TERVALIN_REGRESSION_DATA) + "/" + name + ".csv";
}

bool regenerating() { return std::getenv("TERVALIN_REGENERATE_REFERENCES") != nullptr; }

double at(const Row& r, Col c) { return r[col(c)]; }

double mean_effective(const Row& r) { return -(r[0] + r[1] + r[2]) / 3.0; }

// q with the three shear stresses (tensor shear).
double deviatoric(const Row& r) {
  const double p = -mean_effective(r);
  const double s0 = r[0] - p, s1 = r[1] - p, s2 = r[2] - p;
  return std::sqrt(1.5 *
                   (s0 * s0 + s1 * s1 + s2 * s2 + 2 * (r[3] * r[3] + r[4] * r[4] + r[5] * r[5])));
}

const ElementPath& path_named(const std::string& name) {
  static const std::vector<ElementPath> paths = element_paths();
  for (const ElementPath& p : paths)
    if (p.name == name) return p;
  throw std::runtime_error("no element path " + name);
}

class ElementPathCurve : public ::testing::TestWithParam<std::string> {};

TEST_P(ElementPathCurve, MatchesItsReference) {
  const ElementPath& path = path_named(GetParam());
  const Curve curve = run_through_library(TERVALIN_LIBRARY, path);
  if (regenerating()) {
    write_csv(reference_file(path.name), curve);
    GTEST_SKIP() << "reference written: " << reference_file(path.name);
  }
  const Curve reference = read_csv(reference_file(path.name));
  ASSERT_FALSE(reference.empty()) << "no reference " << reference_file(path.name);
  const auto findings = compare_curves(reference, curve, kTolerances);
  for (std::size_t k = 0; k < findings.size() && k < 20; ++k) ADD_FAILURE() << findings[k];
  EXPECT_TRUE(findings.empty()) << findings.size() << " values beyond the tolerances";
}

TEST_P(ElementPathCurve, StaysFiniteWithPositiveEffectiveStress) {
  const ElementPath& path = path_named(GetParam());
  const Curve curve = run_through_library(TERVALIN_LIBRARY, path);
  ASSERT_EQ(curve.size(), path.dStrain.size());
  for (std::size_t i = 0; i < curve.size(); ++i) {
    for (double v : curve[i]) ASSERT_TRUE(std::isfinite(v)) << "step " << i + 1;
    EXPECT_GT(mean_effective(curve[i]), 0.0) << "step " << i + 1;
    EXPECT_GT(at(curve[i], Col::pm), 0.0) << "pm, step " << i + 1;
    // Far from the critical-state ratio M_c = 1.2 by more than an explicit
    // scheme drifts.
    EXPECT_LT(deviatoric(curve[i]) / mean_effective(curve[i]), 2.0) << "step " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ElementPathCurve,
                         ::testing::Values("ocr2_undrained_triaxial", "pop30_undrained_triaxial",
                                           "oedometer_load_unload_reload",
                                           "undrained_simple_shear_cycles",
                                           "ocr2_sheared_start_simple_shear",
                                           "pop30_sheared_start_simple_shear",
                                           "tilted_bedding_drained_triaxial"),
                         [](const auto& info) { return info.param; });

TEST(UndrainedTriaxial, ShearStressRisesAtConstantVolume) {
  for (const char* name : {"ocr2_undrained_triaxial", "pop30_undrained_triaxial"}) {
    SCOPED_TRACE(name);
    const ElementPath& path = path_named(name);
    const Curve curve = run_through_library(TERVALIN_LIBRARY, path);
    const double q0 = 40.0;  // of the K0 start (-60, -100, -60)
    EXPECT_GT(deviatoric(curve.back()), q0);
    for (const Row& r : curve) {
      EXPECT_EQ(at(r, Col::e_current), 1.2) << "no volume change, no change of the void ratio";
      EXPECT_EQ(at(r, Col::pw), 0.0) << "no volume change, no excess pore pressure";
    }
  }
}

TEST(Oedometer, UnloadsStifferThanItLoadsAndReloadsBeyondThePreviousLoad) {
  const ElementPath& path = path_named("oedometer_load_unload_reload");
  const Curve c = run_through_library(TERVALIN_LIBRARY, path);
  // Steps 1-40 load, 41-70 unload, 71-110 reload (indices from 0).
  for (std::size_t i = 1; i < 40; ++i) EXPECT_LT(c[i][1], c[i - 1][1]) << "loading, step " << i + 1;
  for (std::size_t i = 41; i < 70; ++i)
    EXPECT_GT(c[i][1], c[i - 1][1]) << "unloading, step " << i + 1;
  const double virgin = std::fabs(c[39][1] - c[38][1]) / 5e-4;
  const double unload = std::fabs(c[40][1] - c[39][1]) / 2e-4;
  const double reload = std::fabs(c[70][1] - c[69][1]) / 5e-4;
  EXPECT_GT(unload, 2 * virgin);
  EXPECT_GT(reload, virgin);
  EXPECT_LT(c.back()[1], c[39][1]) << "reloading passes the stress of the first load";
  EXPECT_LT(at(c[39], Col::e_current), 1.2);
  EXPECT_GT(at(c[69], Col::e_current), at(c[39], Col::e_current)) << "swelling on unloading";
  EXPECT_GT(at(c[69], Col::pm), 0.99 * at(c[39], Col::pm)) << "unloading barely changes pm";
}

TEST(SimpleShear, ShearStressFollowsTheStrainReversalsAndTheMeanStressFalls) {
  const ElementPath& path = path_named("undrained_simple_shear_cycles");
  const Curve c = run_through_library(TERVALIN_LIBRARY, path);
  // Shear strain +0.5 % after step 20, -0.5 % after 60, +0.5 % after 100, ...
  EXPECT_GT(c[19][3], 0.0);
  EXPECT_LT(c[59][3], 0.0);
  EXPECT_GT(c[99][3], 0.0);
  EXPECT_LT(c[139][3], 0.0);
  EXPECT_LT(mean_effective(c.back()), mean_effective(c.front()))
      << "cyclic loading at constant volume lowers the mean effective stress";
}

// The library and the core give the same curves, and the counts of the
// integration show which branches the paths took.
TEST(ElementPaths, LibraryEqualsCoreAndBothBranchesRun) {
  IntegrationStats total;
  for (const ElementPath& path : element_paths()) {
    IntegrationStats stats;
    const Curve core = run_through_core(path, stats);
    const Curve lib = run_through_library(TERVALIN_LIBRARY, path);
    ASSERT_EQ(core.size(), lib.size());
    for (std::size_t i = 0; i < core.size(); ++i)
      for (std::size_t j = 0; j < kNumColumns; ++j)
        ASSERT_EQ(core[i][j], lib[i][j])
            << path.name << " step " << i + 1 << " " << kColumnNames[j];
    std::cout << path.name << ": on surface " << stats.substeps_on_surface << ", inside "
              << stats.substeps_inside << " (plastic " << stats.substeps_inside_plastic
              << ", without image point " << stats.substeps_without_image_point
              << "), march trials " << stats.march_trials << ", longest march "
              << stats.longest_march << "\n";
    total.substeps_on_surface += stats.substeps_on_surface;
    total.substeps_inside += stats.substeps_inside;
    total.substeps_inside_plastic += stats.substeps_inside_plastic;
    total.substeps_without_image_point += stats.substeps_without_image_point;
    total.longest_march = std::max(total.longest_march, stats.longest_march);
  }
  EXPECT_GT(total.substeps_on_surface, 0);
  EXPECT_GT(total.substeps_inside_plastic, 0);
  EXPECT_GT(total.substeps_inside - total.substeps_inside_plastic, 0) << "elastic inside";
  // Realistic states never need the safeguards, and their marches stay far
  // below the trial limit.
  EXPECT_EQ(total.substeps_without_image_point, 0);
  EXPECT_LT(total.longest_march, kMarchTrialLimit / 100);
}

// A normally consolidated K0 start with M_e = M_c and the default alpha_0
// lies on the yield surface up to rounding; where the yield test finds its
// first sub-step inside, the image-point march leaving it outward would never
// end. Every call must end, with finite results.
TEST(ElementPaths, NormallyConsolidatedStartWithTheDefaultAnisotropyEnds) {
  for (double tau : {0.0, -2.0}) {
    SCOPED_TRACE("shear stress " + std::to_string(tau));
    ElementPath path{
        "k0_default_anisotropy", soft_clay_props(), {-60, -100, -60, tau, 0, 0}, 0, {}};
    path.props[static_cast<std::size_t>(Param::M_e)] = 1.2;
    path.props[static_cast<std::size_t>(Param::alpha_0)] = 0.0;
    for (int k = 0; k < 10; ++k) path.dStrain.push_back({0, -1e-4, 0, 0, 0, 0});
    for (int k = 0; k < 10; ++k) path.dStrain.push_back({0, 1e-4, 0, 0, 0, 0});
    const Curve curve = run_through_library(TERVALIN_LIBRARY, path);
    IntegrationStats stats;
    const Curve core = run_through_core(path, stats);
    ASSERT_EQ(curve.size(), 20u);
    for (const Row& r : curve)
      for (double v : r) EXPECT_TRUE(std::isfinite(v));
    EXPECT_LT(curve[9][1], -100.0) << "loaded";
    EXPECT_GT(curve[19][1], curve[9][1]) << "unloaded";
    EXPECT_EQ(core.back(), curve.back());
    std::cout << "K0 start, shear " << tau << ": sub-steps without image point "
              << stats.substeps_without_image_point << ", longest march " << stats.longest_march
              << "\n";
  }
}

// ---------------------------------------------------------------------------
TEST(Comparator, ReportsEveryValueBeyondItsTolerance) {
  const Curve reference = read_csv(reference_file("ocr2_undrained_triaxial"));
  ASSERT_GT(reference.size(), 50u);
  EXPECT_TRUE(compare_curves(reference, reference, kTolerances).empty());

  // A perturbed reference a hundred tolerances off in one value fails.
  Curve perturbed = reference;
  perturbed[50][1] *= 1 + 100 * kStressTol.rel;
  const auto findings = compare_curves(perturbed, reference, kOtherLibmTolerances);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_NE(findings[0].find("step 51, sig_yy"), std::string::npos) << findings[0];

  // Within the tolerance passes.
  Curve close = reference;
  close[50][1] *= 1 + 0.1 * kStressTol.rel;
  EXPECT_TRUE(compare_curves(close, reference, kOtherLibmTolerances).empty());

  // Bit for bit, one ulp fails, and so does a zero of the other sign; the
  // same NaN matches itself.
  Curve ulp = reference;
  ulp[50][col(Col::SigC_zx)] = std::nextafter(ulp[50][col(Col::SigC_zx)], 1.0);
  ulp[60][col(Col::sig_xy)] = -ulp[60][col(Col::sig_xy)];
  ASSERT_EQ(reference[60][col(Col::sig_xy)], 0.0);
  const auto bits = compare_curves(reference, ulp, bit_for_bit());
  ASSERT_EQ(bits.size(), 2u);
  EXPECT_NE(bits[0].find("step 51, SigC_zx"), std::string::npos) << bits[0];
  Curve nan = reference;
  nan[10][col(Col::pm)] = std::nan("");
  EXPECT_TRUE(compare_curves(nan, nan, bit_for_bit()).empty());

  // A value that is not a number, and a curve of another length, fail.
  Curve broken = reference;
  broken[10][5] = std::nan("");
  EXPECT_EQ(compare_curves(reference, broken, kTolerances).size(), 1u);
  Curve shorter(reference.begin(), reference.end() - 1);
  EXPECT_EQ(compare_curves(reference, shorter, kTolerances).size(), 1u);
}

}  // namespace
}  // namespace tervalin::regression
