/*
 * Turns a finished fit into text: a report to read, CSV tables, the data and gnuplot script of a
 * curve's figure, and the parameter values in the catalogue's order. The inputs are joined by
 * position: entry j of a per-parameter list belongs to problem.parameters[j], entry c of a
 * per-curve list to curves[c], so reordering one list alone mislabels the output. The public
 * functions keep no changing state between them and need no order of calls. The figure's data and
 * script are a pair, though: the script picks its curves by the order in which the data blocks are
 * written.
 */
#include "lab/present/fit_report.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "lab/foundation/markup.h"
#include "lab/foundation/number_text.h"
#include "lab/present/csv.h"
#include "lab/present/text_tables.h"

namespace tervalin::lab {

namespace {

// A plain text table: columns padded to their widest cell, the first left
// aligned and the others right aligned.
class TextTable {
 public:
  // The header is stored as an ordinary first row, so it counts towards the column widths and is
  // printed by the same loop.
  explicit TextTable(std::vector<std::string> head) { rows_.push_back(std::move(head)); }
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  // Works in two passes, since a width is known only after the last row has been seen. Rows may
  // differ in length: a short one just ends early.
  void print(std::ostream& out) const {
    std::vector<std::size_t> w;
    for (const auto& r : rows_)
      for (std::size_t i = 0; i < r.size(); ++i) {
        // i rises by one from 0, so w is at most one entry short here and a single push is enough.
        if (w.size() <= i) w.push_back(0);
        w[i] = std::max(w[i], r[i].size());
      }
    for (const auto& r : rows_) {
      out << " ";
      for (std::size_t i = 0; i < r.size(); ++i) {
        // setw holds for one output only, while left and right stay set on the stream, so both are
        // given anew for every cell.
        out << " " << (i == 0 ? std::left : std::right) << std::setw(static_cast<int>(w[i]))
            << r[i];
      }
      out << "\n";
    }
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

// The lower bound wins if both flags are set; a parameter on neither bound gives an empty cell.
std::string bound_text(const fit::ParameterStatistics& p) {
  return p.on_lower ? "lower" : p.on_upper ? "upper" : "";
}

// A NaN lower end stands for "no interval" and hides the upper end too.
std::string interval_text(const fit::ParameterStatistics& p) {
  if (std::isnan(p.interval_lower)) return "-";
  return "[" + short_number(p.interval_lower, 4) + ", " + short_number(p.interval_upper, 4) + "]";
}

// Falls back to a default entry when the fit holds no statistics for parameter j, so callers need
// no check of their own. That entry is static because a reference to it is returned; otherwise the
// reference points into r and lives no longer than r.
const fit::ParameterStatistics& stats_of(const fit::FitResult& r, std::size_t j) {
  static const fit::ParameterStatistics none;
  return j < r.statistics.parameters.size() ? r.statistics.parameters[j] : none;
}

// A failure hides the count of points outside. The empty result matters: print_fit_report takes it
// as room for a failure at the start.
std::string curve_note(const fit::CurveMisfit& m) {
  if (!m.failure.empty()) return "failed: " + m.failure;
  if (m.outside > 0) return counted(m.outside, "measured point") + " beyond the simulated curve";
  return "";
}

// A string in gnuplot's single quotes, where backslashes stay literal and a quote is written
// twice: it's becomes 'it''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// start_values and values must hold an entry for each parameter, as they are indexed without a
// check.
void print_fit_report(const fit::FitProblem& problem, const std::vector<FitCurveSettings>& curves,
                      const fit::FitResult& result, const FitRunFacts& facts, std::ostream& out) {
  const auto& params = problem.parameters;
  out << "fit of " << facts.recipe << "\n"
      << "library: " << facts.library << "\n"
      << "stopped: " << fit::stop_reason_text(result.stop)
      << (result.stop_message.empty() ? "" : " (" + result.stop_message + ")") << " after "
      << result.evaluations << " evaluations from " << result.starts.size() << " starts ("
      << facts.test_runs << " test runs, " << facts.library_calls << " library calls, "
      << short_number(facts.seconds, 3) << " s)\n"
      << "misfit: " << short_number(result.misfit_before, 4) << " at the start, "
      << short_number(result.misfit_after, 4) << " fitted\n";
  if (!result.warnings.empty()) {
    out << "\nwarnings\n";
    for (const auto& w : result.warnings) out << "  " << w << "\n";
  }

  // The confidence is a fraction: 0.95 is shown as 95 in the column head.
  const std::string level = short_number(100 * problem.confidence, 3) + " % interval";
  out << "\nparameters\n";
  TextTable pt({"name", "start", "fitted", "lower", "upper", "on bound", "std error", level});
  for (std::size_t j = 0; j < params.size(); ++j) {
    const auto& s = stats_of(result, j);
    pt.add({params[j].name + (params[j].log_scale ? " (log)" : ""),
            short_number(result.start_values[j], 6), short_number(result.values[j], 6),
            short_number(params[j].lower, 4), short_number(params[j].upper, 4), bound_text(s),
            short_number(s.standard_error, 3), interval_text(s)});
  }
  pt.print(out);

  out << "\nmisfit per curve (share of the objective; rms and noise in the curve's y unit)\n";
  TextTable ct({"curve", "test", "y over x", "points", "before", "rms before", "fitted",
                "rms fitted", "noise", "rms/noise", "note"});
  // The loop is bounded by curves and curves_after, so curves_before must be at least as long as
  // the shorter of these.
  for (std::size_t c = 0; c < curves.size() && c < result.curves_after.size(); ++c) {
    const auto& b = result.curves_before[c];
    const auto& a = result.curves_after[c];
    // A curve without a noise entry gets the default one, which keeps its row in the table.
    const fit::CurveNoise cn =
        c < result.curve_noise.size() ? result.curve_noise[c] : fit::CurveNoise{};
    // The fitted curve's own note comes first; a failure at the start is told only when there is
    // nothing to say about the fitted curve.
    std::string note = curve_note(a);
    if (note.empty() && !b.failure.empty()) note = "failed at the start: " + b.failure;
    ct.add({curves[c].name, curves[c].test, curves[c].y + " over " + curves[c].x,
            std::to_string(a.points), short_number(b.misfit, 4), short_number(b.rms, 4),
            short_number(a.misfit, 4), short_number(a.rms, 4),
            short_number(cn.measurement, 3) + (cn.given ? " given" : ""), short_number(cn.ratio, 3),
            note});
  }
  ct.print(out);
  out << "(noise: the curve's measurement noise when given, else estimated from the differences "
         "of its successive residuals)\n";

  out << "\nstarts (the first is the recipe's start, searched first)\n";
  // Five fixed columns, then one per parameter; the rows below append sr.best in that same order.
  // A start with an empty best leaves those columns blank.
  std::vector<std::string> head{"start", "misfit at start", "best misfit", "evaluations", "end"};
  for (const auto& p : params) head.push_back(p.name);
  TextTable st(head);
  for (std::size_t s = 0; s < result.starts.size(); ++s) {
    const auto& sr = result.starts[s];
    // Starts are numbered from 1 but best_start counts from 0: a best_start of 2 marks the row "3
    // (best)".
    std::vector<std::string> row{
        std::to_string(s + 1) + (s == result.best_start ? " (best)" : ""),
        short_number(sr.start_misfit, 4), short_number(sr.best_misfit, 4),
        std::to_string(sr.evaluations),
        std::string(fit::stop_reason_text(sr.stop)) +
            (sr.stop == fit::StopReason::StartFailed ? ": " + sr.message : "")};
    for (double v : sr.best) row.push_back(short_number(v, 5));
    st.add(row);
  }
  st.print(out);

  // Prints nothing for an estimate that was not measured, and "?" when the noisiest curve's index
  // lies outside the list.
  auto noise_line = [&](const char* where, const fit::NoiseEstimate& n) {
    if (!n.measured) return;
    out << "  " << where << ": " << short_number(n.curve_noise, 3) << " of the measured range ("
        << (n.noisiest_curve < curves.size() ? curves[n.noisiest_curve].name : "?")
        << "), misfit noise " << short_number(n.misfit_noise, 3) << "\n";
  };
  out << "\nnumerical noise of the simulations (re-evaluated at scaled perturbations of "
      << short_number(result.noise_at_start.probe, 3) << "; step solver tolerance "
      << short_number(facts.step_tolerance, 3) << ")\n";
  noise_line("at the start", result.noise_at_start);
  noise_line("at the fitted point", result.noise_at_best);
  if (!result.noise_at_start.steps.empty()) {
    out << "  finite-difference steps (scaled):";
    for (std::size_t j = 0; j < params.size() && j < result.noise_at_start.steps.size(); ++j)
      out << " " << params[j].name << " " << short_number(result.noise_at_start.steps[j], 3);
    out << "\n";
  }

  // The matrices have meaning only once the statistics were computed; without them the report ends
  // with the noise section.
  if (result.statistics_computed) {
    const auto& st = result.statistics;
    out << "\nsensitivity: change of each curve, in units of its measured range, per unit change "
           "of ln(value)\n";
    std::vector<std::string> head{"curve"};
    for (const auto& p : params) head.push_back(p.name);
    TextTable sens(head);
    for (std::size_t c = 0; c < curves.size() && c < st.sensitivity.size(); ++c) {
      std::vector<std::string> row{curves[c].name};
      for (double v : st.sensitivity[c]) row.push_back(short_number(v, 3));
      sens.add(row);
    }
    sens.print(out);
    out << "\ncorrelation of the fitted parameters\n";
    // The columns are the parameters again, so the head is reused with a blank corner. The table
    // above was given a copy and keeps its "curve".
    head[0] = "";
    TextTable corr(head);
    for (std::size_t i = 0; i < params.size() && i < st.correlation.size(); ++i) {
      std::vector<std::string> row{params[i].name};
      for (double v : st.correlation[i]) row.push_back(short_number(v, 3));
      corr.add(row);
    }
    corr.print(out);
    out << "(" << st.degrees_of_freedom << " degrees of freedom; reciprocal condition of JᵀJ "
        << short_number(st.reciprocal_condition, 3) << ")\n";
  }
}

// The directory must exist already, since opening a file does not create it. Without statistics
// the two matrix files are not touched.
void write_fit_tables(const std::string& dir, const fit::FitProblem& problem,
                      const std::vector<FitCurveSettings>& curves, const fit::FitResult& result) {
  const auto& params = problem.parameters;
  auto n = [](double v) { return round_trip_number(v); };
  {
    std::ofstream f(dir + "/parameters.csv");
    f << "name,log_scale,lower,upper,start,fitted,on_bound,standard_error,interval_lower,"
         "interval_upper,determined,warning\n";
    for (std::size_t j = 0; j < params.size(); ++j) {
      const auto& s = stats_of(result, j);
      std::string warning = s.warning;
      // Cells are written without quotes, so a comma in the message would shift the columns after
      // it: "a, b" is written as "a; b".
      std::replace(warning.begin(), warning.end(), ',', ';');
      // The determined cell has three states: true, false, and empty when no statistics were
      // computed.
      f << params[j].name << "," << (params[j].log_scale ? "true" : "false") << ","
        << n(params[j].lower) << "," << n(params[j].upper) << "," << n(result.start_values[j])
        << "," << n(result.values[j]) << "," << bound_text(s) << "," << n(s.standard_error) << ","
        << n(s.interval_lower) << "," << n(s.interval_upper) << ","
        << (result.statistics_computed ? (s.determined ? "true" : "false") : "") << "," << warning
        << "\n";
    }
  }
  {
    std::ofstream f(dir + "/curves.csv");
    f << "curve,test,x,y,weight,points,outside,misfit_before,rms_before,misfit_fitted,"
         "rms_fitted,failure\n";
    for (std::size_t c = 0; c < curves.size() && c < result.curves_after.size(); ++c) {
      const auto& b = result.curves_before[c];
      const auto& a = result.curves_after[c];
      // This is the failure at the fitted values; one at the start appears in the text report but
      // not in this table.
      std::string failure = a.failure;
      std::replace(failure.begin(), failure.end(), ',', ';');
      f << curves[c].name << "," << curves[c].test << "," << curves[c].x << "," << curves[c].y
        << "," << n(curves[c].weight) << "," << a.points << "," << a.outside << "," << n(b.misfit)
        << "," << n(b.rms) << "," << n(a.misfit) << "," << n(a.rms) << "," << failure << "\n";
    }
  }
  if (!result.statistics_computed) return;
  const auto& st = result.statistics;
  // Writes one labelled matrix: the corner and the parameter names as header, then row i under the
  // label rows[i], stopping at the shorter of labels and matrix.
  auto matrix = [&](const std::string& file, const std::string& corner,
                    const std::vector<std::string>& rows,
                    const std::vector<std::vector<double>>& m) {
    std::ofstream f(dir + "/" + file);
    f << corner;
    for (const auto& p : params) f << "," << p.name;
    f << "\n";
    for (std::size_t i = 0; i < rows.size() && i < m.size(); ++i) {
      f << rows[i];
      for (double v : m[i]) f << "," << n(v);
      f << "\n";
    }
  };
  std::vector<std::string> curve_names, param_names;
  for (const auto& c : curves) curve_names.push_back(c.name);
  for (const auto& p : params) param_names.push_back(p.name);
  // Both matrices have a column per parameter; the rows are curves in the first and parameters in
  // the second.
  matrix("sensitivity.csv", "curve", curve_names, st.sensitivity);
  matrix("correlation.csv", "parameter", param_names, st.correlation);
}

// The three curve pointers must be set, as they are followed without a check.
std::string fit_figure_data(const FitFigure& f) {
  std::ostringstream s;
  // Writes one block of points, pairing x and y up to the shorter list. The title line starts with
  // #, which gnuplot skips as a comment.
  auto block = [&](const char* what, const std::vector<double>& x, const std::vector<double>& y) {
    s << "# " << what << "\n";
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
      s << round_trip_number(x[i]) << "," << round_trip_number(y[i]) << "\n";
    // gnuplot's index counts blocks split by two blank lines; an empty
    // block keeps the count.
    if (x.empty()) s << "nan,nan\n";
    // The last point has ended its own line, so these two newlines are the two blank lines that
    // end the block.
    s << "\n\n";
  };
  // This order is fixed by fit_figure_script, which draws index 0 as measured, 1 as start and 2 as
  // fitted.
  block("measured", f.measured->x, f.measured->y);
  block("start", f.before->x, f.before->y);
  block("fitted", f.after->x, f.after->y);
  return s.str();
}

std::string fit_figure_script(const FitFigure& f) {
  // The drawing commands are built once and run for both terminals, so the PNG and the SVG cannot
  // drift apart. The terminals are enhanced, hence noenhanced on the texts: an underscore in a
  // name would otherwise make a subscript.
  std::ostringstream body;
  body << "set title " << quoted(f.title) << " noenhanced\n"
       << "set xlabel " << quoted(f.x_label) << " noenhanced\n"
       << "set ylabel " << quoted(f.y_label) << " noenhanced\n"
       << "set key below\n"
       << "plot " << quoted(f.data) << " index 0 using 1:2 with points pt 7 ps 0.8 lc rgb "
       << "'#000000' title 'measured', " << quoted(f.data)
       << " index 1 using 1:2 with lines lw 2 dt 2 lc rgb '#999999' title 'start', "
       << quoted(f.data) << " index 2 using 1:2 with lines lw 2 lc rgb '#1f77b4' title 'fitted'\n";
  std::ostringstream s;
  s << "# Figure of a fitted curve, drawn from " << f.data << "\n"
    << "set encoding utf8\nset datafile separator ','\nset grid\nset autoscale\n";
  s << "set terminal pngcairo enhanced size 900,600 font 'Sans,10'\n"
    << "set output " << quoted(f.output + ".png") << "\n"
    << body.str();
  // Setting the new output closes the PNG, and the final "unset output" closes the SVG.
  s << "set terminal svg enhanced size 900,600 font 'Sans,10' background rgb 'white'\n"
    << "set output " << quoted(f.output + ".svg") << "\n"
    << body.str() << "unset output\n";
  return s.str();
}

std::string host_values_text(const Catalogue& catalogue, const Props& props) {
  std::ostringstream s;
  s << "# The 21 parameter values in the host's order (the library's catalogue).\n"
    << "#   #  name        unit\n";
  // The rows follow props, not the catalogue: a value without a name shows "?", one without a unit
  // a blank. Numbering starts at 1, so props[0] is row 1.
  for (std::size_t i = 0; i < props.size(); ++i) {
    const std::string name =
        i < catalogue.param_names.size() ? ascii_markup(catalogue.param_names[i]) : "?";
    const std::string unit =
        i < catalogue.param_units.size() ? render_markup(catalogue.param_units[i]) : "";
    // The name is left aligned; std::right is put back afterwards so that the next row's number
    // lines up again.
    s << "#  " << std::setw(2) << (i + 1) << "  " << std::left << std::setw(10) << name
      << std::right << "  " << unit << "  = " << round_trip_number(props[i]) << "\n";
  }
  // From here on the lines carry no # and hold just a number, in the same order as the table
  // above.
  s << "# The values alone, one per line, to paste into the material dialog:\n";
  for (double v : props) s << round_trip_number(v) << "\n";
  return s.str();
}

}  // namespace tervalin::lab
