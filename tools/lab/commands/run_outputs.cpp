#include "lab/commands/run_outputs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lab/commands/batch_support.h"
#include "lab/commands/drawing.h"
#include "lab/drive/library_step.h"
#include "lab/foundation/number_text.h"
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
  return std::to_string(e.points) + " of its " + counted(meas.x.size(), "point") +
         (e.points == 1 ? " lies" : " lie") + " inside the simulated range of " + o.x + " " +
         range(sim.x) + " (measured " + range(meas.x) + ", at least " +
         std::to_string(kMinMeasuredPoints) +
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
      lbl << o.label << " (RMSE " << short_number(e.value, 3) << " over "
          << counted(e.points, "point") << ")";
      overlays.push_back({o.file, o.x, o.y, lbl.str(), o.x_scale, o.y_scale});
      std::ostringstream r;
      r << "RMSE of " << o.y << " over " << o.x << " against " << o.label << ": "
        << short_number(e.value, 4) << " (" << e.points << " of " << counted(meas.x.size(), "point")
        << ")";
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

// The accuracy check, a line per test: its estimated error, or why it was
// not checked; and the advice once when a test is not converged.
void print_accuracy(const std::vector<TestSummary>& summary, std::ostream& out) {
  if (std::all_of(summary.begin(), summary.end(),
                  [](const TestSummary& s) { return s.accuracy.empty(); }))
    return;
  out << "\naccuracy check (each completed test again with 4 times the sub-steps; the error "
         "estimated as 4/3 of the largest difference of the stresses and du; "
         "--no-accuracy-check turns it off)\n";
  std::size_t width = 0;
  for (const TestSummary& s : summary) width = std::max(width, s.name.size());
  std::size_t not_converged = 0;
  for (const TestSummary& s : summary) {
    out << "  " << s.name << std::string(width - s.name.size(), ' ') << "  "
        << (s.not_converged ? "NOT CONVERGED: " : "") << s.accuracy << "\n";
    not_converged += s.not_converged ? 1 : 0;
  }
  if (not_converged > 0)
    out << "warning: " << not_converged << (not_converged == 1 ? " test is" : " tests are")
        << " not converged in StepSize: raise StepSize (or the stages' steps) until the "
           "estimated error is within the tolerance ([accuracy] tolerance), or see "
           "'tervalin-lab converge'\n";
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
void print_cannot_follow(const RunFrame& run, const std::vector<TestPlan>& plans,
                         const std::vector<TestResult>& results, std::ostream& out) {
  std::vector<std::size_t> stalled;
  for (std::size_t i = 0; i < results.size(); ++i)
    if (results[i].status.find(kCannotFollow) != std::string::npos) stalled.push_back(i);
  if (stalled.empty()) return;
  const auto n = stalled.size();
  out << "warning: " << n << (n == 1 ? " test asks" : " tests ask")
      << " for a stress path the model cannot follow from its state (it softens there, and no "
         "strain increment moves the stress that way; docs/lab.md, 'Paths the model cannot "
         "follow'); the set-up that always works (docs/lab.md, 'Overconsolidated samples'):\n";
  // Overconsolidated by its OCR or POP: the host's own route is to start
  // at the consolidated state; overconsolidated by a history (or normally
  // consolidated): consolidate and unload under strain control.
  std::string by_state, by_strain;
  for (std::size_t i : stalled) {
    const TestPlan& p = plans[i];
    const double ocr = p.OCR ? *p.OCR : run.params[Param::OCR];
    const double pop = p.POP ? *p.POP : run.params[Param::POP];
    std::string& names = ocr > 0.0 || pop > 0.0 ? by_state : by_strain;
    names += (names.empty() ? "" : ", ") + p.name;
  }
  if (!by_state.empty())
    out << "  " << by_state
        << ": start the test at its consolidated state, with the OCR or POP in its own initial "
           "state (initial = { sigma_v = ..., K0 = ..., OCR = ... }), instead of a "
           "stress-controlled consolidation from an overconsolidated one; or consolidate along K0 "
           "(consolidation = { sigma_v = ..., K0 = ... })\n";
  if (!by_strain.empty())
    out << "  " << by_strain
        << ": consolidate and unload under strain control (history stages of type \"k0\", or a "
           "\"path\" with every component strain-controlled) instead of under stress control\n";
}

// The accuracy check's result in the test's summary, derived quantities and
// warnings; a test above the tolerance is "completed, not converged".
void note_accuracy(const RunFrame& run, const AccuracyEstimate& a, TestOutputs& t,
                   std::vector<std::string>& warnings) {
  t.summary.accuracy = accuracy_text(a, run.unit);
  t.derived.converged = a.checked ? (a.converged() ? "yes" : "no") : "not checked";
  if (!a.checked) return;
  t.derived.accuracy_error = run.unit.from_kpa(a.error);
  t.derived.accuracy_relative = a.relative();
  if (a.converged()) return;
  t.summary.not_converged = true;
  const std::string why = "not converged: " + t.summary.accuracy + "; " + accuracy_advice(a);
  if (t.summary.status == "completed")
    t.summary.status = "completed, " + why;
  else
    t.summary.status += "; " + why;
  warnings.push_back(why);
}

}  // namespace

TestOutputs write_test_outputs(const RunFrame& run, const TestPlan& plan, const TestResult& res,
                               const AccuracyEstimate* accuracy) {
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
  t.derived = derive_test(plan, t.table, {run.params[Param::M_c], run.params[Param::M_e]});
  t.derived.failed = res.failed();
  t.derived.interrupted = res.interrupted();
  if (accuracy) note_accuracy(run, *accuracy, t, warnings);

  ManifestTest& mt = t.manifest;
  mt.name = plan.name;
  mt.kind = plan.kind;
  mt.undrained = plan.undrained;
  mt.shear_stage = shear_stage_of(plan.kind, plan.stages.size());
  if (plan.kind == "path" && plan.history_stages > 0)
    mt.shear_stage = static_cast<int>(plan.history_stages) + 1;
  mt.table = plan.name + ".csv";
  mt.status = t.summary.status;
  mt.outcome = t.summary.not_converged ? TestOutcome::not_converged : res.outcome;
  // A test that never ran (the batch ended, or a Ctrl-C came, before it)
  // has nothing to draw.
  if (run.opt.plots && !res.rows.empty()) {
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
  print_accuracy(summary, out);
  print_initial_pm(run, plans, results, out);
  out << cycle_report;
  write_text_table((dir / kDerivedFile).string(), derived_table(derived, su));
  manifest.derived = kDerivedFile;
  if (std::any_of(derived.begin(), derived.end(), [](const DerivedRow& d) { return d.cyclic; }))
    write_text_table((dir / kDerivedCyclesFile).string(), derived_cycles_table(derived, su));
  print_derived(derived, out, su);
  if (run.opt.plots && run.opt.progress != RunOptions::Progress::Off)
    out << "\ndrawing the series figures\n" << std::flush;
  if (run.opt.plots && !draw_run_series(run, plans, tests, manifest, out)) ok = false;
  print_cannot_follow(run, plans, results, out);
  {
    std::ofstream f(dir / "summary.txt");
    print_summary(summary, f, su);
    print_accuracy(summary, f);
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
