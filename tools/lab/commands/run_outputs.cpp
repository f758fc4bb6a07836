#include "lab/commands/run_outputs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lab/commands/batch_support.h"
#include "lab/commands/drawing.h"
#include "lab/drive/library_step.h"
#include "lab/present/csv.h"
#include "lab/present/derived_report.h"
#include "lab/present/figures.h"
#include "lab/present/series.h"
#include "lab/present/text_tables.h"
#include "lab/results/columns.h"
#include "lab/results/cycles.h"
#include "lab/results/misfit.h"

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

// The figure of one test: its kind's panels, its measured curves, and
// where a test that did not complete ended.
FigureRequest figure_request(const RunFrame& run, const TestPlan& plan, const TestResult& res,
                             const TestOutputs& t, const std::vector<OverlaySpec>& overlays) {
  const std::string base = (fs::path(run.opt.output_dir) / plan.name).string();
  FigureRequest f;
  f.table = &t.table;
  f.csv = base + ".csv";
  f.output = base;
  f.title = run.recipe.title + ": " + plan.name + " (" + plan.kind +
            (plan.undrained ? ", undrained" : "") + ")";
  // A test that did not complete says so in its figure.
  // The title holds where it ended; the reason is in the summary.
  if (res.failed()) {
    std::string where = res.status.substr(0, res.status.find(": "));
    if (where.size() > 80) where = where.substr(0, 77) + "...";
    f.title += " - " + where + (where.size() < res.status.size() ? " (see summary.txt)" : "");
  }
  f.kind = plan.kind;
  f.undrained = plan.undrained;
  f.shear_stage = t.manifest.shear_stage;
  f.M_c = run.params[Param::M_c];
  f.M_e = run.params[Param::M_e];
  f.stress_unit = run.recipe.stress_unit;
  f.overlays = overlays;
  f.strain_percent = run.opt.strain_percent;
  f.q_from_zero = run.opt.q_from_zero;
  return f;
}

// The run's header of the manifest: what ran, with which library and
// parameters.
Manifest run_manifest(const RunFrame& run) {
  Manifest manifest;
  manifest.title = run.recipe.title;
  manifest.recipe = run.recipe.file;
  manifest.library = run.model.path();
  manifest.stress_unit = run.recipe.stress_unit;
  manifest.M_c = run.params[Param::M_c];
  manifest.M_e = run.params[Param::M_e];
  manifest.library_build = library_build(run.model);
  manifest.warnings = run.recipe.warnings;
  for (const ParamRow& row : kParams) manifest.parameters.emplace_back(row.key, run.params[row.id]);
  return manifest;
}

// The series figures: the tests with a curve to draw, those that reached
// the stage their panels show (a test that failed in its consolidation has
// no shearing), grouped by kind. Returns false when one was not drawn.
bool draw_run_series(const RunFrame& run, const std::vector<TestPlan>& plans,
                     const std::vector<TestOutputs>& tests, Manifest& manifest, std::ostream& out) {
  const std::string& dir = run.opt.output_dir;
  std::vector<SeriesMember> members;
  std::vector<std::size_t> index;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const int st = tests[i].manifest.shear_stage;
    const auto span = stage_rows(tests[i].table, st > 0 ? st : 1);
    if (tests[i].table.rows() < 2 || !span || span->last <= span->first) continue;
    members.push_back({plans[i].kind, plans[i].name});
    index.push_back(i);
  }
  bool ok = true;
  for (SeriesGroup g : series_groups(members)) {
    for (std::size_t& t : g.tests) t = index[t];
    SeriesRequest sr;
    sr.panels = g.panels;
    sr.title = run.recipe.title + ": " + g.caption;
    sr.output = (fs::path(dir) / g.name).string();
    sr.stress_unit = run.recipe.stress_unit;
    sr.M_c = manifest.M_c;
    sr.M_e = manifest.M_e;
    sr.strain_percent = run.opt.strain_percent;
    sr.q_from_zero = run.opt.q_from_zero;
    for (std::size_t i : g.tests) {
      const ManifestTest& mt = tests[i].manifest;
      sr.curves.push_back({&tests[i].table, (fs::path(dir) / mt.table).string(),
                           plans[i].name + (mt.failed() ? " (did not complete)" : ""),
                           plans[i].kind, plans[i].undrained, mt.shear_stage});
    }
    const std::string err = draw_series(sr);
    if (err.empty()) {
      manifest.series.push_back({g.name, g.caption});
    } else {
      ok = false;
      out << "series figure " << g.name << " not drawn: " << err << "\n";
    }
  }
  return ok;
}

// The initial pm of the first test, which POP sets: said once, as a check
// of what POP did.
void print_initial_pm(const RunFrame& run, const std::vector<TestPlan>& plans,
                      const std::vector<TestResult>& results, std::ostream& out) {
  if (run.params[Param::POP] == 0.0 || results.empty() || results[0].rows.empty()) return;
  const int pm = run.model.state_index("pm");
  const auto& first = results[0].rows[0].state.statev;
  const std::string& su = run.recipe.stress_unit;
  if (pm >= 0 && static_cast<std::size_t>(pm) < first.size())
    out << "POP " << run.unit.from_kpa(run.params[Param::POP]) << " " << su
        << ": the initial pm of '" << plans[0].name << "' is "
        << short_number(run.unit.from_kpa(first[static_cast<std::size_t>(pm)])) << " " << su
        << "\n";
}

