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
#include "lab/present/manifest.h"
#include "lab/recipe/recipe.h"
#include "lab/results/columns.h"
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
  EXPECT_FALSE(m.tests[1].failed);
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
