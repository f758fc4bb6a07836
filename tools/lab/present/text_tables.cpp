/*
 * Prints a command's tables as plain text to a stream the caller owns. Each table writes its
 * headings and then one line per entry with the same column widths, so a width changed in one must
 * be changed in the other. Floating-point values pass through short_number, which keeps them
 * narrow enough for their columns. The run tables pad with std::setw, which counts bytes; the
 * catalogue's rows hold rendered markup and are padded by displayed characters instead.
 */
#include "lab/present/text_tables.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "lab/foundation/markup.h"

namespace tervalin::lab {

// The stream's default notation drops trailing zeros and turns to an exponent for large and small
// values: at 4 digits 0.5 stays 0.5 and 12345.6 becomes 1.235e+04. An infinity is not caught and
// prints as inf.
std::string short_number(double v, int prec) {
  if (std::isnan(v)) return "-";
  std::ostringstream s;
  s << std::setprecision(prec) << v;
  return s.str();
}

void print_summary(const std::vector<TestSummary>& rows, std::ostream& out, const std::string& su) {
  // A text column is its longest entry plus a gap of 2; the 6 is the same sum for the 4-letter
  // headings. A longest name of 9 characters makes the column 11 wide.
  std::size_t wn = 6, wk = 6;
  for (const auto& r : rows) {
    wn = std::max(wn, r.name.size() + 2);
    wk = std::max(wk, r.kind.size() + 2);
  }
  const int n = static_cast<int>(wn), k = static_cast<int>(wk);
  out << "\n"
      << std::left << std::setw(n) << "test" << std::setw(k) << "kind" << std::right << std::setw(7)
      << "steps" << std::setw(11) << ("p' " + su) << std::setw(11) << ("q " + su) << std::setw(11)
      << ("q_max") << std::setw(11) << ("q_max hist") << std::setw(11) << ("du " + su)
      << std::setw(6) << "iter" << std::setw(6) << "cuts" << std::setw(7) << "tang" << std::setw(7)
      << "broy" << std::setw(7) << "damp"
      << "  status\n";
  for (const auto& r : rows) {
    // std::setw holds for one insertion, so it is repeated for each padded field, while left and
    // right stay in force and must be switched within every row.
    out << std::left << std::setw(n) << r.name << std::setw(k) << r.kind << std::right
        << std::setw(7) << r.steps << std::setw(11) << short_number(r.p) << std::setw(11)
        << short_number(r.q) << std::setw(11) << short_number(r.qmax) << std::setw(11)
        << short_number(r.qmax_history) << std::setw(11) << short_number(r.du) << std::setw(6)
        << r.max_iterations << std::setw(6) << r.max_cuts << std::setw(7) << r.fd_tangents
        << std::setw(7) << r.broyden_updates << std::setw(7) << r.damped_steps << "  " << r.status;
    // Status and misfit have no fixed length, so they come last, where they shift no column.
    if (!r.misfit.empty()) out << "; " << r.misfit;
    out << "\n";
  }
  out << "(p', q and du at the end of the test; q signed, negative in extension; q_max of the\n"
         " test's own stages (its shearing), q_max hist of its history and consolidation; iter: "
         "most\n"
         " task-2 evaluations of one step and cuts: its deepest halving, the failing step "
         "included;\n"
         " tang, broy, damp: difference tangents, Broyden updates and damped steps of the test)\n";
}

void print_cycles(const std::string& test, const std::string& csv, const CycleTable& c,
                  std::ostream& out) {
  // Only the two peak headings depend on this: "q" gives q_max and q_min, any other value tau_max
  // and tau_min. The rows read the same fields either way.
  const bool tx = c.peak == "q";
  out << "\n"
      << test << ": cycles (" << csv << ")\n"
      << std::right << std::setw(7) << "cycle" << std::setw(12) << (tx ? "q_max" : "tau_max")
      << std::setw(12) << (tx ? "q_min" : "tau_min") << std::setw(12) << "du_max" << std::setw(12)
      << "du_end" << std::setw(14) << "DA strain"
      << "\n";
  for (const auto& cy : c.cycles)
    out << std::setw(7) << cy.cycle << std::setw(12) << short_number(cy.peak_max) << std::setw(12)
        << short_number(cy.peak_min) << std::setw(12) << short_number(cy.du_max) << std::setw(12)
        << short_number(cy.du_end) << std::setw(14) << short_number(cy.da_strain()) << "\n";
}

void print_convergence(const std::string& name, const std::vector<RunEnd>& runs, const RunEnd* ref,
                       const std::vector<EndDifference>& diffs, const std::string& su,
                       std::ostream& out) {
  // ref may be null, and its step size then shows as a dash. The choice of the reference run is
  // the caller's; the heading only words it.
  out << "\n"
      << name << " (reference: StepSize " << (ref ? short_number(ref->step_size) : "-")
      << ", the run with the most sub-steps)\n";
  out << std::right << std::setw(10) << "StepSize" << std::setw(12) << "sub-steps" << std::setw(14)
      << ("|dsig|max " + su) << std::setw(12) << "rel" << std::setw(12) << "|de|" << std::setw(12)
      << "|ddu|" << std::setw(13) << "state rel"
      << "\n";
  // diffs[k] belongs to runs[k], so diffs must hold at least as many entries as runs, in the same
  // order.
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const RunEnd& e = runs[k];
    const EndDifference& d = diffs[k];
    out << std::setw(10) << short_number(e.step_size) << std::setw(12) << e.substeps
        << std::setw(14) << short_number(d.sigma_max, 3) << std::setw(12)
        << short_number(d.sigma_rel, 3) << std::setw(12) << short_number(d.e, 3) << std::setw(12)
        << short_number(d.du, 3) << std::setw(13) << short_number(d.state_rel, 3);
    if (e.failed) out << "  " << e.status;
    out << "\n";
  }
}

