// The figure rules that make a curve read at its true scale, the series
// groups of a run, and the derived table of a test read off a synthetic
// curve with known answers.
#include "lab/present/series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lab/present/derived_report.h"
#include "lab/present/figures.h"
#include "lab/present/plot_support.h"
#include "lab/results/derived_table.h"

namespace tervalin::lab {
namespace {

struct AxisCase {
  const char* name;
  AxisRule rule;
  std::vector<double> values;
  std::optional<double> lo, hi;
};

class AxisRanges : public ::testing::TestWithParam<AxisCase> {};

TEST_P(AxisRanges, ShowTheCurveAtItsTrueScale) {
  const AxisCase& c = GetParam();
  const AxisRange r = axis_range(c.rule, {&c.values});
  ASSERT_EQ(r.lo.has_value(), c.lo.has_value());
  ASSERT_EQ(r.hi.has_value(), c.hi.has_value());
  if (c.lo) {
    EXPECT_NEAR(*r.lo, *c.lo, 1e-12);
  }
  if (c.hi) {
    EXPECT_NEAR(*r.hi, *c.hi, 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AxisRanges,
    ::testing::Values(
        // An undrained test's void ratio changes by 2.5e-4: drawn flat in a
        // range of ±1 % of e, not stretched to the full height.
        AxisCase{"undrained_void_ratio",
                 AxisRule::void_ratio,
                 {1.2, 1.19975},
                 1.19987500 - 0.011998750,
                 1.19987500 + 0.011998750},
        // A drained change larger than that keeps gnuplot's range.
        AxisCase{
            "drained_void_ratio", AxisRule::void_ratio, {1.2, 1.05}, std::nullopt, std::nullopt},
        // q from zero: softening from 47 to 33 is not drawn as a collapse.
        AxisCase{"softening_from_zero", AxisRule::from_zero, {40, 47, 33}, 0.0, 47 + 0.08 * 47},
        AxisCase{"extension_from_zero", AxisRule::from_zero, {-10, -30}, -30 - 0.08 * 30, 0.0},
        // A compression path in q-p': the extension side is a small margin,
        // not half the panel.
        AxisCase{"compression_path", AxisRule::stress_path_q, {0, 50, 100}, -4.0, 108.0},
        AxisCase{"both_sides", AxisRule::stress_path_q, {40, -10}, -10 - 4.0, 40 + 4.0},
        AxisCase{"automatic", AxisRule::automatic, {1, 2}, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CyclicRange, KeepsTheLoopsWhenTheLastCycleRunsAway) {
  // Four cycles of ±0.1 %, then one that runs to 15 %.
  std::vector<double> strain, cycle;
  for (int c = 1; c <= 4; ++c)
    for (double g : {0.1, -0.1, 0.0}) {
      strain.push_back(g);
      cycle.push_back(c);
    }
  strain.push_back(15);
  cycle.push_back(5);
  const auto r = cyclic_strain_range(strain, cycle);
  ASSERT_TRUE(r.has_value());
  EXPECT_DOUBLE_EQ(*r->lo, -0.15);
  EXPECT_DOUBLE_EQ(*r->hi, 0.15);
  // A last cycle of the same size leaves the range to gnuplot.
  strain.back() = 0.12;
  EXPECT_FALSE(cyclic_strain_range(strain, cycle).has_value());
}

TEST(KeyPlacement, TakesTheEmptiestCorner) {
  // A curve rising from the bottom left to the top right: both other
  // corners are free, the top left is preferred.
  PanelPoints rising{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(key_placement({&rising}, {}, {}, false), "set key inside top left opaque box\n");
  // Points in the top left push it to the corner still free.
  PanelPoints peak{{0, 0.5, 1}, {10, 10, 10}};
  EXPECT_EQ(key_placement({&rising, &peak}, {}, {}, false),
            "set key inside bottom right opaque box\n");
}

// A table of named columns, one value per row.
Table table_of(const std::vector<std::pair<std::string, std::vector<double>>>& cols) {
  Table t;
  for (const auto& [n, v] : cols) t.columns.push_back({n, "-", v});
  return t;
}

TEST(FigureScript, StrainsInPercentAndAKeyOnlyWhereItTellsCurvesApart) {
  const Table t = table_of({{"step", {0, 1, 2}},
                            {"stage", {0, 1, 1}},
                            {"cycle", {0, 0, 0}},
                            {"eps_yy", {0, 0.01, 0.02}},
                            {"q_signed", {0, 40, 35}},
                            {"p", {100, 90, 80}},
                            {"du", {0, 10, 20}},
                            {"e", {1.2, 1.2, 1.2}}});
  FigureRequest f;
  f.table = &t;
  f.csv = "/x/t.csv";
  f.output = "/x/t";
  f.kind = "triaxial";
  f.undrained = true;
  f.M_c = 1.2;
  f.M_e = 0.9;
  const std::string s = figure_script(f);
  EXPECT_NE(s.find("(column(4)*100)"), std::string::npos) << s;
  EXPECT_NE(s.find("axial strain ε_a [%]"), std::string::npos);
  EXPECT_NE(s.find("unset key"), std::string::npos);       // q-ε_a: one curve
  EXPECT_NE(s.find("set key inside"), std::string::npos);  // q-p': the lines too
  f.strain_percent = false;
  const std::string fr = figure_script(f);
  EXPECT_EQ(fr.find("*100"), std::string::npos);
  EXPECT_NE(fr.find("axial strain ε_a [-]"), std::string::npos);
  // Chosen columns replace the kind's panels.
  f.columns = {{"p", "du"}};
  const std::string c = figure_script(f);
  EXPECT_NE(c.find("using 6:7"), std::string::npos) << c;
  EXPECT_EQ(c.find("axial strain"), std::string::npos);
}

TEST(SeriesGroups, TestsOfAKindTogetherAndAFigurePerCyclicTest) {
  const std::vector<SeriesMember> run{{"isotropic", "iso"},    {"oedometer", "oed"},
                                      {"triaxial", "ciu-c"},   {"triaxial", "ciu-e"},
                                      {"simple_shear", "dss"}, {"cyclic_simple_shear", "cyc"}};
  const auto g = series_groups(run);
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0].name, "series-triaxial");
  EXPECT_EQ(g[0].tests, (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(g[1].name, "series-compression");
  EXPECT_EQ(g[1].tests, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(g[2].name, "series-stress-paths");
  EXPECT_EQ(g[2].tests, (std::vector<std::size_t>{2, 3, 4}));
  EXPECT_EQ(g[3].name, "series-cycles-cyc");
  // A group of one test would repeat its own figure: none.
  EXPECT_TRUE(series_groups({{"triaxial", "only"}}).empty());
}

TEST(SeriesScript, ALegendOfTheCurvesAndCyclesByColour) {
  const Table t = table_of({{"step", {0, 1, 2, 3}},
                            {"stage", {0, 1, 1, 1}},
                            {"cycle", {0, 1, 1, 2}},
                            {"eps_xy", {0, 0.001, -0.001, 0.001}},
                            {"sigma_xy", {0, 5, -5, 5}},
                            {"sigma_yy", {100, 98, 96, 94}},
                            {"q_signed", {40, 41, 42, 43}},
                            {"p", {73, 72, 71, 70}},
                            {"du", {0, 1, 2, 3}},
                            {"ru", {0, 0.01, 0.02, 0.03}}});
  SeriesRequest r;
  r.panels = SeriesPanels::cyclic;
  r.output = "/x/s";
  r.curves.push_back({&t, "/x/a.csv", "h_l = 0.01", "cyclic_simple_shear", true, 0});
  const std::string one = series_script(r);
  EXPECT_NE(one.find("lc palette"), std::string::npos);
  EXPECT_NE(one.find("set cbrange [0:2]"), std::string::npos);
  EXPECT_NE(one.find("$cycles0 << EOD\n1,2\n2,3\nEOD"), std::string::npos) << one;
  r.curves.push_back({&t, "/x/b.csv", "h_l = 0.02", "cyclic_simple_shear", true, 0});
  const std::string two = series_script(r);
  EXPECT_EQ(two.find("lc palette"), std::string::npos);  // one colour per curve
  EXPECT_NE(two.find("title 'h\\_l = 0.02'"), std::string::npos);
}

TEST(SeriesScript, LeavesOutATestThatEndedBeforeItsShearing) {
  const Table sheared = table_of({{"step", {0, 1, 2}},
                                  {"stage", {1, 2, 2}},
                                  {"cycle", {0, 0, 0}},
                                  {"eps_yy", {0, 0.01, 0.02}},
                                  {"q_signed", {0, 40, 35}},
                                  {"p", {100, 90, 80}},
                                  {"du", {0, 10, 20}}});
  // Failed in its consolidation (stage 1): no row of stage 2.
  const Table ended = table_of({{"step", {0, 1}},
                                {"stage", {1, 1}},
                                {"cycle", {0, 0}},
                                {"eps_yy", {0, 0.001}},
                                {"q_signed", {0, 1}},
                                {"p", {100, 101}},
                                {"du", {0, 0}}});
  SeriesRequest r;
  r.panels = SeriesPanels::triaxial;
  r.output = "/x/s";
  r.curves.push_back({&ended, "/x/e.csv", "ended", "triaxial", true, 2});
  // Its q-p' path exists (p and q from the start), its shearing does not.
  const std::string one = series_script(r);
  EXPECT_EQ(one.find("axial strain"), std::string::npos) << one;
  r.curves.push_back({&sheared, "/x/s.csv", "sheared", "triaxial", true, 2});
  const std::string two = series_script(r);
  EXPECT_NE(two.find("axial strain"), std::string::npos);
  // The q-ε_a panel draws the sheared test only.
  const std::size_t from = two.find("set xlabel 'axial strain");
  const std::string q_ea = two.substr(from, two.find("set xlabel", from + 1) - from);
  EXPECT_NE(q_ea.find("title 'sheared'"), std::string::npos) << q_ea;
  EXPECT_EQ(q_ea.find("title 'ended'"), std::string::npos) << q_ea;
  // Nothing at all to draw is an error, not an empty figure.
  const Table none = table_of({{"step", {0}},
                               {"stage", {1}},
                               {"cycle", {0}},
                               {"eps_yy", {0}},
                               {"q_signed", {0}},
                               {"p", {100}},
                               {"du", {0}}});
  r.curves = {{&none, "/x/n.csv", "none", "triaxial", true, 2}};
  EXPECT_THROW(series_script(r), std::runtime_error);
}

// An undrained triaxial test: consolidation (stage 1), then shearing
// (stage 2) with q rising linearly to 60 at ε_a = 1 % and softening to 40
// at 10 %: su = 30 at 1 %, 20 at the end, su/σ′v0 = 0.3, E50 = 30/0.005.
TEST(DerivedTable, ReadsTheShearingStageOfATest) {
  TestPlan plan;
  plan.name = "ciu";
  plan.kind = "triaxial";
  plan.undrained = true;
  plan.stages.resize(2);
  const Table t = table_of({{"step", {0, 1, 2, 3, 4}},
                            {"stage", {0, 1, 2, 2, 2}},
                            {"cycle", {0, 0, 0, 0, 0}},
                            {"eps_yy", {0, 0.002, 0.007, 0.012, 0.102}},
                            {"q_signed", {0, 0, 30, 60, 40}},
                            {"p", {50, 100, 100, 100, 80}},
                            {"sigma_xx", {50, 100, 90, 80, 67}},
                            {"sigma_yy", {50, 100, 120, 140, 107}},
                            {"sigma_zz", {50, 100, 90, 80, 67}},
                            {"e", {1.2, 1.1, 1.1, 1.1, 1.1}},
                            {"ru", {0, 0, 0, 0, 0}}});
  const DerivedRow d = derive_test(plan, t);
  ASSERT_TRUE(d.shear);
  EXPECT_EQ(d.direction, "compression");
  EXPECT_DOUBLE_EQ(d.su_peak, 30);
  EXPECT_DOUBLE_EQ(d.su_end, 20);
  EXPECT_DOUBLE_EQ(d.su_ratio, 0.3);
  EXPECT_NEAR(d.strain_at_peak, 0.01, 1e-15);
  EXPECT_NEAR(d.E50, 6000, 1e-9);
  EXPECT_NEAR(d.eta_peak, 0.6, 1e-15);
  EXPECT_FALSE(d.oedometer);
  EXPECT_FALSE(d.cyclic);
  // The table's row: empty where a quantity does not apply.
  const TextTable tt = derived_table({d}, "kPa");
  ASSERT_EQ(tt.rows.size(), 1u);
  auto column = [&](const std::string& name) {
    const auto at = std::find(tt.header.begin(), tt.header.end(), name);
    EXPECT_NE(at, tt.header.end()) << name;
    return static_cast<std::size_t>(at - tt.header.begin());
  };
  EXPECT_EQ(tt.rows[0][column("su_peak [kPa]")], "30");
  EXPECT_EQ(tt.rows[0][column("Cc [-]")], "");
  EXPECT_EQ(tt.rows[0][column("Cc_flag")], "");  // no flag where the quantity does not apply
  // The peak at the fourth of five rows lies within the stage; the end
  // (q falling 60 to 40, p′ 100 to 80) is not a critical state.
  EXPECT_EQ(tt.rows[0][column("peak_flag")], "valid");
  EXPECT_EQ(tt.rows[0][column("phi_end_flag")].rfind("mobilised φ′: not at critical state", 0), 0u);
  // A drained test has a peak but no su.
  plan.undrained = false;
  EXPECT_TRUE(std::isnan(derive_test(plan, t).su_peak));
}

}  // namespace
}  // namespace tervalin::lab