// A path the model cannot follow is not a fault of the run: said once, in
// plain words, what that means and where to read what to do.
void print_cannot_follow(const std::vector<TestResult>& results, std::ostream& out) {
  const auto n = std::count_if(results.begin(), results.end(), [](const auto& t) {
    return t.status.find(kCannotFollow) != std::string::npos;
  });
  if (n > 0)
    out << "warning: " << n << (n == 1 ? " test asks" : " tests ask")
        << " for a stress path the model cannot follow from its state (it softens there, and no "
           "strain increment moves the stress that way); consolidate along K0, control strains "
           "in that stage, or start normally consolidated (docs/lab.md, 'Paths the model "
           "cannot follow')\n";
}

}  // namespace

TestOutputs write_test_outputs(const RunFrame& run, const TestPlan& plan, const TestResult& res) {
  const std::string& su = run.recipe.stress_unit;
  const std::string base = (fs::path(run.opt.output_dir) / plan.name).string();
  TestOutputs t;
  t.table = step_table(res, run.model.catalogue(), run.unit);
  write_table(base + ".csv", t.table);
  const CycleTable cycles = cycle_table(res, plan, run.unit);
  if (!cycles.cycles.empty()) {
    write_cycles(base + "-cycles.csv", cycles, su);
    std::ostringstream report;
    print_cycles(plan.name, base + "-cycles.csv", cycles, report);
    t.cycle_report = report.str();
  }
  t.summary = summarise(plan, res, run.unit);
  std::vector<OverlaySpec> overlays;
  std::vector<std::string> warnings;
  if (!compare_measured(plan, t.table, t.summary, overlays, warnings)) t.unusable = true;
  t.derived = derive_test(plan, t.table);
  t.derived.failed = res.failed();

  ManifestTest& mt = t.manifest;
  mt.name = plan.name;
  mt.kind = plan.kind;
  mt.undrained = plan.undrained;
  mt.shear_stage = shear_stage_of(plan.kind, plan.stages.size());
  if (plan.kind == "path" && plan.history_stages > 0)
    mt.shear_stage = static_cast<int>(plan.history_stages) + 1;
  mt.table = plan.name + ".csv";
  mt.status = res.status;
  mt.outcome = res.outcome;
  if (run.opt.plots) {
    const std::string err = draw(figure_request(run, plan, res, t, overlays));
    if (err.empty()) {
      mt.figure = plan.name;
    } else {
      t.unusable = true;
      t.summary.status += "; figure not drawn: " + err;
      warnings.push_back("figure not drawn: " + err);
    }
  }
  mt.warnings = warnings;
  return t;
}

bool write_run_outputs(const RunFrame& run, const std::vector<TestPlan>& plans,
                       const std::vector<TestResult>& results, std::vector<TestOutputs>& tests,
                       const std::string& no_gnuplot, std::ostream& out) {
  const std::string& su = run.recipe.stress_unit;
  const fs::path dir(run.opt.output_dir);
  Manifest manifest = run_manifest(run);
  std::vector<TestSummary> summary;
  std::vector<DerivedRow> derived;
  std::string cycle_report;
  bool ok = true;
  for (const TestOutputs& t : tests) {
    manifest.tests.push_back(t.manifest);
    summary.push_back(t.summary);
    derived.push_back(t.derived);
    cycle_report += t.cycle_report;
    ok = ok && !t.unusable;
  }
  print_summary(summary, out, su);
  print_initial_pm(run, plans, results, out);
  out << cycle_report;
  write_text_table((dir / kDerivedFile).string(), derived_table(derived, su));
  manifest.derived = kDerivedFile;
  if (std::any_of(derived.begin(), derived.end(), [](const DerivedRow& d) { return d.cyclic; }))
    write_text_table((dir / kDerivedCyclesFile).string(), derived_cycles_table(derived, su));
  print_derived(derived, out, su);
  if (run.opt.plots && !draw_run_series(run, plans, tests, manifest, out)) ok = false;
  print_cannot_follow(results, out);
  {
    std::ofstream f(dir / "summary.txt");
    print_summary(summary, f, su);
  }
  write_manifest((dir / kManifestFile).string(), manifest);
  if (run.opt.report && write_report_page(run.opt.output_dir, out) != 0) ok = false;
  out << "\nresults in " << run.opt.output_dir
      << (run.opt.plots && no_gnuplot.empty() ? " (one CSV and one PNG/SVG figure per test)\n"
                                              : " (one CSV per test)\n");
  report_logs(run.opt.output_dir, results, out);
  if (!no_gnuplot.empty()) out << no_gnuplot << "\n";
  return ok;
}

}  // namespace tervalin::lab