void print_catalogue(const std::string& library_path, const Catalogue& c, std::ostream& out) {
  out << "library: " << library_path << "\n";
  out << "models: " << c.model_count << "\n";
  out << "model 1: " << render_markup(c.model_name) << "\n\n";
  out << "parameters (" << c.param_names.size() << "):\n";
  out << std::left << "  " << std::setw(4) << "#" << std::setw(12) << "recipe key" << std::setw(12)
      << "name" << std::setw(10) << "unit" << std::setw(16) << "catalogue text"
      << "unit text\n";
  // A Greek letter of two bytes counts as one column, so with one ASCII character after it a width
  // of 12 adds 10 spaces. Text that fills its column still gets one space, which keeps it apart
  // from the next.
  auto pad = [](const std::string& s, std::size_t w) {
    // Pad by displayed characters: UTF-8 continuation bytes take no column.
    std::size_t cols = 0;
    for (unsigned char ch : s)
      if ((ch & 0xC0) != 0x80) ++cols;
    return s + std::string(cols < w ? w - cols : 1, ' ');
  };
  // param_units is read with the index of param_names, so the two lists must match entry by entry.
  for (std::size_t i = 0; i < c.param_names.size(); ++i) {
    // The recipe key of a parameter is the ASCII form of its catalogue name.
    const std::string name = render_markup(c.param_names[i]);
    const std::string unit = render_markup(c.param_units[i]);
    out << "  " << pad(std::to_string(i + 1), 4) << pad(ascii_markup(c.param_names[i]), 12)
        << pad(name, 12) << pad(unit, 10) << pad(c.param_names[i], 16) << c.param_units[i] << "\n";
  }
  out << "\nstate variables (" << c.state_names.size() << "):\n";
  out << "  " << pad("#", 4) << pad("name", 16) << pad("table column", 16) << "catalogue text\n";
  for (std::size_t i = 0; i < c.state_names.size(); ++i)
    out << "  " << pad(std::to_string(i + 1), 4) << pad(render_markup(c.state_names[i]), 16)
        << pad(ascii_markup(c.state_names[i]), 16) << c.state_names[i] << "\n";
}

}  // namespace tervalin::lab
