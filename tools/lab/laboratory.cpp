/*
 * Drives simulated laboratory tests from a recipe and turns the results into tables, figures and a
 * console report. run_recipe sends the selected plans through run_test, writes a CSV per test,
 * reads it back to compare with measured curves, and has gnuplot draw from it. convergence_report
 * repeats the tests at several step sizes and compares their end states. Both begin with
 * enter_output_dir, which moves the whole process into the output folder and so must precede the
 * first model call. They return 0 on success and 2 when a test failed; run_recipe and plot_table
 * use 3 for figure trouble.
 */
#include "lab/laboratory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>

#include "lab/markup.h"
#include "lab/measured.h"
#include "lab/measures.h"
#include "lab/output.h"
#include "lab/plot.h"

namespace tervalin::lab {

namespace {

namespace fs = std::filesystem;

// The precision counts significant digits, not decimals: 123.456 at the default 4 gives 123.5. NaN
// marks a value that was not computed and prints as a dash, in the console tables and in the
// convergence CSV alike.
std::string fmt(double v, int prec = 4) {
  if (std::isnan(v)) return "-";
  std::ostringstream s;
  s << std::setprecision(prec) << v;
  return s.str();
}

std::string family_name(Family f) {
  switch (f) {
    case Family::Compression: return "compression";
    case Family::Triaxial: return "triaxial";
    case Family::SimpleShear: return "simple_shear";
    case Family::General: return "general";
  }
  return "general";
}

// A kind that is not listed falls through to General rather than raising an error, so a new kind
// needs an entry here to get its own panels from plot_table.
Family family_of(const std::string& kind) {
  if (kind == "isotropic" || kind == "oedometer" || kind == "compression") return Family::Compression;
  if (kind == "triaxial" || kind == "cyclic_triaxial") return Family::Triaxial;
  if (kind == "simple_shear" || kind == "cyclic_simple_shear") return Family::SimpleShear;
  return Family::General;
}

// Redraws one console line in place by starting it with a carriage return. The destructor blanks
// that line, so callers keep the bar in a small scope that ends before they print anything else.
class ProgressBar {
 public:
  ProgressBar(bool on, std::string name) : on_(on), name_(std::move(name)) {}
  void operator()(double f) {
    if (!on_) return;
    const int pct = static_cast<int>(std::clamp(f, 0.0, 1.0) * 100.0);
    // The callback may come far more often than the percentage changes; skipping equal values
    // avoids needless terminal writes.
    if (pct == last_) return;
    last_ = pct;
    // Integer division rounds down: 50% fills 15 of 30 cells and 99% fills 29, so the bar looks
    // full at 100% and not before.
    const int w = 30, filled = pct * w / 100;
    std::printf("\r  %-28.28s [%s%s] %3d%%", name_.c_str(), std::string(filled, '#').c_str(),
                std::string(w - filled, ' ').c_str(), pct);
    std::fflush(stdout);
  }
  ~ProgressBar() {
    if (on_) {
      // 70 blanks cover the drawn line, which takes 68 columns: 2 of indent, 28 of name, 30 of bar
      // and 8 of brackets, spaces and percentage.
      std::printf("\r%*s\r", 70, "");
      std::fflush(stdout);
    }
  }

