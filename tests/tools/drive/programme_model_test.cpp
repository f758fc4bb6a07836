// Test programmes on the model library itself, through its exports:
// consolidation histories give the mechanical overconsolidation they were
// built for and keep a K0 stage's lateral strains at zero, each path
// segment holds its own control, constant-p′ and constant-η segments hold
// their stress combination, and a test's own OCR reaches the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "lab/drive/library_model.h"
#include "lab/drive/measures.h"
#include "lab/drive/stage_runner.h"
#include "lab/recipe/recipe.h"
#include "tools/lab_test_support.h"

namespace tervalin::lab {
namespace {

namespace fs = std::filesystem;

class Programme {
 public:
  Programme() { fs::current_path(dir_.path()); }
  ~Programme() {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
  }
  Recipe recipe(const std::string& tables) const {
    return parse_recipe(std::string(testing::kParameterTables) + tables,
                        (dir_.path() / "r.toml").string());
  }
  TestResult run(const Recipe& r, std::size_t k = 0) const {
    return run_test(model_, model_.props_of(r.params), r.tests.at(k), r.solver, true);
  }
  double pm(const Row& row) const {
    return row.state.statev.at(static_cast<std::size_t>(model_.state_index("pm")));
  }

 private:
  testing::ScratchFolder dir_{"tervalin-lab-programme"};
  LibraryModel model_{TERVALIN_LIBRARY};
};

// The bound on a controlled stress error of a step: the solver's tolerance
// relative to a stress scale that stays below `scale`.
double stress_tolerance(const Recipe& r, double scale) { return r.solver.tolerance * scale; }

double triaxial_q(const Vec6& s) { return s[1] - 0.5 * (s[0] + s[2]); }

// A consolidation history and the overconsolidation it leaves.
struct HistoryCase {
  const char* name;
  const char* tables;  // [histories] and one [[test]] that shears briefly after the history
  bool vertical;       // the OCR of the vertical stress, else of the mean stress
  double ocr;          // largest past over current stress at the end of the history
  bool k0;             // every stage of the history is a true K0 stage
};

void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

class History : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(History, GivesTheMechanicalOcrAndTheLibraryKeepsItsPm) {
  const HistoryCase& c = GetParam();
  Programme lab;
  const Recipe r = lab.recipe(c.tables);
  const TestPlan& plan = r.tests.at(0);
  ASSERT_GT(plan.history_stages, 0u);
  const TestResult res = lab.run(r);
  ASSERT_FALSE(res.failed()) << res.status;
  auto measure = [&](const Row& row) {
    return c.vertical ? row.state.sig[1] : mean_stress(row.state.sig);
  };
  // The rows of the history: the initial row and its stages.
  std::vector<const Row*> hist;
  for (const Row& row : res.rows)
    if (row.stage <= static_cast<int>(plan.history_stages)) hist.push_back(&row);
  const Row& end = *hist.back();
  const Row* peak = *std::max_element(hist.begin(), hist.end(), [&](const Row* a, const Row* b) {
    return measure(*a) < measure(*b);
  });
  const double tol = stress_tolerance(r, 2.0 * measure(*peak));
  EXPECT_NEAR(measure(*peak) / measure(end), c.ocr, c.ocr * 2.0 * tol / measure(end));
  // Unloading is inside the yield surface: pm remembers the largest past
  // stress (the bounding-surface plasticity of unloading moves it a little:
  // up to 2 % over an OCR of 4), so the library sees the sample
  // overconsolidated.
  EXPECT_NEAR(lab.pm(end) / lab.pm(*peak), 1.0, 0.03);
  EXPECT_GT(lab.pm(*peak), lab.pm(res.rows.front()));  // the loading hardened it
  if (c.k0) {
    for (const Row* row : hist)
      for (std::size_t i : {0u, 2u, 3u, 4u, 5u})
        EXPECT_NEAR(row->state.eps[i], 0.0, 1e-15) << "row " << row->step << " component " << i;
  }
  // The undrained shear after the history starts from its end.
  EXPECT_EQ(res.rows.back().stage, static_cast<int>(plan.stages.size()));
  EXPECT_NE(res.rows.back().du, 0.0);
}

constexpr const char* kShear = R"(
kind = "triaxial"
drainage = "undrained"
axial_strain = 0.01
steps = 10
)";

const std::string kIsotropic = std::string(R"([[test]]
history = [{ type = "isotropic", p = 200 }, { type = "isotropic", p = 100, steps = 30 }])") +
                               kShear;
// Anisotropic loading at K0 = 0.6, then unloading with zero lateral
// strain. (Unloading at the fixed stress ratio, all six stresses
// controlled, does not converge today below about 160 kPa.)
const std::string kAnisotropic = std::string(R"([[test]]
history = [{ type = "anisotropic", sigma_v = 300, K0 = 0.6 }, { type = "k0", sigma_v = 100 }])") +
                                 kShear;
const std::string kTrueK0 = std::string(R"([histories.oc2]
stages = [{ type = "k0", sigma_v = 200, steps = 40 }, { type = "k0", sigma_v = 100, steps = 40 }]
[[test]]
history = "oc2")") + kShear;
const std::string kTrueK0Four = std::string(R"([histories.oc4]
stages = [{ type = "k0", sigma_v = 400 }, { type = "k0", sigma_v = 250 },
          { type = "k0", sigma_v = 100 }]
[[test]]
history = "oc4")") + kShear;
const std::string kEta = std::string(R"([[test]]
initial = { stress = [80, 80, 80, 0, 0, 0] }
history = [{ type = "anisotropic", p = 300, eta = 0.5, steps = 60 },
           { type = "anisotropic", p = 150, eta = 0.5 }])") +
                         kShear;

INSTANTIATE_TEST_SUITE_P(
    Stages, History,
    ::testing::Values(
        HistoryCase{"isotropic_ocr_2", kIsotropic.c_str(), false, 2.0, false},
        HistoryCase{"anisotropic_then_k0_ocr_3", kAnisotropic.c_str(), true, 3.0, false},
        HistoryCase{"true_k0_ocr_2", kTrueK0.c_str(), true, 2.0, true},
        HistoryCase{"true_k0_ocr_4_in_three_stages", kTrueK0Four.c_str(), true, 4.0, true},
        HistoryCase{"constant_eta_ocr_2", kEta.c_str(), false, 2.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A segment that holds a combination of stresses.
struct HeldCase {
  const char* name;
  const char* tables;
  bool eta;           // q/p′ held, else p′
  double value;       // the held p′ or q/p′; not a number: its value where the segment starts
  std::size_t stage;  // the stage of the segment
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldCombination : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldCombination, StaysWithinTheTolerance) {
  const HeldCase& c = GetParam();
  Programme lab;
  const Recipe r = lab.recipe(c.tables);
  const TestResult res = lab.run(r);
  ASSERT_FALSE(res.failed()) << res.status;
  const Row* start = nullptr;
  std::size_t rows = 0;
  for (const Row& row : res.rows) {
    if (row.stage < static_cast<int>(c.stage)) {
      start = &row;
      continue;
    }
    if (row.stage != static_cast<int>(c.stage)) continue;
    ++rows;
    const Vec6& s = row.state.sig;
    double scale = 1.0;
    for (double v : s) scale = std::max(scale, 1.01 * std::fabs(v));
    // A halved step's pieces aim from where the piece before ended (within
    // the tolerance): up to 1.5 tolerances off the held value.
    const double tol = 1.5 * stress_tolerance(r, scale);
    const double p = mean_stress(s);
    if (c.eta) {
      const double eta = std::isnan(c.value)
                             ? triaxial_q(start->state.sig) / mean_stress(start->state.sig)
                             : c.value;
      // The residual of the combination q − η·p′ is within the tolerance.
      EXPECT_NEAR(triaxial_q(s) - eta * p, 0.0, (1.0 + std::fabs(eta)) * tol) << "row " << row.step;
    } else {
      const double p0 = std::isnan(c.value) ? mean_stress(start->state.sig) : c.value;
      EXPECT_NEAR(p, p0, tol) << "row " << row.step;
    }
    EXPECT_NEAR(s[0], s[2], 2.0 * tol) << "row " << row.step;
    for (std::size_t i = 3; i < 6; ++i)
      EXPECT_EQ(row.state.eps[i], start->state.eps[i]) << "row " << row.step;
  }
  ASSERT_NE(start, nullptr);
  EXPECT_GT(rows, 10u);
  // The segment moved: the driving quantity changed by what it was given.
  EXPECT_GT(std::fabs(res.rows.back().state.eps[1] - start->state.eps[1]), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Segments, HeldCombination,
                         ::testing::Values(HeldCase{"constant_p_after_k0_history", R"([[test]]
kind = "path"
history = [{ type = "k0", sigma_v = 200 }, { type = "k0", sigma_v = 120 }]
[[test.point]]
control = "constant_p"
eps_yy = 0.04
steps = 80
)",
                                                    false, NAN, 3},
                                           HeldCase{"constant_p_extension", R"([[test]]
kind = "path"
history = [{ type = "isotropic", p = 150 }]
[[test.point]]
control = "constant_p"
eps_yy = -0.02
steps = 60
)",
                                                    false, NAN, 2},
                                           HeldCase{"constant_eta_driven_by_p", R"([[test]]
kind = "path"
initial = { stress = [83.333333333333333, 133.33333333333333, 83.333333333333333, 0, 0, 0] }
[[test.point]]
control = "constant_eta"
p = 300
steps = 60
)",
                                                    true, NAN, 1},
                                           HeldCase{"constant_eta_given_in_extension", R"([[test]]
kind = "path"
initial = { stress = [106.66666666666667, 86.666666666666667, 106.66666666666667, 0, 0, 0] }
[[test.point]]
control = "constant_eta"
eta = -0.2
p = 250
steps = 60
)",
                                                    true, -0.2, 1},
                                           HeldCase{"constant_eta_driven_by_axial_strain",
                                                    R"([[test]]
kind = "path"
initial = { stress = [83.333333333333333, 133.33333333333333, 83.333333333333333, 0, 0, 0] }
[[test.point]]
control = "constant_eta"
eps_yy = 0.03
steps = 60
)",
                                                    true, NAN, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PathSegments, EachSegmentHoldsItsOwnControl) {
  Programme lab;
  // Lateral stresses held while the axial strain grows; then every strain
  // driven, the lateral ones to -0.004 from wherever the first segment left
  // them; then constant p′.
  const Recipe r = lab.recipe(R"([[test]]
kind = "path"
[[test.point]]
control = ["stress", "strain", "stress", "strain", "strain", "strain"]
values = [60, 0.01, 60, 0, 0, 0]
steps = 20
[[test.point]]
control = ["strain", "strain", "strain", "strain", "strain", "strain"]
values = [-0.004, 0.012, -0.004, 0, 0, 0]
steps = 10
[[test.point]]
control = "constant_p"
eps_yy = 0.02
steps = 20
)");
  const TestResult res = lab.run(r);
  ASSERT_FALSE(res.failed()) << res.status;
  const double tol = stress_tolerance(r, 200.0);
  const Row* end1 = nullptr;
  const Row* end2 = nullptr;
  double p2 = NAN;
  for (const Row& row : res.rows) {
    if (row.stage == 1) {
      EXPECT_NEAR(row.state.sig[0], 60.0, tol);
      EXPECT_NEAR(row.state.sig[2], 60.0, tol);
      end1 = &row;
    }
    if (row.stage == 2) end2 = &row;
    if (row.stage == 2) p2 = mean_stress(row.state.sig);
    if (row.stage == 3) {
      EXPECT_NEAR(mean_stress(row.state.sig), p2, tol);
    }
  }
  ASSERT_TRUE(end1 && end2);
  // The first segment let the lateral strains go; the second takes them to
  // its values, in equal strain steps.
  EXPECT_GT(std::fabs(end1->state.eps[0]), 1e-4);
  EXPECT_NEAR(end2->state.eps[0], -0.004, 1e-15);
  EXPECT_NEAR(end2->state.eps[2], -0.004, 1e-15);
  EXPECT_NEAR(end2->state.eps[1], 0.012, 1e-15);
  EXPECT_NEAR(res.rows.back().state.eps[1], 0.02, 1e-15);
}

TEST(TestInitialState, ItsOwnOcrReachesTheLibrary) {
  Programme lab;
  // The library forms pm from OCR times the normal stresses: OCR 2 at
  // 100 kPa gives the pm of a normally consolidated state at 200 kPa. The
  // recipe's POP is replaced by the test's OCR (together they would stop
  // the library).
  const std::string text = R"([[test]]
name = "ocr"
kind = "triaxial"
axial_strain = 0.01
steps = 5
initial = { sigma_v = 100, K0 = 0.6, OCR = 2 }
[[test]]
name = "nc"
kind = "triaxial"
axial_strain = 0.01
steps = 5
initial = { sigma_v = 200, K0 = 0.6 }
)";
  std::string tables = std::string(testing::kParameterTables);
  const Recipe with_pop =
      parse_recipe(tables.replace(tables.find("StepSize"), 0, "POP = 10\n") + text, "r.toml");
  const Recipe plain = lab.recipe(text);
  const TestResult ocr = lab.run(with_pop, 0), nc = lab.run(plain, 1), alone = lab.run(plain, 0);
  ASSERT_FALSE(ocr.failed() || nc.failed() || alone.failed())
      << ocr.status << nc.status << alone.status;
  EXPECT_NEAR(lab.pm(ocr.rows.front()) / lab.pm(nc.rows.front()), 1.0, 1e-12);
  EXPECT_EQ(lab.pm(ocr.rows.front()), lab.pm(alone.rows.front()));
  EXPECT_EQ(ocr.rows.front().state.sig[1], 100.0);
}

}  // namespace
}  // namespace tervalin::lab
