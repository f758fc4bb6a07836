#include <CLI/CLI.hpp>
#include <filesystem>

#include "lab/commands/batch_support.h"
#include "lab/commands/command.h"
#include "lab/commands/command_line.h"
#include "lab/commands/commands.h"
#include "lab/commands/run_outputs.h"
#include "lab/present/gnuplot.h"
#include "lab/present/manifest.h"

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

}  // namespace

int run_recipe(const LibraryModel& model, const Recipe& recipe, const RunOptions& opt,
               std::ostream& out) {
  fs::create_directories(opt.output_dir);
  clear_last_run(opt.output_dir);

  RunFrame run{model, recipe, opt, recipe.params, {recipe.stress_unit, recipe.kpa_per_unit}};
  if (opt.step_size) run.params[Param::StepSize] = *opt.step_size;
  const std::vector<TestPlan> plans = selected_tests(recipe, opt);
  std::vector<std::string> labels;
  for (const auto& p : plans) labels.push_back(p.name);
  BatchBars bars(opt.progress, labels, plans);
  const std::vector<TestResult> results =
      run_tests(model, model.props_of(run.params), plans, recipe.solver,
                {opt.output_dir, opt.keep_trace, true}, bars);

  // Looked for once: without gnuplot every figure fails the same way, said
  // once at the end rather than in every test's status.
  const std::string no_gnuplot = opt.plots ? gnuplot_missing() : std::string();
  std::vector<TestOutputs> tests;
  bool any_failed = false;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    tests.push_back(write_test_outputs(run, plans[i], results[i]));
    any_failed = any_failed || results[i].failed();
  }
  const bool written = write_run_outputs(run, plans, results, tests, no_gnuplot, out);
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
    return run_recipe(model, recipe, opt, out);
  }

 private:
  std::string recipe_, output_;
  bool no_plots_ = false, no_progress_ = false, keep_trace_ = false, report_ = false;
  double step_size_value_ = 0;
  CLI::Option* step_size_ = nullptr;
  std::vector<std::string> only_;
  FigureFlags figures_;
};

}  // namespace

std::unique_ptr<Command> make_run_command() { return std::make_unique<RunCommand>(); }

}  // namespace tervalin::lab
