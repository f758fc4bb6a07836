// Every table a run writes, in Pa, kPa and MPa: the same recipe given in
// each unit is run, each table read back and its stress columns brought to
// kPa and compared with the kPa run's. An output conversion that multiplies
// where it should divide is off by 10^6 in a Pa table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lab/commands/commands.h"
#include "lab/drive/library_model.h"
#include "lab/recipe/recipe.h"
#include "lab/results/table.h"
#include "tools/lab_test_support.h"

namespace tervalin::lab {
namespace {

namespace fs = std::filesystem;

// The step tables hold the library's results converted once: they agree
// to a few roundings, far below 1e-10 of a column's scale. Derived
// quantities are formed from the tables in the recipe's unit and amplify
// those roundings where they divide by a small difference (the incremental
// K0 of simple shear, whose vertical stress hardly changes, is about 3e6
// and moves in its ninth digit). Either bound is far below the factor of
// 1000 a wrong conversion leaves.
constexpr double kCsvRel = 1e-10;
constexpr double kDerivedRel = 1e-6;
// summary.txt prints four significant digits.
constexpr double kSummaryRel = 1e-3;

struct UnitCase {
  std::string unit;
  double kpa_per_unit;
};

// Stresses of the recipe in kPa; each run gets them in its own unit.
std::string recipe_text(const UnitCase& u) {
  const auto v = [&](double kpa) {
    std::ostringstream o;
    o.precision(17);
    o << kpa / u.kpa_per_unit;
    return o.str();
  };
  std::string params = testing::kParameterTables;
  params.replace(params.find("sigma_v = 100"), 13, "sigma_v = " + v(100));
  return "[units]\nstress = \"" + u.unit + "\"\n" + params +
         "[[test]]\nname = \"iso\"\nkind = \"isotropic\"\np = " + v(150) +
         "\nsteps = 8\n"
         "[[test]]\nname = \"ciu\"\nkind = \"triaxial\"\ndrainage = \"undrained\"\n"
         "undrained = \"host\"\naxial_strain = 0.02\nsteps = 20\n"
         "[[test]]\nname = \"dss\"\nkind = \"simple_shear\"\nshear_strain = 0.02\nsteps = 20\n"
         "[[test]]\nname = \"cyc\"\nkind = \"cyclic_triaxial\"\nundrained = \"host\"\n"
         "amplitude_q = " +
         v(10) + "\ncycles = 2\nstrain_step = 5e-4\n";
}

std::vector<std::vector<std::string>> read_csv(const fs::path& p) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) rows.push_back(split_csv(line));
  return rows;
}

class WrittenTables : public ::testing::Test {
 protected:
  // Runs the recipe in the unit; returns the output folder.
  fs::path run_in(const UnitCase& u) {
    const fs::path out = dir_.path() / u.unit;
    const Recipe r = parse_recipe(recipe_text(u), (dir_.path() / (u.unit + ".toml")).string());
    // The library must get the same kPa values from each recipe, so that
    // its results are the same bits and only the output conversion differs.
    EXPECT_EQ(r.initial_sig[1], 100.0) << u.unit;
    RunOptions opt;
    opt.output_dir = out.string();
    opt.plots = false;
    std::ostringstream log;
    run_recipe(model_, r, opt, log);
    EXPECT_TRUE(fs::exists(out / "summary.txt")) << log.str();
    std::ostringstream clog;
    RunOptions copt = opt;
    copt.output_dir = (out / "converge").string();
    copt.only = {"iso"};
    convergence_report(model_, r, {1, 4}, copt, clog);
    return out;
  }
  testing::ScratchFolder dir_{"tervalin-lab-units"};
  LibraryModel model_{TERVALIN_LIBRARY};
};

// The CSV tables of a run folder, converge's included, by path below it.
std::vector<fs::path> csv_tables(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().extension() == ".csv") out.push_back(fs::relative(e.path(), dir));
  std::sort(out.begin(), out.end());
  return out;
}

