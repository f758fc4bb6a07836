// Which columns each panel of each figure kind draws, read from the gnuplot
// script the laboratory writes: the column numbers of every `plot` clause
// mapped back to the table's column names, with the panel's log scale. A
// panel that draws the wrong column (sigma_xx for the vertical stress of a
// simple-shear stress path) looks like a plausible figure; only this shows
// it.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lab/present/figures.h"
#include "lab/results/table.h"

namespace tervalin::lab {
namespace {

struct Drawn {
  std::string x, y;
  bool logx;
  bool operator==(const Drawn&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Drawn& d) {
  return os << "(" << d.x << ", " << d.y << (d.logx ? ", log x" : "") << ")";
}

// The columns every kind may draw, in this order in the table; the values
// are positive so that log axes have something to show.
const std::vector<std::string> kColumns = {"step",     "stage",    "cycle",   "eps_xx", "eps_yy",
                                           "eps_zz",   "eps_xy",   "eps_v",   "eps_q",  "p",
                                           "q",        "q_signed", "e",       "du",     "sigma_xx",
                                           "sigma_yy", "sigma_zz", "sigma_xy"};

Table synthetic_table() {
  Table t;
  for (const std::string& c : kColumns) {
    Column col{c, "-", {}};
    for (int r = 0; r < 4; ++r)
      col.values.push_back(c == "stage" ? (r == 0 ? 0 : 1 + (r > 1))
                                        : 1.0 + r + 0.1 * col.name.size());
    t.columns.push_back(col);
  }
  return t;
}

// The last column(N) reference, or the bare number, of one side of a using
// clause.
std::string column_named(const std::string& side) {
  std::string index = side;
  const std::size_t at = side.rfind("column(");
  if (at != std::string::npos) {
    index.clear();
    for (std::size_t i = at + 7;
         i < side.size() && std::isdigit(static_cast<unsigned char>(side[i])); ++i)
      index += side[i];
  }
  const std::size_t i = index.empty() ? 0 : std::stoul(index);
  return i >= 1 && i <= kColumns.size() ? kColumns[i - 1] : "column " + index;
}

// The panels of a script, per output file (the PNG and the SVG): for each
// plot of the table, its x and y columns and whether the x axis is
// logarithmic.
std::vector<std::vector<Drawn>> drawn_panels(const std::string& script, const std::string& csv) {
  std::vector<std::vector<Drawn>> files;
  bool logx = false;
  std::istringstream in(script);
  std::string line;
  const std::string start = "plot '" + csv + "' skip 1 using ";
  while (std::getline(in, line)) {
    if (line.rfind("set output ", 0) == 0) files.emplace_back();
    if (line == "set logscale x") logx = true;
    if (line == "unset logscale x") logx = false;
    if (line.rfind(start, 0) != 0) continue;
    const std::string rest = line.substr(start.size());
    // The clause ends at the first blank outside parentheses; x and y are
    // split at its first colon outside parentheses.
    int depth = 0;
    std::size_t colon = std::string::npos, end = rest.size();
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '(') ++depth;
      if (rest[i] == ')') --depth;
      if (depth == 0 && rest[i] == ':' && colon == std::string::npos) colon = i;
      if (depth == 0 && rest[i] == ' ') {
        end = i;
        break;
      }
    }
    EXPECT_NE(colon, std::string::npos) << line;
    if (colon == std::string::npos || files.empty()) continue;
    files.back().push_back({column_named(rest.substr(0, colon)),
                            column_named(rest.substr(colon + 1, end - colon - 1)), logx});
  }
  return files;
}

struct FigureCase {
  const char* name;
  const char* kind;
  bool undrained;
  int shear_stage;
  std::vector<Drawn> panels;
};

std::ostream& operator<<(std::ostream& os, const FigureCase& c) { return os << c.name; }

class FigurePanels : public ::testing::TestWithParam<FigureCase> {};

TEST_P(FigurePanels, DrawTheirDocumentedColumns) {
  const FigureCase& c = GetParam();
  const Table t = synthetic_table();
  FigureRequest f;
  f.table = &t;
  f.csv = "/x/t.csv";
  f.output = "/x/t";
  f.kind = c.kind;
  f.undrained = c.undrained;
  f.shear_stage = c.shear_stage;
  f.M_c = 1.2;
  f.M_e = 0.9;
  const auto files = drawn_panels(figure_script(f), f.csv);
  ASSERT_EQ(files.size(), 2u) << "a PNG and an SVG";
  for (const auto& panels : files) EXPECT_EQ(panels, c.panels);
}

const Drawn kQp{"p", "q_signed", false};
const Drawn kElnp{"p", "e", true};
const Drawn kTriaxialQ{"eps_yy", "q_signed", false};
const Drawn kCompressionStresses{"sigma_yy", "sigma_xx", false};
const std::vector<Drawn> kTriaxialUndrained{kTriaxialQ, kQp, {"eps_yy", "du", false}, kElnp};
const std::vector<Drawn> kTriaxialDrained{kTriaxialQ, kQp, {"eps_yy", "eps_v", false}, kElnp};
const std::vector<Drawn> kSimpleShearUndrained{
    {"eps_xy", "sigma_xy", false}, {"sigma_yy", "sigma_xy", false}, {"eps_xy", "du", false}, kQp};
const std::vector<Drawn> kSimpleShearDrained{{"eps_xy", "sigma_xy", false},
                                             {"sigma_yy", "sigma_xy", false},
                                             {"eps_xy", "eps_v", false},
                                             kQp};
const std::vector<Drawn> kGeneralUndrained{
    {"eps_q", "q_signed", false}, kQp, {"eps_q", "du", false}, kElnp};
const std::vector<Drawn> kGeneralDrained{
    {"eps_q", "q_signed", false}, kQp, {"eps_q", "eps_v", false}, kElnp};

INSTANTIATE_TEST_SUITE_P(
    Figures, FigurePanels,
    ::testing::Values(
        FigureCase{"isotropic",
                   "isotropic",
                   false,
                   0,
                   {kElnp, {"p", "eps_v", true}, kQp, kCompressionStresses}},
        FigureCase{
            "oedometer",
            "oedometer",
            false,
            0,
            {{"sigma_yy", "e", true}, {"sigma_yy", "eps_yy", true}, kQp, kCompressionStresses}},
        FigureCase{"triaxial_undrained", "triaxial", true, 0, kTriaxialUndrained},
        FigureCase{"triaxial_drained", "triaxial", false, 0, kTriaxialDrained},
        // After a consolidation stage the stress-strain panels show the
        // shearing stage only; the columns stay the same.
        FigureCase{"triaxial_after_consolidation", "triaxial", true, 2, kTriaxialUndrained},
        FigureCase{"cyclic_triaxial", "cyclic_triaxial", true, 0, kTriaxialUndrained},
        FigureCase{"simple_shear_undrained", "simple_shear", true, 0, kSimpleShearUndrained},
        FigureCase{"simple_shear_drained", "simple_shear", false, 0, kSimpleShearDrained},
        FigureCase{"simple_shear_after_consolidation", "simple_shear", false, 2,
                   kSimpleShearDrained},
        FigureCase{"cyclic_simple_shear", "cyclic_simple_shear", true, 0, kSimpleShearUndrained},
        FigureCase{"path_undrained", "path", true, 0, kGeneralUndrained},
        FigureCase{"general_drained", "general", false, 0, kGeneralDrained}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervalin::lab
