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

// The misfit of the test against each measured curve, on the table in
// memory; false when a measured file could not be used.
bool compare_measured(const TestPlan& plan, const Table& table, TestSummary& s,
                      std::vector<OverlaySpec>& overlays) {
  bool ok = true;
  for (const Overlay& o : plan.overlays) {
    try {
      const Series sim = series_of(table, o.x, o.y);
      const Series meas = read_series(o.file, o.x, o.y);
      const Rmse e = rmse(sim, meas);
      std::ostringstream lbl;
      lbl << o.label << " (RMSE " << short_number(e.value, 3) << " over " << e.points << " points)";
      overlays.push_back({o.file, o.x, o.y, lbl.str()});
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

int run_recipe(const LibraryModel& model, const Recipe& recipe, const RunOptions& opt,
               std::ostream& out) {
  fs::create_directories(opt.output_dir);
  // The library appends to its logs; a run starts them afresh in its own
  // folder, so that a rerun does not add to the last run's megabytes.
  std::error_code ec;
  fs::remove(fs::path(opt.output_dir) / "PlaxisUdsmOutput" / "errdbg.cwy", ec);
  fs::remove(fs::path(opt.output_dir) / "PlaxisUdsmOutput" / "usrdbg.cwy", ec);

  ParameterSet params = recipe.params;
  if (opt.step_size) params[Param::StepSize] = *opt.step_size;
  const std::string& su = recipe.stress_unit;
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
  std::ostringstream cycle_report;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const TestPlan& plan = plans[i];
    const TestResult& res = batch.results[i];
    const std::string base = (fs::path(opt.output_dir) / plan.name).string();
    const Table table = step_table(res, model.catalogue(), su);
    write_table(base + ".csv", table);
    const CycleTable cycles = cycle_table(res, plan);
    if (!cycles.cycles.empty()) {
      write_cycles(base + "-cycles.csv", cycles, su);
      print_cycles(plan.name, base + "-cycles.csv", cycles, cycle_report);
    }
    TestSummary s = summarise(plan, res);
    std::vector<OverlaySpec> overlays;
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
      f.kind = plan.kind;
      f.undrained = plan.undrained;
      f.shear_stage = mt.shear_stage;
      f.M_c = manifest.M_c;
      f.M_e = manifest.M_e;
      f.stress_unit = su;
      f.overlays = overlays;
      const std::string err = draw(f);
      if (err.empty()) {
        mt.figure = plan.name;
      } else {
        figures_failed = true;
        s.status += "; figure not drawn: " + err;
      }
    }
    manifest.tests.push_back(mt);
    any_failed = any_failed || res.failed;
    summary.push_back(s);
  }
  print_summary(summary, out, su);
  out << cycle_report.str();
  {
    std::ofstream f(fs::path(opt.output_dir) / "summary.txt");
    print_summary(summary, f, su);
  }
  write_manifest((fs::path(opt.output_dir) / kManifestFile).string(), manifest);
  out << "\nresults in " << opt.output_dir
      << (opt.plots ? " (one CSV and one PNG/SVG figure per test)\n" : " (one CSV per test)\n");
  report_logs(opt.output_dir, out);
  if (any_failed) return 2;
  if (figures_failed) return 3;
  return 0;
}

}  // namespace tervalin::lab
