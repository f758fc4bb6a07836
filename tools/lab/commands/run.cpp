#include <filesystem>
#include <fstream>
#include <sstream>

#include "lab/commands/batch_support.h"
#include "lab/commands/commands.h"
#include "lab/commands/drawing.h"
#include "lab/present/csv.h"
#include "lab/present/derived_report.h"
#include "lab/present/figures.h"
#include "lab/present/gnuplot.h"
#include "lab/present/manifest.h"
#include "lab/present/series.h"
#include "lab/present/text_tables.h"
#include "lab/results/columns.h"
#include "lab/results/cycles.h"
#include "lab/results/derived_table.h"
#include "lab/results/misfit.h"
#include "lab/results/summary.h"

namespace tervalin::lab {

namespace {

namespace fs = std::filesystem;

// The misfit of the test against each measured curve, on the table in
// memory; false when a measured file could not be used.
bool compare_measured(const TestPlan& plan, const Table& table, TestSummary& s,
                      std::vector<OverlaySpec>& overlays, std::vector<std::string>& warnings) {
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
      warnings.push_back(std::string("measured data not used: ") + e.what());
      ok = false;
    }
  }
  return ok;
}

// Draws the figure; returns what went wrong, empty on success.
std::string draw(const FigureRequest& f) {
  return draw_with(f.output, [&] { return figure_script(f); });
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
  manifest.library_build = library_build(model);
  for (const ParamRow& row : kParams) manifest.parameters.emplace_back(row.key, params[row.id]);

  std::vector<TestSummary> summary;
  bool any_failed = false, figures_failed = false;
  std::ostringstream cycle_report;
  std::vector<Table> tables;
  std::vector<DerivedRow> derived;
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
    std::vector<std::string> warnings;
    if (!compare_measured(plan, table, s, overlays, warnings)) figures_failed = true;
    derived.push_back(derive_test(plan, table));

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
      f.strain_percent = opt.strain_percent;
      f.q_from_zero = opt.q_from_zero;
      const std::string err = draw(f);
      if (err.empty()) {
        mt.figure = plan.name;
      } else {
        figures_failed = true;
        s.status += "; figure not drawn: " + err;
        warnings.push_back("figure not drawn: " + err);
      }
    }
    mt.warnings = warnings;
    manifest.tests.push_back(mt);
    tables.push_back(table);
    any_failed = any_failed || res.failed;
    summary.push_back(s);
  }
  print_summary(summary, out, su);
  out << cycle_report.str();
  write_text_table((fs::path(opt.output_dir) / kDerivedFile).string(), derived_table(derived, su));
  manifest.derived = kDerivedFile;
  if (std::any_of(derived.begin(), derived.end(), [](const DerivedRow& d) { return d.cyclic; }))
    write_text_table((fs::path(opt.output_dir) / kDerivedCyclesFile).string(),
                     derived_cycles_table(derived, su));
  print_derived(derived, out, su);
  if (opt.plots) {
    std::vector<SeriesMember> members;
    for (const auto& p : plans) members.push_back({p.kind, p.name});
    for (const SeriesGroup& g : series_groups(members)) {
      SeriesRequest sr;
      sr.panels = g.panels;
      sr.title = recipe.title + ": " + g.caption;
      sr.output = (fs::path(opt.output_dir) / g.name).string();
      sr.stress_unit = su;
      sr.M_c = manifest.M_c;
      sr.M_e = manifest.M_e;
      sr.strain_percent = opt.strain_percent;
      sr.q_from_zero = opt.q_from_zero;
      for (std::size_t i : g.tests)
        sr.curves.push_back({&tables[i], (fs::path(opt.output_dir) / manifest.tests[i].table).string(),
                             plans[i].name, plans[i].kind, plans[i].undrained,
                             manifest.tests[i].shear_stage});
      const std::string err = draw_series(sr);
      if (err.empty()) {
        manifest.series.push_back({g.name, g.caption});
      } else {
        figures_failed = true;
        out << "series figure " << g.name << " not drawn: " << err << "\n";
      }
    }
  }
  {
    std::ofstream f(fs::path(opt.output_dir) / "summary.txt");
    print_summary(summary, f, su);
  }
  write_manifest((fs::path(opt.output_dir) / kManifestFile).string(), manifest);
  if (opt.report && write_report_page(opt.output_dir, out) != 0) figures_failed = true;
  out << "\nresults in " << opt.output_dir
      << (opt.plots ? " (one CSV and one PNG/SVG figure per test)\n" : " (one CSV per test)\n");
  report_logs(opt.output_dir, out);
  if (any_failed) return 2;
  if (figures_failed) return 3;
  return 0;
}

}  // namespace tervalin::lab
