/*
 * Runs the selected tests of a recipe as one batch and turns each result into files and a summary
 * entry. The results stay in memory: one table per test feeds its CSV, the misfit against measured
 * curves and the figure. Trouble with measured data or a figure is noted in that test's summary
 * and the loop goes on, so one bad curve does not cost the other tests their output. The summary,
 * the cycle report and the manifest are written after the loop, once every test has added its
 * part; the plot and report commands read the manifest back.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lab/commands/batch_support.h"
#include "lab/commands/commands.h"
#include "lab/present/csv.h"
#include "lab/present/figures.h"
#include "lab/present/gnuplot.h"
#include "lab/present/manifest.h"
#include "lab/present/text_tables.h"
#include "lab/results/columns.h"
#include "lab/results/cycles.h"
#include "lab/results/misfit.h"
#include "lab/results/summary.h"

namespace tervalin::lab {

namespace {

namespace fs = std::filesystem;

// Fewer measured points than this inside the simulated range make no
// misfit worth printing.
constexpr std::size_t kMinMeasuredPoints = 3;

// Explains a rejected curve by showing both x ranges side by side, since a wrong unit shows there:
// a simulated strain of [0, 0.1] against a measured [0, 10] suggests percent.
std::string unusable_reason(const Series& sim, const Series& meas, const Rmse& e,
                            const Overlay& o) {
  auto range = [](const std::vector<double>& v) {
    // minmax_element returns the end iterator for an empty vector, which must not be dereferenced.
    if (v.empty()) return std::string("no points");
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    // Appended piece by piece: GCC 12 at -O3 reports a false overlap
    // (-Werror=restrict) in operator+(const char*, std::string&&).
    std::string text = "[";
    text += short_number(*lo);
    text += ", ";
    text += short_number(*hi);
    text += "]";
    return text;
  };
  return std::to_string(e.points) + " of its " + std::to_string(meas.x.size()) +
         " points lie inside the simulated range of " + o.x + " " + range(sim.x) + " (measured " +
         range(meas.x) + ", at least " + std::to_string(kMinMeasuredPoints) +
         " needed); a strain in percent, or a stress in another unit? give x_scale or y_scale "
         "(0.01 for percent)";
}

// The misfit of the test against each measured curve, on the table in
// memory; false when a measured file could not be used.
bool compare_measured(const TestPlan& plan, const Table& table, TestSummary& s,
                      std::vector<OverlaySpec>& overlays) {
  bool ok = true;
  for (const Overlay& o : plan.overlays) {
    // The try is inside the loop, so a file that cannot be read is noted in the misfit text and
    // the next curve is still compared.
    try {
      const Series sim = series_of(table, o.x, o.y);
      Series meas = read_series(o.file, o.x, o.y);
      // The scales bring the measured values to the table's units, so they must be applied before
      // rmse compares the two.
      for (double& v : meas.x) v *= o.x_scale;
      for (double& v : meas.y) v *= o.y_scale;
      const Rmse e = rmse(sim, meas);
      if (e.points < kMinMeasuredPoints) {
        s.misfit += std::string(s.misfit.empty() ? "" : "; ") + "measured data " + o.file +
                    " unusable: " + unusable_reason(sim, meas, e, o);
        ok = false;
        continue;
      }
      std::ostringstream lbl;
      lbl << o.label << " (RMSE " << short_number(e.value, 3) << " over " << e.points << " points)";
      // The overlay names the file, which still holds the unscaled values, so the scales go with
      // it. Rejected curves never get here and are left out of the figure.
      overlays.push_back({o.file, o.x, o.y, lbl.str(), o.x_scale, o.y_scale});
      std::ostringstream r;
      r << "RMSE of " << o.y << " over " << o.x << " against " << o.label << ": "
        << short_number(e.value, 4) << " (" << e.points << " of " << meas.x.size() << " points)";
      s.misfit += (s.misfit.empty() ? "" : "; ") + r.str();
    } catch (const std::exception& e) {
      s.misfit += std::string(s.misfit.empty() ? "" : "; ") + "measured data: " + e.what();
      ok = false;
    }
  }
  return ok;
}

// Draws the figure; returns what went wrong, empty on success.
std::string draw(const FigureRequest& f) {
  try {
    {
      std::ofstream gp(f.output + ".gp");
      gp << figure_script(f);
    }
    return run_gnuplot(f.output + ".gp");
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace

// Returns 0 on success, 2 when a test failed and 3 when only a figure or a measured curve did.
int run_recipe(const LibraryModel& model, const Recipe& recipe, const RunOptions& opt,
               std::ostream& out) {
  fs::create_directories(opt.output_dir);
  // The library appends to its logs; a run starts them afresh in its own
  // folder, so that a rerun does not add to the last run's megabytes.
  std::error_code ec;
  // With the error_code overload a log that cannot be removed does not throw, and the run goes on.
  fs::remove(fs::path(opt.output_dir) / "PlaxisUdsmOutput" / "errdbg.cwy", ec);
  fs::remove(fs::path(opt.output_dir) / "PlaxisUdsmOutput" / "usrdbg.cwy", ec);

  // A copy, so that a step size from the options leaves the recipe as it was. The library's
  // properties and the manifest's ratios both come from this copy.
  ParameterSet params = recipe.params;
  if (opt.step_size) params[Param::StepSize] = *opt.step_size;
  const std::string& su = recipe.stress_unit;
  const StressUnit unit{recipe.stress_unit, recipe.kpa_per_unit};
  const std::vector<TestPlan> plans = selected_tests(recipe, opt);

  std::vector<std::string> labels;
  for (const auto& p : plans) labels.push_back(p.name);
  BatchBars bars(opt.progress, labels, plans);
  BatchOutcome batch = run_batch(model, model.props_of(params), plans, recipe.solver,
                                 {opt.output_dir, opt.keep_trace, true}, bars.callback());
  for (std::size_t i = batch.results.size(); i < plans.size(); ++i)
    batch.results.push_back(unfinished(plans[i], i == batch.results.size()
                                                     ? batch.ended_early
                                                     : "not run: the batch ended early"));

  Manifest manifest;
  manifest.title = recipe.title;
  manifest.recipe = recipe.file;
  manifest.library = model.path();
  manifest.stress_unit = su;
  manifest.M_c = params[Param::M_c];
  manifest.M_e = params[Param::M_e];

  std::vector<TestSummary> summary;
  bool any_failed = false, figures_failed = false;
  // Collects the cycle tables during the loop so that they print after the summary.
  std::ostringstream cycle_report;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const TestPlan& plan = plans[i];
    // The padding above leaves no plan without a result, so this index is in range even after a
    // batch that ended early.
    const TestResult& res = batch.results[i];
    const std::string base = (fs::path(opt.output_dir) / plan.name).string();
    const Table table = step_table(res, model.catalogue(), unit);
    write_table(base + ".csv", table);
    const CycleTable cycles = cycle_table(res, plan, unit);
    if (!cycles.cycles.empty()) {
      write_cycles(base + "-cycles.csv", cycles, su);
      print_cycles(plan.name, base + "-cycles.csv", cycles, cycle_report);
    }
    // Must exist before the comparison and the drawing, which add their notes to it; it is stored
    // at the end of the pass, when it holds them all.
    TestSummary s = summarise(plan, res, unit);
    std::vector<OverlaySpec> overlays;
    // Unusable measured data counts as a figure failure, even when plots are off.
    if (!compare_measured(plan, table, s, overlays)) figures_failed = true;

    ManifestTest mt;
    mt.name = plan.name;
    mt.kind = plan.kind;
    mt.undrained = plan.undrained;
    mt.shear_stage = shear_stage_of(plan.kind, plan.stages.size());
    mt.table = plan.name + ".csv";
    mt.status = res.status;
    mt.failed = res.failed;
    if (opt.plots) {
      FigureRequest f;
      f.table = &table;
      f.csv = base + ".csv";
      f.output = base;
      f.title = recipe.title + ": " + plan.name + " (" + plan.kind +
                (plan.undrained ? ", undrained" : "") + ")";
      // A test that did not complete says so in its figure.
      // The title holds where it ended; the reason is in the summary.
      if (res.failed) {
        // Keeps the text before the first ": ", or all of it when there is none: "FAILED: no
        // convergence" gives "FAILED". A longer piece is cut to 77 characters plus "...", 80 in
        // all. Whenever something was dropped, the title points to summary.txt.
        std::string where = res.status.substr(0, res.status.find(": "));
        if (where.size() > 80) where = where.substr(0, 77) + "...";
        f.title += " - " + where + (where.size() < res.status.size() ? " (see summary.txt)" : "");
      }
      f.kind = plan.kind;
      f.undrained = plan.undrained;
      f.shear_stage = mt.shear_stage;
      f.M_c = manifest.M_c;
      f.M_e = manifest.M_e;
      f.stress_unit = su;
      f.overlays = overlays;
      const std::string err = draw(f);
      if (err.empty()) {
        // Set only once the figure is drawn: the report page loads a figure for each test whose
        // name here is not empty.
        mt.figure = plan.name;
      } else {
        figures_failed = true;
        // Only the summary gets this note. The manifest entry took its status earlier and keeps
        // the plain one, which the report page compares with "completed".
        s.status += "; figure not drawn: " + err;
      }
    }
    manifest.tests.push_back(mt);
    any_failed = any_failed || res.failed;
    summary.push_back(s);
  }
  print_summary(summary, out, su);
  // Printed only for a nonzero POP and when the first test has at least one row, since the value
  // is read from that row. The index is checked against the row's state variables before use.
  if (params[Param::POP] != 0.0 && !batch.results.empty() && !batch.results[0].rows.empty()) {
    const int pm = model.state_index("pm");
    const auto& first = batch.results[0].rows[0].state.statev;
    if (pm >= 0 && static_cast<std::size_t>(pm) < first.size())
      out << "POP " << unit.from_kpa(params[Param::POP]) << " " << su << ": the initial pm of '"
          << plans[0].name << "' is "
          << short_number(unit.from_kpa(first[static_cast<std::size_t>(pm)])) << " " << su << "\n";
  }
  out << cycle_report.str();
  {
    std::ofstream f(fs::path(opt.output_dir) / "summary.txt");
    print_summary(summary, f, su);
  }
  write_manifest((fs::path(opt.output_dir) / kManifestFile).string(), manifest);
  out << "\nresults in " << opt.output_dir
      << (opt.plots ? " (one CSV and one PNG/SVG figure per test)\n" : " (one CSV per test)\n");
  report_logs(opt.output_dir, out);
  // A failed test outranks a failed figure: with both, the result is 2.
  if (any_failed) return 2;
  if (figures_failed) return 3;
  return 0;
}

}  // namespace tervalin::lab
