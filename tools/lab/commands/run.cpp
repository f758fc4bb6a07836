#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lab/commands/batch_support.h"
#include "lab/commands/commands.h"
#include "lab/commands/drawing.h"
#include "lab/drive/library_step.h"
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

// Fewer measured points than this inside the simulated range make no
// misfit worth printing.
constexpr std::size_t kMinMeasuredPoints = 3;

std::string unusable_reason(const Series& sim, const Series& meas, const Rmse& e,
                            const Overlay& o) {
  auto range = [](const std::vector<double>& v) {
    if (v.empty()) return std::string("no points");
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    // Appended piece by piece: GCC 12 at -O3 warns falsely of an
    // overlapping copy in "[" + std::string(...).
    std::string out = "[";
    out += short_number(*lo);
    out += ", ";
    out += short_number(*hi);
    out += "]";
    return out;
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
                      std::vector<OverlaySpec>& overlays, std::vector<std::string>& warnings) {
  bool ok = true;
  for (const Overlay& o : plan.overlays) {
    try {
      const Series sim = series_of(table, o.x, o.y);
      Series meas = read_series(o.file, o.x, o.y);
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
      overlays.push_back({o.file, o.x, o.y, lbl.str(), o.x_scale, o.y_scale});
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

// Draws the figure; returns what went wrong, empty on success. Without
// gnuplot the script is still written, so that `plot` or gnuplot itself can
// draw it later.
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
  // The series figures of the last run in this folder go: another recipe
  // may group its tests otherwise, and a stale figure would read as this
  // run's. (Per-test files are written over.)
  try {
    const fs::path old = fs::path(opt.output_dir) / kManifestFile;
    if (fs::exists(old))
      for (const ManifestFigure& f : read_manifest(old.string()).series)
        for (const char* ext : {".png", ".svg", ".gp"})
          fs::remove(fs::path(opt.output_dir) / (fs::path(f.file).filename().string() + ext), ec);
  } catch (const std::exception&) {
    // An unreadable manifest of an older run: nothing of it is removed.
  }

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
  manifest.library_build = library_build(model);
  manifest.warnings = recipe.warnings;
  for (const ParamRow& row : kParams) manifest.parameters.emplace_back(row.key, params[row.id]);

  // Looked for once: without gnuplot every figure fails the same way, said
  // once at the end rather than in every test's status.
  const std::string no_gnuplot = opt.plots ? gnuplot_missing() : std::string();
  std::vector<TestSummary> summary;
  bool any_failed = false, figures_failed = false;
  std::ostringstream cycle_report;
  std::vector<Table> tables;
  std::vector<DerivedRow> derived;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const TestPlan& plan = plans[i];
    const TestResult& res = batch.results[i];
    const std::string base = (fs::path(opt.output_dir) / plan.name).string();
    const Table table = step_table(res, model.catalogue(), unit);
    write_table(base + ".csv", table);
    const CycleTable cycles = cycle_table(res, plan, unit);
    if (!cycles.cycles.empty()) {
      write_cycles(base + "-cycles.csv", cycles, su);
      print_cycles(plan.name, base + "-cycles.csv", cycles, cycle_report);
    }
    TestSummary s = summarise(plan, res, unit);
    std::vector<OverlaySpec> overlays;
    std::vector<std::string> warnings;
    if (!compare_measured(plan, table, s, overlays, warnings)) figures_failed = true;
    derived.push_back(derive_test(plan, table));
    derived.back().failed = res.failed;

    ManifestTest mt;
    mt.name = plan.name;
    mt.kind = plan.kind;
    mt.undrained = plan.undrained;
    mt.shear_stage = shear_stage_of(plan.kind, plan.stages.size());
    if (plan.kind == "path" && plan.history_stages > 0)
      mt.shear_stage = static_cast<int>(plan.history_stages) + 1;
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
  if (params[Param::POP] != 0.0 && !batch.results.empty() && !batch.results[0].rows.empty()) {
    const int pm = model.state_index("pm");
    const auto& first = batch.results[0].rows[0].state.statev;
    if (pm >= 0 && static_cast<std::size_t>(pm) < first.size())
      out << "POP " << unit.from_kpa(params[Param::POP]) << " " << su << ": the initial pm of '"
          << plans[0].name << "' is "
          << short_number(unit.from_kpa(first[static_cast<std::size_t>(pm)])) << " " << su << "\n";
  }
  out << cycle_report.str();
  write_text_table((fs::path(opt.output_dir) / kDerivedFile).string(), derived_table(derived, su));
  manifest.derived = kDerivedFile;
  if (std::any_of(derived.begin(), derived.end(), [](const DerivedRow& d) { return d.cyclic; }))
    write_text_table((fs::path(opt.output_dir) / kDerivedCyclesFile).string(),
                     derived_cycles_table(derived, su));
  print_derived(derived, out, su);
  if (opt.plots) {
    // The tests with a curve to draw: those that reached the stage their
    // panels show (a test that failed in its consolidation has no shearing).
    std::vector<SeriesMember> members;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      const int st = manifest.tests[i].shear_stage;
      const auto span = stage_rows(tables[i], st > 0 ? st : 1);
      if (tables[i].rows() < 2 || !span || span->last <= span->first) continue;
      members.push_back({plans[i].kind, plans[i].name});
      index.push_back(i);
    }
    for (SeriesGroup g : series_groups(members)) {
      for (std::size_t& t : g.tests) t = index[t];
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
        sr.curves.push_back(
            {&tables[i], (fs::path(opt.output_dir) / manifest.tests[i].table).string(),
             plans[i].name + (manifest.tests[i].failed ? " (did not complete)" : ""), plans[i].kind,
             plans[i].undrained, manifest.tests[i].shear_stage});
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
    // A path the model cannot follow is not a fault of the run: say once,
    // in plain words, what that means and where to read what to do.
    const auto n = std::count_if(batch.results.begin(), batch.results.end(), [](const auto& t) {
      return t.status.find(kCannotFollow) != std::string::npos;
    });
    if (n > 0)
      out << "warning: " << n << (n == 1 ? " test asks" : " tests ask")
          << " for a stress path the model cannot follow from its state (it softens there, and no "
             "strain increment moves the stress that way); consolidate along K0, control strains "
             "in that stage, or start normally consolidated (docs/lab.md, 'Paths the model "
             "cannot follow')\n";
  }
  {
    std::ofstream f(fs::path(opt.output_dir) / "summary.txt");
    print_summary(summary, f, su);
  }
  write_manifest((fs::path(opt.output_dir) / kManifestFile).string(), manifest);
  if (opt.report && write_report_page(opt.output_dir, out) != 0) figures_failed = true;
  out << "\nresults in " << opt.output_dir
      << (opt.plots && no_gnuplot.empty() ? " (one CSV and one PNG/SVG figure per test)\n"
                                          : " (one CSV per test)\n");
  report_logs(opt.output_dir, out);
  if (!no_gnuplot.empty()) out << no_gnuplot << "\n";
  if (any_failed) return 2;
  if (figures_failed) return 3;
  return 0;
}

}  // namespace tervalin::lab
