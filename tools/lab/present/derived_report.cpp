/*
 * Turns the derived quantities of each test into two tables and a printed summary. derived_table
 * and derived_cycles_table format the rows into a TextTable, which write_text_table puts in a CSV
 * file and read_text_table loads back as plain text cells. In the tables an empty cell means the
 * quantity does not apply, while "nan" means it applies but has no value. print_derived works from
 * the same rows, not from the tables, so a new quantity has to be added to both to show in both.
 */
#include "lab/present/derived_report.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lab/present/csv.h"
#include "lab/present/text_tables.h"

namespace tervalin::lab {

namespace {

// A quantity's cell: its shortest round-trip text, "nan" when the curve
// does not determine it, empty when it does not apply.
std::string cell(bool applies, double v) {
  if (!applies) return "";
  return round_trip_number(v);
}

std::string count_cell(bool applies, const std::optional<int>& n) {
  // Two kinds of absence stay apart: empty for a test that is not cyclic, "not reached" for a
  // cyclic one that never met the criterion.
  if (!applies) return "";
  return n ? std::to_string(*n) : "not reached";
}

// A quantity's flag cell: "valid", or the flag and its reason; empty when
// the quantity does not apply.
std::string flag_cell(bool applies, const DerivedRow& d, const std::string& quantity) {
  if (!applies) return "";
  // The quantity is looked up by its text, so the name passed here has to be spelled as in the
  // row's flags; print_derived uses the same names.
  const Validity& v = d.flag_of(quantity);
  return v.reason.empty() ? v.flag : v.flag + ": " + v.reason;
}

// A cell as CSV writes it: quoted when it holds a comma, a quote or a line
// break (the flags' reasons do), its quotes doubled.
std::string csv_cell(const std::string& c) {
  if (c.find_first_of(",\"\n") == std::string::npos) return c;
  std::string out = "\"";
  // A cell holding a "b", c is written as "a ""b"", c", which csv_cells turns back into the same
  // text.
  for (char ch : c) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

// Splits a line written by write_text_table: cells at commas outside
// quotes, quotes undone.
std::vector<std::string> csv_cells(const std::string& line) {
  // Starting with one cell makes an empty line give one empty cell, and lets a trailing comma add
  // an empty last cell.
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    // The doubled quote has to be tested before the single one, else its first half would close
    // the quoted part and a comma after it would split the cell. The extra increment skips the
    // second half.
    if (quoted && ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      cells.back() += '"';
      ++i;
    } else if (ch == '"') {
      quoted = !quoted;
    } else if (ch == ',' && !quoted) {
      cells.emplace_back();
    } else {
      cells.back() += ch;
    }
  }
  return cells;
}

}  // namespace

TextTable derived_table(const std::vector<DerivedRow>& rows, const std::string& su) {
  const std::string s = " [" + su + "]";
  TextTable t;
  // Cells are matched to these names by position alone: a column added, moved or removed here
  // needs the same change in the row built below, since nothing checks that the two lengths agree.
  t.header = {"test",
              "kind",
              "drainage",
              "completed",
              "direction",
              "su_peak" + s,
              "su_end" + s,
              "su_peak/sigma_v0 [-]",
              "strain_at_peak [-]",
              "peak_flag",
              "E50" + s,
              "E50_flag",
              "phi_peak [deg]",
              "phi_end [deg]",
              "phi_peak_flag",
              "phi_end_flag",
              "eta_peak [-]",
              "Cc [-]",
              "Cc_flag",
              "Cs [-]",
              "sigma_p" + s,
              "sigma_p_flag",
              "lambda [-]",
              "lambda_flag",
              "kappa [-]",
              "K0_stage [-]",
              "K0 [-]",
              "K0_incremental [-]",
              "Gmax" + s,
              "G/Gmax_first [-]",
              "damping_first [-]",
              "G/Gmax_last [-]",
              "damping_last [-]",
              "cycles_to_DA5% [-]",
              "cycles_to_ru0.9 [-]",
              "cycles_to_failure [-]",
              "cycles_to_failure_flag",
              "accuracy_error" + s,
              "accuracy_relative [-]",
              "converged"};
  for (const DerivedRow& d : rows) {
    // These three conditions blank whole groups of columns: undrained strength needs an undrained
    // shear test, friction angles a triaxial one. A drained triaxial test thus has empty su cells
    // but filled phi cells.
    const bool su_applies = d.shear && d.undrained;
    const bool tx = d.shear && d.kind == "triaxial";
    // The cyclic flag alone is not enough for the first and last cycle columns, as a test may hold
    // no cycle. The arguments of cell are evaluated before it is called, so the choice on cyc is
    // repeated inside them to keep front() and back() off an empty list.
    const bool cyc = d.cyclic && !d.cycles.empty();
    t.rows.push_back({d.test,
                      d.kind,
                      d.undrained ? "undrained" : "drained",
                      d.interrupted ? "interrupted"
                      : d.failed    ? "no"
                                    : "yes",
                      d.direction,
                      cell(su_applies, d.su_peak),
                      cell(su_applies, d.su_end),
                      cell(su_applies, d.su_ratio),
                      cell(d.shear, d.strain_at_peak),
                      flag_cell(d.shear, d, "peak"),
                      cell(d.shear, d.E50),
                      flag_cell(d.shear, d, "E50"),
                      cell(tx, d.phi_peak),
                      cell(tx, d.phi_end),
                      flag_cell(tx, d, "phi_peak"),
                      flag_cell(tx, d, "phi_end"),
                      cell(tx, d.eta_peak),
                      cell(d.oedometer, d.Cc),
                      flag_cell(d.oedometer, d, "Cc"),
                      cell(d.oedometer, d.Cs),
                      cell(d.oedometer, d.sigma_p),
                      flag_cell(d.oedometer, d, "sigma_p"),
                      cell(d.isotropic, d.lambda),
                      flag_cell(d.isotropic, d, "lambda"),
                      cell(d.isotropic, d.kappa),
                      d.k0 ? std::to_string(d.k0_stage) : "",
                      cell(d.k0, d.K0),
                      cell(d.k0, d.K0_incremental),
                      cell(d.cyclic, d.Gmax),
                      cell(cyc, cyc ? d.cycles.front().modulus_ratio : 0),
                      cell(cyc, cyc ? d.cycles.front().damping : 0),
                      cell(cyc, cyc ? d.cycles.back().modulus_ratio : 0),
                      cell(cyc, cyc ? d.cycles.back().damping : 0),
                      count_cell(d.cyclic, d.cycles_to_da5),
                      count_cell(d.cyclic, d.cycles_to_ru09),
                      count_cell(d.cyclic, d.failure.cycle > 0 ? std::optional<int>(d.failure.cycle)
                                                               : std::nullopt),
                      flag_cell(d.cyclic, d, "cycles_to_failure"),
                      cell(!d.converged.empty(), d.accuracy_error),
                      cell(!d.converged.empty(), d.accuracy_relative),
                      d.converged});
  }
  return t;
}

TextTable derived_cycles_table(const std::vector<DerivedRow>& rows, const std::string& su) {
  const std::string s = " [" + su + "]";
  TextTable t;
  t.header = {"test",           "cycle [-]",      "strain_min [-]",       "strain_max [-]",
              "stress_min" + s, "stress_max" + s, "double_amplitude [-]", "secant_modulus" + s,
              "G/Gmax [-]",     "loop_area" + s,  "damping [-]"};
  // One row per cycle, with the test's name repeated on each; a test without cycles adds none.
  for (const DerivedRow& d : rows)
    for (const CycleResponse& c : d.cycles)
      t.rows.push_back({d.test, std::to_string(c.cycle), round_trip_number(c.strain_min),
                        round_trip_number(c.strain_max), round_trip_number(c.stress_min),
                        round_trip_number(c.stress_max), round_trip_number(c.double_amplitude),
                        round_trip_number(c.secant_modulus), round_trip_number(c.modulus_ratio),
                        round_trip_number(c.loop_area), round_trip_number(c.damping)});
  return t;
}

void write_text_table(const std::string& file, const TextTable& t) {
  std::ofstream out(file);
  if (!out) throw std::runtime_error("cannot write " + file);
  auto line = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) out << (i ? "," : "") << csv_cell(cells[i]);
    out << "\n";
  };
  line(t.header);
  for (const auto& r : t.rows) line(r);
  // A stream that has failed stays failed, so one check after the last row covers the failures met
  // in any row before it.
  if (!out) throw std::runtime_error("cannot write " + file);
}