void expect_same_table(const fs::path& ref_file, const fs::path& file, const UnitCase& u) {
  const auto ref = read_csv(ref_file);
  const auto got = read_csv(file);
  ASSERT_EQ(got.size(), ref.size()) << file;
  ASSERT_FALSE(ref.empty()) << file;
  const std::size_t n = ref[0].size();
  ASSERT_EQ(got[0].size(), n) << file;
  const double rel = file.filename() == "derived.csv" ? kDerivedRel : kCsvRel;
  std::vector<double> factor(n, 1.0), scale(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    const std::string unit = column_unit(ref[0][j]);
    if (unit == "kPa") {
      EXPECT_EQ(got[0][j], column_name(ref[0][j]) + " [" + u.unit + "]") << file;
      factor[j] = u.kpa_per_unit;
    } else {
      EXPECT_EQ(got[0][j], ref[0][j]) << file;
    }
    for (std::size_t i = 1; i < ref.size(); ++i) {
      double v;
      if (j < ref[i].size() && parse_number(ref[i][j], v) && std::isfinite(v))
        scale[j] = std::max(scale[j], std::fabs(v));
    }
  }
  // One failure per column: its first differing row and how many differ.
  std::vector<std::size_t> differing(n, 0);
  std::vector<std::string> first(n);
  std::size_t stress_cells = 0;
  for (std::size_t i = 1; i < ref.size(); ++i) {
    ASSERT_EQ(got[i].size(), ref[i].size()) << file << " row " << i;
    for (std::size_t j = 0; j < ref[i].size(); ++j) {
      double a, b;
      bool same;
      if (parse_number(ref[i][j], a) && parse_number(got[i][j], b) && std::isfinite(a)) {
        same = std::fabs(b * factor[j] - a) <= rel * scale[j];
        if (factor[j] != 1.0 && a != 0.0) ++stress_cells;
      } else {
        same = got[i][j] == ref[i][j];
      }
      if (!same && differing[j]++ == 0) {
        std::ostringstream o;
        o << "row " << i << ": " << got[i][j] << " " << u.unit << " against " << ref[i][j]
          << " kPa";
        first[j] = o.str();
      }
    }
  }
  for (std::size_t j = 0; j < n; ++j)
    EXPECT_EQ(differing[j], 0u) << file << " column " << ref[0][j] << ", first at " << first[j];
  if (file.filename() != "convergence.csv") {
    EXPECT_GT(stress_cells, 0u) << file;
  }
}

// summary.txt: the end values p', q, q_max, q_max hist and du of each test,
// in the run's unit, four significant digits ("-" where a test has no
// history: read as not a number). The table ends at its first blank line;
// the notes and the accuracy check below it are not read.
std::map<std::string, std::vector<double>> summary_values(const fs::path& file,
                                                          std::string& header) {
  std::ifstream in(file);
  while (std::getline(in, header) && header.empty()) {
  }
  std::map<std::string, std::vector<double>> out;
  std::string line;
  const auto value = [](const std::string& t) {
    return t == "-" ? std::numeric_limits<double>::quiet_NaN() : std::stod(t);
  };
  // A row: the test, its kind (words), the steps (the first whole number),
  // then p', q, q_max, q_max hist and du.
  while (std::getline(in, line) && !line.empty()) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string t; words >> t;) w.push_back(t);
    std::size_t k = 1;
    while (k < w.size() && w[k].find_first_not_of("0123456789") != std::string::npos) ++k;
    if (w.empty() || k + 5 >= w.size()) continue;
    out[w[0]] = {value(w[k + 1]), value(w[k + 2]), value(w[k + 3]), value(w[k + 4]),
                 value(w[k + 5])};
  }
  return out;
}

TEST_F(WrittenTables, EveryTableInPaKpaAndMpaReadsBackTheSame) {
  const UnitCase kpa{"kPa", 1.0};
  const fs::path ref = run_in(kpa);
  const std::vector<fs::path> tables = csv_tables(ref);
  for (const char* t : {"iso.csv", "ciu.csv", "dss.csv", "cyc.csv", "cyc-cycles.csv", "derived.csv",
                        "converge/convergence.csv"})
    EXPECT_NE(std::find(tables.begin(), tables.end(), fs::path(t)), tables.end()) << t;
  std::string ref_header;
  const auto ref_summary = summary_values(ref / "summary.txt", ref_header);
  ASSERT_EQ(ref_summary.size(), 4u) << ref_header;

  for (const UnitCase& u : {UnitCase{"Pa", 1e-3}, UnitCase{"MPa", 1e3}}) {
    SCOPED_TRACE(u.unit);
    const fs::path out = run_in(u);
    EXPECT_EQ(csv_tables(out), tables);
    for (const fs::path& t : tables) expect_same_table(ref / t, out / t, u);

    std::string header;
    const auto summary = summary_values(out / "summary.txt", header);
    EXPECT_NE(header.find("p' " + u.unit), std::string::npos) << header;
    EXPECT_NE(header.find("du " + u.unit), std::string::npos) << header;
    ASSERT_EQ(summary.size(), ref_summary.size());
    for (const auto& [test, values] : ref_summary) {
      for (std::size_t k = 0; k < values.size(); ++k) {
        if (std::isnan(values[k])) {
          EXPECT_TRUE(std::isnan(summary.at(test)[k])) << test << " value " << k;
          continue;
        }
        EXPECT_NEAR(summary.at(test)[k] * u.kpa_per_unit, values[k],
                    kSummaryRel * std::fabs(values[k]) + 1e-12)
            << test << " value " << k << " of summary.txt";
      }
    }
  }
}

}  // namespace
}  // namespace tervalin::lab
