/*
 * Turns the results of a test into CSV text and takes such text apart again. The step table's
 * header and rows are produced in two places, table_header and write_table, which must keep the
 * same columns in the same order. The state columns follow the catalogue, so the table's width
 * depends on the library. The stress unit only labels the columns; no value is converted.
 */
#include "lab/output.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lab/markup.h"
#include "lab/measures.h"

namespace tervalin::lab {

namespace {

// Must match the component order of the strain and stress arrays, which write_table streams by
// index: entry 3 is labelled eps_xy and sigma_xy.
const char* kComp[6] = {"xx", "yy", "zz", "xy", "yz", "zx"};

// State variables that hold stresses, told by their names: the yield-surface
// size "pm" and the projection centre "sig_x" ... "sig_zx".
bool is_stress_state(const std::string& ascii_name) {
  // rfind from position 0 tests the start of the name only: "sig_xx" matches, "a_sig_xx" does not.
  return ascii_name == "pm" || ascii_name.rfind("sig_", 0) == 0;
}

// Keeps 12 significant digits, so 1/3 is written as 0.333333333333 and does not read back to the
// same double.
std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.12g", v);
  return b;
}

}  // namespace

std::vector<std::string> table_header(const Catalogue& cat, const std::string& su) {
  std::vector<std::string> h{"step [-]", "stage [-]", "cycle [-]"};
  for (auto c : kComp) h.push_back(std::string("eps_") + c + " [-]");
  for (auto c : kComp) h.push_back(std::string("sigma_") + c + " [" + su + "]");
  for (const char* n : {"p", "q", "q_signed"}) h.push_back(std::string(n) + " [" + su + "]");
  for (const char* n : {"eps_v", "eps_q", "e"}) h.push_back(std::string(n) + " [-]");
  h.push_back("du [" + su + "]");
  h.push_back("ru [-]");
  h.push_back("u [" + su + "]");
  for (const auto& name : cat.state_names) {
    const std::string a = ascii_markup(name);
    h.push_back(a + " [" + (is_stress_state(a) ? su : "-") + "]");
  }
  h.push_back("iterations [-]");
  h.push_back("fd_tangents [-]");
  h.push_back("residual [" + su + "]");
  h.push_back("cuts [-]");
  h.push_back("substeps [-]");
  return h;
}

std::string column_name(const std::string& cell) {
  // Cuts at the first " [" and trims blanks; a cell without a unit is kept whole.
  std::string s = cell;
  const auto b = s.find(" [");
  if (b != std::string::npos) s = s.substr(0, b);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

std::vector<std::string> split_csv(const std::string& line) {
  std::vector<std::string> cells;
  std::string c;
  std::stringstream ss(line);
  // getline yields nothing after a final comma: "a,b," gives two cells, and an empty line gives
  // none. The carriage return of a Windows line ending would otherwise stick to the last cell.
  while (std::getline(ss, c, ',')) {
    if (!c.empty() && c.back() == '\r') c.pop_back();
    cells.push_back(c);
  }
  return cells;
}

void write_table(const std::string& file, const TestResult& res, const Catalogue& cat,
                 const std::string& su) {
  std::ofstream out(file);
  if (!out) throw std::runtime_error("cannot write " + file);
  const auto h = table_header(cat, su);
  for (std::size_t i = 0; i < h.size(); ++i) out << (i ? "," : "") << h[i];
  out << "\n";
  const double e_unset = NAN;
  for (const Row& r : res.rows) {
    const auto& s = r.state;
    out << r.step << "," << r.stage << "," << r.cycle;
    for (double v : s.eps) out << "," << num(v);
    for (double v : s.sig) out << "," << num(v);
    out << "," << num(mean_stress(s.sig)) << "," << num(deviatoric_stress(s.sig)) << ","
        << num(signed_deviatoric_stress(s.sig)) << "," << num(volumetric_strain(s.eps)) << ","
        << num(deviatoric_strain(s.eps)) << ","
        << num(s.statev.size() > 8 ? s.statev[8] : e_unset) << "," << num(r.du) << ","
        << num(r.ru) << "," << num(s.u);
    // Runs over the catalogue's names rather than the stored values, so a row with fewer state
    // variables is filled with nan and keeps the header's width.
    for (std::size_t i = 0; i < cat.state_names.size(); ++i)
      out << "," << num(i < s.statev.size() ? s.statev[i] : e_unset);
    out << "," << r.iterations << "," << r.fd_tangents << "," << num(r.residual) << ","
        << r.cut_level << "," << r.substeps << "\n";
  }
  if (!out) throw std::runtime_error("cannot write " + file);
}

void write_cycles(const std::string& file, const TestResult& res, const TestPlan& plan,
                  const std::string& su) {
  std::ofstream out(file);
  if (!out) throw std::runtime_error("cannot write " + file);
  // Triaxial tests are labelled by q and the axial strain eps_yy, every other family by tau_xy and
  // eps_xy.
  const bool tx = plan.family == Family::Triaxial;
  const std::string peak = tx ? "q" : "tau_xy";
  const std::string strain = tx ? "eps_yy" : "eps_xy";
  out << "cycle [-]," << peak << "_max [" << su << "]," << peak << "_min [" << su
      << "],du_max [" << su << "],du_end [" << su << "]," << strain << "_min [-]," << strain
      << "_max [-],da_strain [-]\n";
  for (const auto& c : res.cycles)
    out << c.cycle << "," << num(c.peak_max) << "," << num(c.peak_min) << "," << num(c.du_max)
        << "," << num(c.du_end) << "," << num(c.strain_min) << "," << num(c.strain_max) << ","
        << num(c.da_strain()) << "\n";
}

}  // namespace tervalin::lab