 private:
  bool on_;
  std::string name_;
  // Starts outside 0 to 100 so that the first call draws even at 0%.
  int last_ = -1;
};

Series series_from_table(const std::string& csv, const std::string& x, const std::string& y) {
  return read_series(csv, x, y);
}

// The NAN defaults show as dashes in the summary when a test returns no rows to take end values
// from.
struct Summary {
  std::string name, kind, status;
  long rows = 0, calls = 0;
  double p = NAN, q = NAN, qmax = NAN, du = NAN;
  int max_iter = 0, max_cuts = 0;
  std::string rmse;
  bool failed = false;
};

// The first two columns grow to the longest entry plus two spaces. run_recipe calls this twice,
// for the console and for summary.txt, so both get the same table.
void print_summary(const std::vector<Summary>& rows, std::ostream& out, const std::string& su) {
  std::size_t wn = 6, wk = 6;
  for (const auto& r : rows) {
    wn = std::max(wn, r.name.size() + 2);
    wk = std::max(wk, r.kind.size() + 2);
  }
  const int n = static_cast<int>(wn), k = static_cast<int>(wk);
  out << "\n" << std::left << std::setw(n) << "test" << std::setw(k) << "kind" << std::right
      << std::setw(7) << "steps" << std::setw(11) << ("p' " + su) << std::setw(11) << ("q " + su)
      << std::setw(11) << ("q_max") << std::setw(11) << ("du " + su) << std::setw(6) << "iter"
      << std::setw(6) << "cuts" << "  status\n";
  for (const auto& r : rows) {
    out << std::left << std::setw(n) << r.name << std::setw(k) << r.kind << std::right
        << std::setw(7) << r.rows << std::setw(11) << fmt(r.p) << std::setw(11) << fmt(r.q)
        << std::setw(11) << fmt(r.qmax) << std::setw(11) << fmt(r.du) << std::setw(6)
        << r.max_iter << std::setw(6) << r.max_cuts << "  " << r.status;
    if (!r.rmse.empty()) out << "; " << r.rmse;
    out << "\n";
  }
  out << "(p', q and du at the end of the test; q signed, negative in extension; iter: most task-2\n"
         " evaluations of one step; cuts: deepest halving of a step)\n";
}

// Works on its own copy, so the recipe keeps its step size; without an override the values pass
// through unchanged.
Props with_step_size(Props p, const std::optional<double>& s) {
  if (s) p[kStepSize] = *s;
  return p;
}

bool selected(const RunOptions& opt, const std::string& name) {
  return opt.only.empty() || std::find(opt.only.begin(), opt.only.end(), name) != opt.only.end();
}

// The old logs are removed before the switch of directory, while dir still resolves against the
// caller's working directory. Both callers go on building paths from opt.output_dir afterwards,
// which calls for an absolute path. The switch affects the whole process, including relative paths
// opened later.
void enter_output_dir(const std::string& dir) {
  fs::create_directories(dir);
  // The library appends to its logs; a run starts them afresh in its own
  // folder, so that a rerun does not add to the last run's megabytes.
  std::error_code ec;
  // With the error_code overload a missing log, as on a first run, does not throw, and the outcome
  // is ignored.
  fs::remove(fs::path(dir) / "PlaxisUdsmOutput" / "errdbg.cwy", ec);
  fs::remove(fs::path(dir) / "PlaxisUdsmOutput" / "usrdbg.cwy", ec);
  // The library writes its two logs into PlaxisUdsmOutput under the working
  // directory of the process, opened on the first call and kept open: the
  // run works in its output folder so that the logs land beside the tables.
  fs::current_path(dir);
}

// Where the library's logs went, and how large the error log has grown: it
// gets lines for every sub-step of every task-2 call.
void report_logs(const std::string& dir, std::ostream& out) {
  const fs::path logs = fs::path(dir) / "PlaxisUdsmOutput";
  std::error_code ec;
  // If the size cannot be read, ec is set and the message leaves it out. Megabytes are counted as
  // 1e6 bytes, so 1234567 bytes show as 1.23 MB.
  const auto size = fs::file_size(logs / "errdbg.cwy", ec);
  out << "library logs in " << logs.string();
  if (!ec) out << " (error log " << std::setprecision(3) << static_cast<double>(size) / 1e6 << " MB)";
  out << "\n";
}

}  // namespace

void list_library(const LibraryModel& model, std::ostream& out) {
  const Catalogue& c = model.catalogue();
  out << "library: " << model.path() << "\n";
  out << "models: " << c.model_count << "\n";
  out << "model 1: " << render_markup(c.model_name) << "\n\n";
  out << "parameters (" << c.param_names.size() << "):\n";
  out << std::left << "  " << std::setw(4) << "#" << std::setw(12) << "recipe key" << std::setw(12)
      << "name" << std::setw(10) << "unit" << std::setw(16) << "catalogue text" << "unit text\n";
  auto pad = [](const std::string& s, std::size_t w) {
    // Pad by displayed characters: UTF-8 continuation bytes take no column.
    std::size_t cols = 0;
    // For example, a Greek letter stored as the bytes CF 86 counts once, because 86 has the top
    // bits 10 of a continuation byte. std::setw would count both bytes and shift the columns after
    // it.
    for (unsigned char ch : s)
      if ((ch & 0xC0) != 0x80) ++cols;
    // Text that already fills its column still gets one space, so neighbouring columns do not run
    // together.
    return s + std::string(cols < w ? w - cols : 1, ' ');
  };
  for (std::size_t i = 0; i < c.param_names.size(); ++i) {
    const std::string name = render_markup(c.param_names[i]);
    const std::string unit = render_markup(c.param_units[i]);
    // The catalogue may list more parameters than there are recipe keys; the bounds check prints a
    // question mark instead of reading past the end.
    out << "  " << pad(std::to_string(i + 1), 4)
        << pad(i < kParamKeys.size() ? std::string(kParamKeys[i]) : "?", 12) << pad(name, 12)
        << pad(unit, 10) << pad(c.param_names[i], 16) << c.param_units[i] << "\n";
  }
  out << "\nstate variables (" << c.state_names.size() << "):\n";
  out << "  " << pad("#", 4) << pad("name", 16) << pad("table column", 16) << "catalogue text\n";
  for (std::size_t i = 0; i < c.state_names.size(); ++i)
    out << "  " << pad(std::to_string(i + 1), 4) << pad(render_markup(c.state_names[i]), 16)
        << pad(ascii_markup(c.state_names[i]), 16) << c.state_names[i] << "\n";
}

// Runs the selected tests in recipe order and carries on after a failed one, so the summary covers
// them all. Messages about measured data and figures are gathered in the test's Summary and
// printed at the end, since the progress bar occupies the console during a run.
int run_recipe(const LibraryModel& model, const Recipe& recipe, const RunOptions& opt,
               std::ostream& out) {
  enter_output_dir(opt.output_dir);
  const Props props = with_step_size(recipe.props, opt.step_size);
  const std::string& su = recipe.stress_unit;
  std::vector<Summary> summary;
  bool any_failed = false, figures_failed = false;
  // Stays true until one test has run; plans skipped by the selection do not use it up.
  bool first = true;
  std::string cycle_report;
  for (const TestPlan& plan : recipe.tests) {
    if (!selected(opt, plan.name)) continue;
    TestResult res;
    {
      ProgressBar bar(opt.progress, plan.name);
      res = run_test(model, props, plan, recipe.solver, first,
                     [&bar](double f) { bar(f); });
    }
    first = false;
    const std::string base = (fs::path(opt.output_dir) / plan.name).string();
    // Must come before the overlays and the figure, which both read this file.
    write_table(base + ".csv", res, model.catalogue(), su);
    if (!res.cycles.empty()) write_cycles(base + "-cycles.csv", res, plan, su);
    Summary s;
    s.name = plan.name;
    s.kind = plan.kind + (plan.undrained ? ", undrained" : "");
    s.status = res.status;
    s.failed = res.failed;
    s.rows = static_cast<long>(res.rows.size()) - 1;
    s.calls = res.calls;
    if (!res.rows.empty()) {
      const Row& last = res.rows.back();
      s.p = mean_stress(last.state.sig);
      s.q = signed_deviatoric_stress(last.state.sig);
      s.du = last.du;
      // Has to leave NAN before the loop: std::max(NAN, x) returns its first argument, because the
      // comparison with NaN is false, and the maximum would stay NAN.
      s.qmax = 0;
      for (const Row& r : res.rows) {
        s.qmax = std::max(s.qmax, deviatoric_stress(r.state.sig));
        s.max_iter = std::max(s.max_iter, r.iterations);
        s.max_cuts = std::max(s.max_cuts, r.cut_level);
      }
    }
    // Measured curves: the error measure against the simulated table.
    std::vector<OverlaySpec> overlays;
    // The try block sits inside the loop, so an unreadable measured file costs that one overlay
    // and the next is still compared. The failure is noted in the summary line and leads to return
    // code 3.
    for (const Overlay& o : plan.overlays) {
      try {
        // The simulated curve comes from the CSV just written, so o.x and o.y must name columns
        // found in both the table and the measured file.
        const Series sim = series_from_table(base + ".csv", o.x, o.y);
        const Series meas = read_series(o.file, o.x, o.y);
        const Rmse e = rmse(sim, meas);
        std::ostringstream lbl;
        lbl << o.label << " (RMSE " << fmt(e.value, 3) << " over " << e.points << " points)";
        // Reached after both reads and the error measure have succeeded, so a curve that failed is
        // left out of the figure too.
        overlays.push_back({o.file, o.x, o.y, lbl.str()});
        std::ostringstream r;
        // The two counts tell the reader how much of the measured curve entered the measure; 18 of
        // 20 means that two points were left out.
        r << "RMSE of " << o.y << " over " << o.x << " against " << o.label << ": "
          << fmt(e.value, 4) << " (" << e.points << " of " << meas.x.size() << " points)";
        s.rmse += (s.rmse.empty() ? "" : "; ") + r.str();
      } catch (const std::exception& e) {
        s.rmse += std::string(s.rmse.empty() ? "" : "; ") + "measured data: " + e.what();
        figures_failed = true;
      }
    }
    if (opt.plots) {
      FigureRequest f;
      f.csv = base + ".csv";
      f.output = base;
      f.title = recipe.title + ": " + plan.name + " (" + plan.kind + (plan.undrained ? ", undrained" : "") + ")";
      f.family = plan.family;
      f.kind = plan.kind;
      f.undrained = plan.undrained;
      // Names the last stage, counted from 1: a plan with two stages gives 2. With a single stage
      // the request keeps its default.
      if (plan.stages.size() > 1 && (plan.family == Family::Triaxial || plan.family == Family::SimpleShear))
        f.shear_stage = static_cast<int>(plan.stages.size());
      // Both positions are fixed here, so they must follow the order of the entries in Props.
      f.M_c = props[3];
      f.M_e = props[4];
      f.stress_unit = su;
      f.overlays = overlays;
      try {
        {
          // The inner block closes the stream, which flushes the script to disk before gnuplot
          // opens it.
          std::ofstream gp(base + ".gp");
          gp << figure_script(f);
        }
        const std::string err = run_gnuplot(base + ".gp");
        // An empty string means success. A drawing error is added to the status text but leaves
        // s.failed alone, because the simulation itself is still valid.
        if (!err.empty()) {
          figures_failed = true;
          s.status += "; figure not drawn: " + err;
        }
      } catch (const std::exception& e) {
        figures_failed = true;
        s.status += std::string("; figure not drawn: ") + e.what();
      }
    }
    if (!res.cycles.empty()) {
      // Per cycle: peaks of the amplitude measure, pore pressure, strain.
      std::ostringstream c;
      const bool tx = plan.family == Family::Triaxial;
      c << "\n" << plan.name << ": cycles (" << base << "-cycles.csv)\n"
        << std::right << std::setw(7) << "cycle" << std::setw(12) << (tx ? "q_max" : "tau_max")
        << std::setw(12) << (tx ? "q_min" : "tau_min") << std::setw(12) << "du_max"
        << std::setw(12) << "du_end" << std::setw(14) << "DA strain" << "\n";
      for (const auto& cy : res.cycles)
        c << std::setw(7) << cy.cycle << std::setw(12) << fmt(cy.peak_max) << std::setw(12)
          << fmt(cy.peak_min) << std::setw(12) << fmt(cy.du_max) << std::setw(12)
          << fmt(cy.du_end) << std::setw(14) << fmt(cy.da_strain()) << "\n";
      // Held back until after the summary table, so the cycle tables do not interleave with the
      // progress bars of later tests. They go to the console and not to summary.txt.
      cycle_report += c.str();
    }
    any_failed = any_failed || res.failed;
    summary.push_back(s);
  }
  print_summary(summary, out, su);
  out << cycle_report;
  {
    std::ofstream f(fs::path(opt.output_dir) / "summary.txt");
    print_summary(summary, f, su);
  }
  out << "\nresults in " << opt.output_dir
      << (opt.plots ? " (one CSV and one PNG/SVG figure per test)\n" : " (one CSV per test)\n");
  report_logs(opt.output_dir, out);
  // A failed test outranks a failed figure: when both happen the caller gets 2.
  if (any_failed) return 2;
  if (figures_failed) return 3;
  return 0;
}

// Runs the selected tests once per step size, then measures each end state against the finest
// completed run of the same test. The step sizes come from the argument list; opt.step_size is not
// used here. Failed runs keep their row, with dashes for the differences.
int convergence_report(const LibraryModel& model, const Recipe& recipe,
                       const std::vector<double>& step_sizes, const RunOptions& opt,
                       std::ostream& out) {
  enter_output_dir(opt.output_dir);
  struct End {
    double step_size;
    long substeps = 0;
    bool failed = false;
    std::string status;
    PointState state;
    double du = 0;
  };
  // The map would list the tests alphabetically; order remembers when each name first appeared, so
  // the report follows the recipe.
  std::map<std::string, std::vector<End>> ends;
  std::vector<std::string> order;
  bool first = true;
  for (double ss : step_sizes) {
    // Copied afresh from the recipe for each pass, so only the step size differs between the runs
    // compared.
    Props props = recipe.props;
    props[kStepSize] = ss;
    for (const TestPlan& plan : recipe.tests) {
      if (!selected(opt, plan.name)) continue;
      TestResult res;
      {
        ProgressBar bar(opt.progress, plan.name + " StepSize " + fmt(ss));
        res = run_test(model, props, plan, recipe.solver, first, [&bar](double f) { bar(f); });
      }
      first = false;
      End e;
      e.step_size = ss;
      e.failed = res.failed;
      e.status = res.status;
      // Summed over the whole test, this total ranks the runs by refinement when the reference is
      // chosen.
      for (const Row& r : res.rows) e.substeps += r.substeps;
      e.state = res.rows.back().state;
      e.du = res.rows.back().du;
      if (!ends.count(plan.name)) order.push_back(plan.name);
      ends[plan.name].push_back(e);
    }
  }
  std::ofstream csv(fs::path(opt.output_dir) / "convergence.csv");
  const std::string su = recipe.stress_unit;
  csv << "test,StepSize [-],substeps [-],dsigma_max [" << su << "],dsigma_rel [-],de [-],ddu ["
      << su << "],dstate_rel [-],status\n";
  bool failed = false;
  for (const auto& name : order) {
    const auto& v = ends[name];
    // The reference is the completed run with the most library sub-steps.
    const End* ref = nullptr;
    // The strict comparison keeps the earlier run on a tie. ref points into v, which is not
    // changed while the rows are printed, and stays null if no run completed.
    for (const auto& e : v)
      if (!e.failed && (!ref || e.substeps > ref->substeps)) ref = &e;
    out << "\n" << name << " (reference: StepSize " << (ref ? fmt(ref->step_size) : "-")
        << ", the run with the most sub-steps)\n";
    out << std::right << std::setw(10) << "StepSize" << std::setw(12) << "sub-steps" << std::setw(14)
        << ("|dsig|max " + su) << std::setw(12) << "rel" << std::setw(12) << "|de|" << std::setw(12)
        << "|ddu|" << std::setw(13) << "state rel" << "\n";
    for (const auto& e : v) {
      double ds = NAN, rel = NAN, de = NAN, ddu = NAN, dst = NAN;
      // The reference run passes through here as well and shows zeros, which marks it in the
      // table.
      if (ref && !e.failed) {
        ds = 0;
        for (std::size_t i = 0; i < 6; ++i) ds = std::max(ds, std::fabs(e.state.sig[i] - ref->state.sig[i]));
        // Largest difference among the six stress components over the reference mean stress: 0.5
        // against 100 gives 0.005. The tiny floor prevents a division by zero.
        rel = ds / std::max(1e-300, std::fabs(mean_stress(ref->state.sig)));
        // Compares the state variable at index 8, the ninth; a model with fewer gets NAN, printed
        // as a dash.
        de = e.state.statev.size() > 8 ? std::fabs(e.state.statev[8] - ref->state.statev[8]) : NAN;
        ddu = std::fabs(e.du - ref->du);
        dst = 0;
        for (std::size_t i = 0; i < e.state.statev.size(); ++i) {
          const double a = e.state.statev[i], b = ref->state.statev[i];
          // The worst relative change over the state variables. The floor of 1e-12 lets a variable
          // that is zero in both runs contribute 0 instead of NaN, but a tiny change from a zero
          // reference shows up as a large ratio.
          dst = std::max(dst, std::fabs(a - b) / std::max(std::fabs(b), 1e-12));
        }
      }
      failed = failed || e.failed;
      out << std::setw(10) << fmt(e.step_size) << std::setw(12) << e.substeps << std::setw(14)
          << fmt(ds, 3) << std::setw(12) << fmt(rel, 3) << std::setw(12) << fmt(de, 3)
          << std::setw(12) << fmt(ddu, 3) << std::setw(13) << fmt(dst, 3);
      if (e.failed) out << "  " << e.status;
      out << "\n";
      // The file gets six significant digits where the console shows three, and a plain completed
      // or failed in place of the status text.
      csv << name << "," << e.step_size << "," << e.substeps << "," << fmt(ds, 6) << ","
          << fmt(rel, 6) << "," << fmt(de, 6) << "," << fmt(ddu, 6) << "," << fmt(dst, 6) << ","
          << (e.failed ? "failed" : "completed") << "\n";
    }
  }
  out << "\nconvergence table in " << (fs::path(opt.output_dir) / "convergence.csv").string() << "\n";
  report_logs(opt.output_dir, out);
  return failed ? 2 : 0;
}

// Draws a figure from an existing table without running the model or changing the working
// directory. The script is written beside the figure as output plus .gp and stays there, so it can
// be edited and run again. The title is the table's file name without folder and extension.
int plot_table(const std::string& csv, const std::string& output, const std::string& kind,
               bool undrained, double M_c, double M_e, const std::string& su, int shear_stage,
               std::ostream& out) {
  FigureRequest f;
  f.kind = kind;
  f.shear_stage = shear_stage;
  f.csv = csv;
  f.output = output;
  f.title = fs::path(csv).stem().string();
  f.family = family_of(kind);
  f.undrained = undrained;
  f.M_c = M_c;
  f.M_e = M_e;
  f.stress_unit = su;
  const std::string script = output + ".gp";
  {
    std::ofstream gp(script);
    gp << figure_script(f);
  }
  // The stream above must be closed by now, or gnuplot could read an incomplete script.
  const std::string err = run_gnuplot(script);
  if (!err.empty()) {
    out << "error: " << err << "\n";
    return 3;
  }
  out << "figure " << output << ".png and " << output << ".svg (" << family_name(f.family) << " panels)\n";
  return 0;
}

}  // namespace tervalin::lab
