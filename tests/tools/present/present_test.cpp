// present/ without a model library: tables that read back to the numbers
// written, the run manifest's round trip, and the panels of every kind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "lab/present/csv.h"
#include "lab/present/figures.h"
#include "lab/present/manifest.h"

namespace tervalin::lab {
namespace {

namespace fs = std::filesystem;

// Sends tables and manifests through files on disk and compares what comes back, then checks two
// lookups keyed by test kind. The disk tests share a fixture that gives each test a directory of
// its own, named from the test and the process id, so that runs side by side do not overwrite each
// other. The directory exists before a test body starts and is removed after it. The lookup tests
// touch no files and need no fixture.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tervalin-present-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code, a removal that fails is ignored; the other overload would throw and turn
    // a leftover file into a test failure.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(Files, TableReadsBackToTheSameDoubles) {
  // Each value breaks a different shortcut: 0.1 and 1/3 need enough digits, the subnormal and the
  // maximum need the full exponent range, and the last three need their sign or their special
  // spelling kept.
  const std::vector<double> values{0.1,
                                   1.0 / 3.0,
                                   -2.0 / 7.0 * 1e-300,
                                   std::numeric_limits<double>::denorm_min(),
                                   std::numeric_limits<double>::max(),
                                   123456789.0,
                                   -0.0,
                                   NAN,
                                   INFINITY};
  Table t;
  t.columns.push_back({"step", "-", {}});
  t.columns.push_back({"sigma_xx", "kPa", values});
  // Fills the step column to the length of the value column, so the table is rectangular when it
  // is written.
  for (std::size_t i = 0; i < values.size(); ++i)
    t.columns[0].values.push_back(static_cast<double>(i));
  const std::string file = (dir_ / "t.csv").string();
  write_table(file, t);
  const Table back = read_table(file);
  ASSERT_EQ(back.columns.size(), 2u);
  EXPECT_EQ(back.columns[1].name, "sigma_xx");
  EXPECT_EQ(back.columns[1].unit, "kPa");
  ASSERT_EQ(back.rows(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double a = values[i], b = back.columns[1].values[i];
    // NaN is unequal even to itself, so it cannot go through the equality check below.
    if (std::isnan(a)) {
      EXPECT_TRUE(std::isnan(b)) << i;
    } else {
      // -0.0 == 0.0 holds, so a lost minus sign would show up here and not in the comparison.
      EXPECT_EQ(std::signbit(a), std::signbit(b)) << i;
      EXPECT_EQ(a, b) << i;
    }
  }
  EXPECT_EQ(round_trip_number(0.1), "0.1");
  EXPECT_EQ(round_trip_number(12.0), "12");
}

TEST_F(Files, ManifestRoundTrips) {
  Manifest m;
  // The quotes and the backslash have to be escaped on writing and restored on reading.
  m.title = "Soft clay \"K0\" \\ tests";
  m.recipe = "/a/b/soft-clay.toml";
  m.library = "/a/lib/libtervalin.so";
  m.stress_unit = "kPa";
  m.M_c = 1.2;
  m.M_e = 1.0 / 3.0;
  m.library_build = "/a/lib/libtervalin.so (TERVALIN, 1 bytes)";
  m.parameters = {{"kappa", 0.02}, {"lambda", 0.2}, {"OCR", 0.0}, {"StepSize", -0.05}};
  m.derived = "derived.csv";
  m.warnings = {"r.toml:3: warning: axial_strain = 5 looks like a strain in percent"};
  m.tests.push_back(
      {"cid", "triaxial", false, 2, "cid.csv", "cid", "completed", TestOutcome::completed, {}});
  m.tests.push_back({"oed",
                     "oedometer",
                     false,
                     0,
                     "oed.csv",
                     "oed",
                     "stage 'load' stopped at q",
                     TestOutcome::stopped,
                     {}});
  m.tests.push_back({"ciu-host",
                     "triaxial",
                     true,
                     0,
                     "ciu-host.csv",
                     "",
                     "FAILED in stage 'shearing', step 4: why",
                     TestOutcome::failed,
                     {"figure not drawn: \"gnuplot\" failed", "measured data not used"}});
  m.series.push_back({"series-triaxial", "Triaxial tests together"});
  const std::string file = (dir_ / kManifestFile).string();
  write_manifest(file, m);
  const Manifest back = read_manifest(file);
  EXPECT_EQ(back, m);
  // An ASSERT, because the next line dereferences the result.
  ASSERT_NE(back.test_of_table("ciu-host.csv"), nullptr);
  EXPECT_TRUE(back.test_of_table("ciu-host.csv")->undrained);
  EXPECT_EQ(back.test_of_table("nothing.csv"), nullptr);

  // A manifest of a run from before the outcome was recorded reads its
  // outcome from its failed flag and status, as the report page did then;
  // an outcome the reader does not know is refused.
  std::string text;
  {
    // The inner scope closes this reader before the same file is opened again for writing.
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("outcome = ", 0) != 0) text += line + "\n";
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before read_manifest opens it.
  std::ofstream(file) << text;
  EXPECT_EQ(read_manifest(file), m);
  // The first test header is 8 characters and its newline the ninth, hence at + 9 below. The
  // outcome lines are already gone from the text, so the inserted one is no duplicate key and only
  // its value can be at fault.
  const auto at = text.find("[[test]]");
  std::ofstream(file) << text.substr(0, at) << "[[test]]\noutcome = \"finished\"\n"
                      << text.substr(at + 9);
  EXPECT_THROW(read_manifest(file), std::runtime_error);
}

TEST(Figures, EveryTestKindHasItsPanelsAndAnUnknownKindHasNone) {
  for (const char* kind : {"isotropic", "oedometer", "triaxial", "simple_shear", "cyclic_triaxial",
                           "cyclic_simple_shear", "path", "general"})
    EXPECT_TRUE(figure_family(kind).has_value()) << kind;
  // A shortened name must not match by prefix.
  EXPECT_FALSE(figure_family("triax").has_value());
  EXPECT_EQ(shear_stage_of("triaxial", 2), 2);
  EXPECT_EQ(shear_stage_of("triaxial", 1), 0);
  EXPECT_EQ(shear_stage_of("oedometer", 3), 0);
}

}  // namespace
}  // namespace tervalin::lab