TextTable read_text_table(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file);
  TextTable t;
  std::string line;
  while (std::getline(in, line)) {
    // A file with CRLF line ends can leave the carriage return on the line, where it would become
    // part of the last cell and of the last column's name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The header sets the width.
    std::vector<std::string> cells = csv_cells(line);
    if (t.header.empty()) {
      t.header = std::move(cells);
      continue;
    }
    // Short rows are filled with empty cells and long ones cut, so each row can be indexed by
    // header position: under three columns, "a,b" becomes a, b and an empty cell.
    cells.resize(t.header.size());
    t.rows.push_back(std::move(cells));
  }
  // Even a blank line gives one cell, so this is reached when the file holds no line at all.
  if (t.header.empty()) throw std::runtime_error(file + ": no header row");
  return t;
}

// Each test gets one line of comma-joined phrases, built up in a buffer, and below it the reasons
// for its flags. The phrases follow the test's own properties, so a test that is both sheared and
// cyclic shows both groups.
void print_derived(const std::vector<DerivedRow>& rows, std::ostream& out, const std::string& su) {
  out << "\nderived quantities (" << kDerivedFile
      << "; methods in docs/derived.md; [flag] where a value is not what its name says, the "
         "reason below it)\n";
  for (const DerivedRow& d : rows) {
    std::ostringstream l;
    // The write position is zero while the line is empty, so the first phrase gets no comma,
    // whichever one it is.
    auto add = [&](const std::string& s) { l << (l.tellp() > 0 ? ", " : "") << s; };
    auto num = [](double v) { return short_number(v, 4); };
    // " [flag]" after a value whose flag is a warning.
    auto mark = [&](const std::string& quantity) {
      const Validity& v = d.flag_of(quantity);
      // The critical-state flag is not "valid", yet it gets no bracket: it confirms the end value,
      // and the wording of the phi_end phrase below already says so.
      return v.valid() || v.flag == kAtCriticalState ? std::string() : " [" + v.flag + "]";
    };
    // An undrained peak that is not a number means q never came to the loading side, so one
    // sentence replaces both strengths. Drained tests say nothing about su.
    if (d.shear) {
      if (d.undrained && std::isnan(d.su_peak))
        add("no su: q never reaches the " +
            std::string(d.direction.empty() ? "loading" : d.direction) + " side");
      else if (d.undrained)
        add("su " + num(d.su_peak) + " " + su + " at the peak (su/σ'v0 " + num(d.su_ratio) + "), " +
            num(d.su_end) + " " + su + " at the end");
      if (!std::isnan(d.strain_at_peak))
        add("peak at " + num(100 * d.strain_at_peak) + " %" + mark("peak"));
      // The same field is a stiffness against axial strain in a triaxial test and a shear
      // stiffness in the other shear tests, hence the two labels.
      add((d.kind == "triaxial" ? "E50 " : "G50 ") + num(d.E50) + " " + su + mark("E50"));
      if (d.kind == "triaxial" && !std::isnan(d.phi_peak)) {
        add("φ' " + num(d.phi_peak) + "° at the largest q/p' (" + num(d.eta_peak) + ")" +
            mark("phi_peak"));
        // The end angle is called a critical-state angle when its flag says so; otherwise it is
        // just the angle mobilised where the test ended, with any warning attached.
        add(d.flag_of("phi_end").flag == kAtCriticalState
                ? "φ' at critical state " + num(d.phi_end) + "°"
                : "mobilised φ' " + num(d.phi_end) + "° at the end" + mark("phi_end"));
      }
    }
    if (d.oedometer)
      add("Cc " + num(d.Cc) + mark("Cc") + ", Cs " + num(d.Cs) + ", σ'p " + num(d.sigma_p) + " " +
          su + mark("sigma_p"));
    if (d.isotropic)
      add("λ " + num(d.lambda) + mark("lambda") + ", κ " + num(d.kappa) + " (e-ln p')");
    if (d.k0)
      add("K0 " + num(d.K0) + " (incremental " + num(d.K0_incremental) + ") in stage " +
          std::to_string(d.k0_stage));
    if (d.cyclic) {
      // Guards front() and back(); the three counts after it are printed even when no cycle was
      // recorded.
      if (!d.cycles.empty())
        add("G/Gmax " + num(d.cycles.front().modulus_ratio) + " to " +
            num(d.cycles.back().modulus_ratio) + ", damping " + num(d.cycles.front().damping) +
            " to " + num(d.cycles.back().damping) + " (cycle 1 to " +
            std::to_string(d.cycles.back().cycle) + ")");
      add("DA 5 % in cycle " + (d.cycles_to_da5 ? std::to_string(*d.cycles_to_da5) : "-"));
      add("r_u 0.9 in cycle " + (d.cycles_to_ru09 ? std::to_string(*d.cycles_to_ru09) : "-"));
      // Cycle 0 stands for no failure, shown as "-" like the other two counts; the table writes
      // "not reached" instead.
      add("failure in cycle " + (d.failure.cycle > 0 ? std::to_string(d.failure.cycle) : "-") +
          mark("cycles_to_failure"));
    }
    // A test to which no quantity applies gets no line of its own, though reasons held in its
    // flags are still listed.
    if (l.tellp() > 0)
      out << "  " << d.test << ": " << l.str()
          << (d.failed ? " (the test did not complete: read off the rows up to where it ended)"
                       : "")
          << "\n";
    // One line per reason: quantities flagged alike (every quantity of an
    // extension test that never reaches its side) share it.
    std::vector<std::pair<std::string, const Validity*>> lines;
    // The list stores pointers into d.flags, which stay good because the row is not changed while
    // they are in use.
    for (const QuantityFlag& f : d.flags) {
      if (f.validity.reason.empty()) continue;
      // A plain search keeps the reasons in the order they first occur. If peak and E50 carry the
      // same flag and reason, the second extends the first entry to "peak, E50"; the same flag
      // with another reason starts a new line.
      const auto same = std::find_if(lines.begin(), lines.end(), [&](const auto& l) {
        return l.second->flag == f.validity.flag && l.second->reason == f.validity.reason;
      });
      if (same == lines.end())
        lines.emplace_back(f.quantity, &f.validity);
      else
        same->first += ", " + f.quantity;
    }
    for (const auto& [names, v] : lines)
      out << "      " << names << ": " << v->flag << ": " << v->reason << "\n";
  }
}

}  // namespace tervalin::lab
