#include <CLI/CLI.hpp>
#include <filesystem>

#include "lab/commands/batch_support.h"
#include "lab/commands/command.h"
#include "lab/commands/command_line.h"
#include "lab/commands/commands.h"
#include "lab/commands/run_outputs.h"
#include "lab/drive/interrupt.h"
#include "lab/present/gnuplot.h"
#include "lab/present/manifest.h"
#include "lab/present/text_tables.h"
#include "lab/results/accuracy.h"

namespace tervalin::lab {

namespace {

namespace fs = std::filesystem;

// The library appends to its logs; a run starts them afresh in its own
// folder, so that a rerun does not add to the last run's megabytes. The
// series figures of the last run in this folder go too: another recipe may
// group its tests otherwise, and a stale figure would read as this run's.
// (Per-test files are written over.)
void clear_last_run(const std::string& output_dir) {
  std::error_code ec;
  fs::remove(fs::path(output_dir) / "PlaxisUdsmOutput" / "errdbg.cwy", ec);
  fs::remove(fs::path(output_dir) / "PlaxisUdsmOutput" / "usrdbg.cwy", ec);
  try {
    const fs::path old = fs::path(output_dir) / kManifestFile;
    if (fs::exists(old))
      for (const ManifestFigure& f : read_manifest(old.string()).series)
        for (const char* ext : {".png", ".svg", ".gp"})
          fs::remove(fs::path(output_dir) / (fs::path(f.file).filename().string() + ext), ec);
  } catch (const std::exception&) {
    // An unreadable manifest of an older run: nothing of it is removed.
  }
}

// What the first Ctrl-C did: which test it abandoned and which were not
// run; the outputs of the others follow.
void print_interrupted(const std::vector<TestPlan>& plans, const std::vector<TestResult>& results,
                       std::ostream& out) {
  std::size_t not_run = 0;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (!results[i].interrupted()) continue;
    if (results[i].rows.empty())
      ++not_run;
    else
      out << "\ninterrupted: test '" << plans[i].name << "' was abandoned: " << results[i].status
          << "\n";
  }
  out << "interrupted: " << not_run << (not_run == 1 ? " test" : " tests")
      << " not run; writing the tables, figures, derived quantities, summary and manifest of "
         "what was done (Ctrl-C again ends at once)\n"
      << std::flush;
}

// The accuracy check: every test that completed, run again in a batch of
// its own with 4 times the sub-steps, and its error estimated from the
// two runs. Empty when the check is off; a test it could not check says
// why.
std::vector<AccuracyEstimate> check_accuracy(const RunFrame& run,
                                             const std::vector<TestPlan>& plans,
                                             const std::vector<TestResult>& results) {
  if (!run.opt.accuracy_check) return {};
  const double ss = run.params[Param::StepSize];
  const double finer = finer_step_size(ss);
  std::vector<TestPlan> again;
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < plans.size(); ++i)
    if (!results[i].failed()) {
      again.push_back(plans[i]);
      labels.push_back(plans[i].name + " (accuracy check, StepSize " + short_number(finer) + ")");
    }
  std::vector<TestResult> checks;
  if (!again.empty() && !interrupt_requested()) {
    ParameterSet params = run.params;
    params[Param::StepSize] = finer;
    BatchBars bars(run.opt.progress, labels, again);
    checks = run_tests(run.model, run.model.props_of(params), again, run.recipe.solver,
                       {run.opt.output_dir, false, false}, bars);
  }
  std::vector<AccuracyEstimate> out;
  std::size_t k = 0;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (results[i].failed()) {
      out.push_back(estimate_accuracy(results[i], results[i], ss, finer));
      continue;
    }
    const std::size_t at = k++;
    if (at >= checks.size() || checks[at].interrupted()) {
      AccuracyEstimate a;
      a.not_checked = "interrupted (Ctrl-C) before its check";
      out.push_back(a);
      continue;
    }
    out.push_back(
        estimate_accuracy(results[i], checks[at], ss, finer, run.recipe.accuracy_tolerance));
  }
  return out;
}

}  // namespace

