// The commands end to end on the model library: the files of a run and
// the convergence report.
#include "lab/commands/commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lab/drive/library_model.h"
#include "lab/drive/stage_runner.h"
#include "lab/present/csv.h"
#include "lab/present/derived_report.h"
#include "lab/present/manifest.h"
#include "lab/recipe/recipe.h"
#include "lab/results/columns.h"
#include "tools/browser_check.h"
#include "tools/lab_test_support.h"

namespace tervalin::lab {
namespace {

namespace fs = std::filesystem;

// Stiffness entries and stresses of order 1e4 and 1e2: a few roundings.
constexpr double kRoundRel = 1e-12;

// The commands run the library in processes of their own, with its logs
// in the output folder: the working folder plays no part.
class Commands : public ::testing::Test {
 protected:
  Recipe recipe(const std::string& tests) const {
    return parse_recipe(std::string(testing::kParameterTables) + tests,
                        (dir_.path() / "r.toml").string());
  }
  testing::ScratchFolder dir_{"tervalin-lab"};
  LibraryModel model_{TERVALIN_LIBRARY};
};

TEST_F(Commands, RunWritesTheDocumentedTableAndTheFigures) {
  const Recipe r = recipe(R"([[test]]
name = "cyc"
kind = "cyclic_triaxial"
undrained = "host"
amplitude_q = 10
cycles = 2
strain_step = 2e-4
[[test]]
name = "iso"
kind = "isotropic"
p = 150
steps = 10
)");
  RunOptions opt;
  opt.output_dir = (dir_.path() / "out").string();
  std::ostringstream log;
  const int rc = run_recipe(model_, r, opt, log);
  EXPECT_EQ(rc, 0) << log.str();
  for (const char* f : {"cyc.csv", "cyc-cycles.csv", "cyc.png", "cyc.svg", "iso.csv", "iso.png",
                        "iso.svg", "summary.txt"})
    EXPECT_TRUE(fs::exists(dir_.path() / "out" / f)) << f;
  std::ifstream csv(dir_.path() / "out" / "iso.csv");
  std::string header;
  std::getline(csv, header);
  std::string expected;
  for (const auto& h : table_header(model_.catalogue(), "kPa"))
    expected += (expected.empty() ? "" : ",") + h;
  EXPECT_EQ(header, expected);
  std::ifstream png(dir_.path() / "out" / "iso.png", std::ios::binary);
  char sig[8] = {};
  png.read(sig, 8);
  EXPECT_EQ(std::string(sig + 1, 3), "PNG");
  std::ifstream svg(dir_.path() / "out" / "iso.svg");
  std::stringstream ss;
  ss << svg.rdbuf();
  EXPECT_NE(ss.str().find("<svg"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_.path() / "out" / "PlaxisUdsmOutput" / "errdbg.cwy"));
  // The manifest records what plot needs to draw the tables as the run did.
  const Manifest m = read_manifest((dir_.path() / "out" / kManifestFile).string());
  EXPECT_EQ(m.M_c, 1.2);
  EXPECT_EQ(m.M_e, 0.9);
  EXPECT_EQ(m.stress_unit, "kPa");
  ASSERT_EQ(m.tests.size(), 2u);
  EXPECT_EQ(m.tests[0].kind, "cyclic_triaxial");
  EXPECT_TRUE(m.tests[0].undrained);
  EXPECT_EQ(m.tests[0].table, "cyc.csv");
  EXPECT_EQ(m.tests[0].figure, "cyc");
  EXPECT_EQ(m.tests[1].status, "completed");
  EXPECT_FALSE(m.tests[1].failed());
}

TEST_F(Commands, ConvergenceReportComparesWithTheFinestRun) {
  const Recipe r = recipe("[[test]]\nname = \"iso\"\nkind = \"isotropic\"\np = 150\nsteps = 10\n");
  RunOptions opt;
  opt.output_dir = (dir_.path() / "conv").string();
  std::ostringstream log;
  EXPECT_EQ(convergence_report(model_, r, {1, 8}, opt, log), 0) << log.str();
  std::ifstream csv(dir_.path() / "conv" / "convergence.csv");
  std::string header, coarse, fine, extra;
  std::getline(csv, header);
  std::getline(csv, coarse);
  std::getline(csv, fine);
  EXPECT_FALSE(std::getline(csv, extra));
  EXPECT_EQ(coarse.rfind("iso,1,10,", 0), 0u) << coarse;                 // 10 steps of one sub-step
  EXPECT_EQ(fine.rfind("iso,8,80,0,0,0,0,0,completed", 0), 0u) << fine;  // the reference
}

// The number in a cell of the derived table, by column name.
double derived_cell(const TextTable& t, const std::string& test, const std::string& column) {
  std::size_t c = 0;
  while (c < t.header.size() && t.header[c].rfind(column + " [", 0) != 0) ++c;
  EXPECT_LT(c, t.header.size()) << column;
  for (const auto& r : t.rows)
    if (r[0] == test && c < r.size()) return std::stod(r[c]);
  ADD_FAILURE() << "no row " << test;
  return NAN;
}

// The derived table of a small run holds what its own step tables give by
// hand: su = q_peak/2 over the shearing rows, su/σ′v0, the strain at the
// peak; K0 = σ′h/σ′v at the end of the oedometer's loading stage.
TEST_F(Commands, DerivedTableHoldsWhatTheCurvesGiveByHand) {
  const Recipe r = recipe(R"([[test]]
name = "ciu"
kind = "triaxial"
drainage = "undrained"
axial_strain = 0.02
steps = 40
[[test]]
name = "oed"
kind = "oedometer"
sigma_v = [200, 100]
steps = 20
)");
  RunOptions opt;
  opt.output_dir = (dir_.path() / "out").string();
  opt.plots = false;
  std::ostringstream log;
  ASSERT_EQ(run_recipe(model_, r, opt, log), 0) << log.str();
  EXPECT_NE(log.str().find("ciu: su "), std::string::npos) << log.str();
  const TextTable d = read_text_table((dir_.path() / "out" / kDerivedFile).string());
  const Table ciu = read_table((dir_.path() / "out" / "ciu.csv").string());
  double qmax = -INFINITY, at = 0;
  for (std::size_t k = 0; k < ciu.rows(); ++k)
    if (ciu.at("q_signed").values[k] > qmax) {
      qmax = ciu.at("q_signed").values[k];
      at = ciu.at("eps_yy").values[k];
    }
  EXPECT_EQ(derived_cell(d, "ciu", "su_peak"), qmax / 2);
  EXPECT_DOUBLE_EQ(derived_cell(d, "ciu", "su_peak/sigma_v0"), qmax / 2 / 100);
  EXPECT_DOUBLE_EQ(derived_cell(d, "ciu", "strain_at_peak"), at);
  const Table oed = read_table((dir_.path() / "out" / "oed.csv").string());
  std::size_t end1 = 0;
  while (end1 + 1 < oed.rows() && oed.at("stage").values[end1 + 1] == 1) ++end1;
  const double sh = 0.5 * (oed.at("sigma_xx").values[end1] + oed.at("sigma_zz").values[end1]);
  EXPECT_DOUBLE_EQ(derived_cell(d, "oed", "K0"), sh / oed.at("sigma_yy").values[end1]);
  EXPECT_GT(derived_cell(d, "oed", "Cc"), derived_cell(d, "oed", "Cs"));
}

// sweep: one run per value, each in its folder, and one overlay per test
// whose legend names the values.
TEST_F(Commands, SweepRunsEachValueAndOverlaysThem) {
  const Recipe r = recipe("[[test]]\nname = \"iso\"\nkind = \"isotropic\"\np = 200\nsteps = 10\n");
  RunOptions opt;
  opt.output_dir = (dir_.path() / "sweep").string();
  std::ostringstream log;
  const auto variants = sweep_variants(r, "kappa", {0.01, 0.04});
  ASSERT_EQ(compare_variants(model_, variants, opt, log), 0) << log.str();
  const fs::path out = dir_.path() / "sweep";
  for (const char* f : {"kappa=0.01/iso.csv", "kappa=0.04/iso.csv", "iso.png", "iso.svg"})
    EXPECT_TRUE(fs::exists(out / f)) << f;
  const std::string gp = testing::read_file(out / "iso.gp");
  EXPECT_NE(gp.find("title 'kappa = 0.01'"), std::string::npos);
  EXPECT_NE(gp.find("title 'kappa = 0.04'"), std::string::npos);
  // The two runs differ: a stiffer swelling line compresses less.
  const double e1 = read_table((out / "kappa=0.01/iso.csv").string()).at("e").values.back();
  const double e4 = read_table((out / "kappa=0.04/iso.csv").string()).at("e").values.back();
  EXPECT_NE(e1, e4);
  EXPECT_THROW(sweep_variants(r, "kapa", {1}), RecipeError);
}

// compare: the parameter sets named in one recipe, beside the recipe's own.
TEST_F(Commands, CompareOverlaysTheNamedParameterSets) {
  const Recipe r = recipe(R"([sets.stiff]
kappa = 0.01
[sets.soft]
kappa = 0.04
lambda = 0.3
[[test]]
name = "iso"
kind = "isotropic"
p = 200
steps = 10
)");
  ASSERT_EQ(r.parameter_sets.size(), 2u);
  const auto all = set_variants(r, {});
  ASSERT_EQ(all.size(), 3u);
  // In the order of their names (TOML keeps no order of keys).
  EXPECT_EQ(all[1].label, "soft");
  EXPECT_EQ(all[1].recipe.params[Param::lambda], 0.3);
  EXPECT_EQ(all[2].recipe.params[Param::lambda], 0.2);  // unnamed keys stay the recipe's
  EXPECT_EQ(all[2].recipe.params[Param::kappa], 0.01);
  EXPECT_THROW(set_variants(r, {"medium"}), RecipeError);
  // Recipes of two stress units are not overlaid.
  auto units = set_variants(r, {});
  units[1].recipe.stress_unit = "MPa";
  std::ostringstream refused;
  RunOptions none;
  none.output_dir = (dir_.path() / "units").string();
  EXPECT_EQ(compare_variants(model_, units, none, refused), 1);
  EXPECT_NE(refused.str().find("compare recipes of one stress unit"), std::string::npos);
  RunOptions opt;
  opt.output_dir = (dir_.path() / "cmp").string();
  std::ostringstream log;
  ASSERT_EQ(compare_variants(model_, set_variants(r, {"soft"}), opt, log), 0) << log.str();
  const std::string gp = testing::read_file(dir_.path() / "cmp" / "iso.gp");
  EXPECT_NE(gp.find("title 'soft'"), std::string::npos) << gp.substr(0, 400);
  EXPECT_TRUE(fs::exists(dir_.path() / "cmp" / "iso.png"));
}

// run --report: one page with every figure of the run, read from its
// manifest and tables, that a real browser shows without an error.
TEST_F(Commands, ReportPageShowsEveryFigureInABrowser) {
  const Recipe r = recipe(R"([[test]]
name = "ciu-c"
kind = "triaxial"
drainage = "undrained"
axial_strain = 0.02
steps = 20
[[test]]
name = "ciu-e"
kind = "triaxial"
direction = "extension"
drainage = "undrained"
axial_strain = 0.02
steps = 20
)");
  RunOptions opt;
  opt.output_dir = (dir_.path() / "rep" / "convergence").string();
  std::ostringstream log;
  // converge writes below the run's folder, where the page finds it.
  ASSERT_EQ(convergence_report(model_, r, {1, 4}, opt, log), 0) << log.str();
  opt.output_dir = (dir_.path() / "rep").string();
  opt.report = true;
  ASSERT_EQ(run_recipe(model_, r, opt, log), 0) << log.str();
  const fs::path page = dir_.path() / "rep" / "report.html";
  ASSERT_TRUE(fs::exists(page));
  const Manifest m = read_manifest((dir_.path() / "rep" / kManifestFile).string());
  const std::size_t figures = m.tests.size() + m.series.size();
  EXPECT_EQ(figures, 4u);  // two tests, the triaxial series and the stress paths
  const std::string html = testing::read_file(page);
  std::size_t imgs = 0;
  for (std::size_t at = html.find("<img"); at != std::string::npos; at = html.find("<img", at + 1))
    ++imgs;
  EXPECT_EQ(imgs, figures);
  EXPECT_NE(html.find("su_peak"), std::string::npos);
  EXPECT_NE(html.find("slope of the swelling line"), std::string::npos);  // a meaning
  EXPECT_NE(html.find("FNV-1a"), std::string::npos);                      // the build
  EXPECT_NE(html.find("id=\"convergence\""), std::string::npos);
  const std::string chromium = testing::find_chromium();
  if (chromium.empty()) GTEST_SKIP() << "no chromium on PATH";
  const testing::BrowserCheck c =
      testing::open_in_browser(chromium, testing::instrumented(dir_.path(), html), dir_.path());
  EXPECT_EQ(c.images, static_cast<int>(figures)) << c.text;
  EXPECT_EQ(c.broken, 0) << c.text;
  EXPECT_EQ(c.errors, 0) << c.text;
  EXPECT_EQ(c.console, "");
}

// The report page tells the three outcomes apart from the run's manifest:
// a test that ran to its end, one that a stop condition ended (a
// double-amplitude strain reached exactly in its first cycle), and one that
// did not complete (one explicit sub-step of a large expansion overshoots
// into tension).
TEST_F(Commands, ReportPageTellsCompletedStoppedAndFailedTestsApart) {
  const Recipe r = recipe(R"([[test]]
name = "iso"
kind = "isotropic"
p = 150
steps = 4
[[test]]
name = "cyc"
kind = "cyclic_simple_shear"
undrained = "host"
amplitude_strain = 0.0078125
strain_step = 0.000244140625
cycles = 3
stop = { da_strain = 0.015625 }
[[test]]
name = "tension"
kind = "path"
control = ["strain", "strain", "strain", "strain", "strain", "strain"]
[[test.point]]
values = [-0.05, -0.05, -0.05, 0, 0, 0]
steps = 1
)");
  RunOptions opt;
  opt.output_dir = (dir_.path() / "outcomes").string();
  opt.plots = false;
  std::ostringstream log;
  EXPECT_EQ(run_recipe(model_, r, opt, log), 2) << log.str();
  std::ostringstream page_log;
  ASSERT_EQ(write_report_page(opt.output_dir, page_log), 0) << page_log.str();
  const std::string html = testing::read_file(dir_.path() / "outcomes" / "report.html");
  const auto cell_of = [&](const std::string& test) {
    const std::size_t row = html.find("<tr><td>" + test + "</td>");
    EXPECT_NE(row, std::string::npos) << test;
    const std::size_t status = html.find("<td class=\"", html.find("</td><td>", row) + 9);
    return html.substr(status, html.find("</td>", status) - status);
  };
  EXPECT_EQ(cell_of("iso"), "<td class=\"completed\">completed");
  EXPECT_EQ(cell_of("cyc").rfind("<td class=\"stopped\">stage &#39;cycling&#39; stopped", 0), 0u)
      << cell_of("cyc");
  EXPECT_EQ(cell_of("tension").rfind("<td class=\"failed\">zero effective stress", 0), 0u)
      << cell_of("tension");
}

// A rerun in the same folder with other tests leaves no series figure of the
// last run behind: it would read as this run's.
TEST_F(Commands, ARerunRemovesTheLastRunsSeriesFigures) {
  const std::string two = R"([[test]]
name = "iso"
kind = "isotropic"
p = 150
steps = 5
[[test]]
name = "oed"
kind = "oedometer"
sigma_v = 150
steps = 5
)";
  RunOptions opt;
  opt.output_dir = (dir_.path() / "out").string();
  std::ostringstream log;
  ASSERT_EQ(run_recipe(model_, recipe(two), opt, log), 0) << log.str();
  const fs::path series = dir_.path() / "out" / "series-compression.png";
  ASSERT_TRUE(fs::exists(series));
  ASSERT_EQ(run_recipe(model_, recipe(two.substr(0, two.find("[[test]]", 1))), opt, log), 0);
  EXPECT_FALSE(fs::exists(series));
  EXPECT_FALSE(fs::exists(dir_.path() / "out" / "series-compression.gp"));
  EXPECT_TRUE(read_manifest((dir_.path() / "out" / kManifestFile).string()).series.empty());
}

TEST_F(Commands, AMeasuredFileOutsideTheSimulatedRangeIsUnusableUntilScaled) {
  {
    // The axial strain in percent: 1 to 4 against a simulated 0 to 0.05.
    std::ofstream m(dir_.path() / "measured.csv");
    m << "eps_yy [%],q_signed [kPa]\n1,20\n2,30\n3,35\n4,38\n";
  }
  const std::string test = R"([[test]]
name = "cu"
kind = "triaxial"
drainage = "undrained"
axial_strain = 0.05
steps = 50
measured = { file = "measured.csv", x = "eps_yy", y = "q_signed" })";
  RunOptions opt;
  opt.plots = false;
  opt.output_dir = (dir_.path() / "out").string();
  std::ostringstream log;
  EXPECT_EQ(run_recipe(model_, recipe(test + "\n"), opt, log), 3) << log.str();
  EXPECT_NE(log.str().find("unusable: 0 of its 4 points lie inside the simulated range of eps_yy"),
            std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("a strain in percent"), std::string::npos);
  std::ostringstream scaled;
  const std::string with_scale = test.substr(0, test.size() - 2) + ", x_scale = 0.01 }\n";
  EXPECT_EQ(run_recipe(model_, recipe(with_scale), opt, scaled), 0) << scaled.str();
  EXPECT_NE(scaled.str().find("(4 of 4 points)"), std::string::npos) << scaled.str();
}

}  // namespace
}  // namespace tervalin::lab