int run_recipe(const LibraryModel& model, const Recipe& recipe, const RunOptions& opt,
               std::ostream& out) {
  fs::create_directories(opt.output_dir);
  clear_last_run(opt.output_dir);
  const InterruptGuard interrupts(true);

  RunFrame run{model, recipe, opt, recipe.params, {recipe.stress_unit, recipe.kpa_per_unit}};
  if (opt.step_size) run.params[Param::StepSize] = *opt.step_size;
  const std::vector<TestPlan> plans = selected_tests(recipe, opt);
  std::vector<std::string> labels;
  for (const auto& p : plans) labels.push_back(p.name);
  BatchBars bars(opt.progress, labels, plans);
  const std::vector<TestResult> results =
      run_tests(model, model.props_of(run.params), plans, recipe.solver,
                {opt.output_dir, opt.keep_trace, true}, bars);
  if (interrupt_requested()) print_interrupted(plans, results, out);
  const std::vector<AccuracyEstimate> accuracy = check_accuracy(run, plans, results);

  // Looked for once: without gnuplot every figure fails the same way, said
  // once at the end rather than in every test's status.
  const std::string no_gnuplot = opt.plots ? gnuplot_missing() : std::string();
  std::vector<TestOutputs> tests;
  bool any_failed = false;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    // gnuplot takes its time on a long table (some 25 s for 10^5 rows):
    // a line per figure says what it is doing.
    if (opt.plots && opt.progress != RunOptions::Progress::Off && !results[i].rows.empty())
      out << "drawing the figure of '" << plans[i].name << "' (" << (i + 1) << " of "
          << plans.size() << ", " << results[i].rows.size() << " rows)\n"
          << std::flush;
    tests.push_back(
        write_test_outputs(run, plans[i], results[i], accuracy.empty() ? nullptr : &accuracy[i]));
    any_failed = any_failed || results[i].failed();
  }
  const bool written = write_run_outputs(run, plans, results, tests, no_gnuplot, out);
  if (interrupt_requested()) return kInterruptedExit;
  if (any_failed) return 2;
  if (!written) return 3;
  return 0;
}

namespace {

class RunCommand : public Command {
 public:
  std::string_view name() const override { return "run"; }
  std::string_view description() const override {
    return "run the tests of a recipe; writes tables, figures and a summary";
  }
  void add_options(CLI::App& app) override {
    add_recipe_argument(app, recipe_, "recipe file (TOML)");
    app.add_option("-o,--output", output_, "output folder (default: out/<recipe name>)");
    app.add_flag("--no-plots", no_plots_, "write the tables only");
    app.add_flag("--no-progress", no_progress_, "no progress bar");
    step_size_ =
        app.add_option("--step-size", step_size_value_, "StepSize to use instead of the recipe's");
    app.add_option("--test", only_, "run only the named test (repeatable)");
    app.add_flag("--keep-trace", keep_trace_,
                 "keep the library's error log (it traces every sub-step)");
    app.add_flag("--report", report_, "write the report page report.html in the output folder");
    app.add_flag("--no-accuracy-check", no_accuracy_check_,
                 "do not rerun each test with 4 times the sub-steps to estimate its "
                 "discretisation error");
    figures_.add_to(app);
  }
  int run(const GlobalOptions& global, std::ostream& out) override {
    const Recipe recipe = read_recipe_for(recipe_, only_);
    const LibraryModel model(library_path(global.library, &recipe));
    RunOptions opt;
    opt.plots = !no_plots_;
    opt.progress = progress_mode(no_progress_);
    opt.only = only_;
    opt.keep_trace = keep_trace_;
    figures_.apply(opt);
    opt.output_dir = output_folder(output_, recipe_);
    if (*step_size_) opt.step_size = step_size_value_;
    opt.report = report_;
    opt.accuracy_check = !no_accuracy_check_;
    return run_recipe(model, recipe, opt, out);
  }

 private:
  std::string recipe_, output_;
  bool no_plots_ = false, no_progress_ = false, keep_trace_ = false, report_ = false;
  bool no_accuracy_check_ = false;
  double step_size_value_ = 0;
  CLI::Option* step_size_ = nullptr;
  std::vector<std::string> only_;
  FigureFlags figures_;
};

}  // namespace

std::unique_ptr<Command> make_run_command() { return std::make_unique<RunCommand>(); }

}  // namespace tervalin::lab
