/*
 * Repeats the chosen tests once per StepSize value and measures how far each end state lies from a
 * reference run. convergence_report runs one batch per value and files each end state under its
 * test's name, then goes through the tests to pick the reference, print the differences and write
 * convergence.csv. The batches have to come first, because the reference is chosen among all the
 * runs of a test.
 */
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <map>

#include "lab/commands/batch_support.h"
#include "lab/commands/command.h"
#include "lab/commands/command_line.h"
#include "lab/commands/commands.h"
#include "lab/drive/interrupt.h"
#include "lab/present/text_tables.h"
#include "lab/results/convergence.h"

namespace tervalin::lab {

namespace fs = std::filesystem;

// The recipe itself is left alone: each StepSize goes into a copy of its parameters. The exit code
// is the interrupted one first, then 2 when a run failed, then 0.
int convergence_report(const LibraryModel& model, const Recipe& recipe,
                       const std::vector<double>& step_sizes, const RunOptions& opt,
                       std::ostream& out) {
  fs::create_directories(opt.output_dir);
  const InterruptGuard interrupts(true);
  const std::vector<TestPlan> plans = selected_tests(recipe, opt);
  // Keyed by test name; each list is in the order of step_sizes, and shorter when a Ctrl-C ended
  // the loop early.
  std::map<std::string, std::vector<RunEnd>> ends;
  std::vector<TestResult> all_results;  // of every StepSize, for the note on the logs
  bool first = true;
  for (double ss : step_sizes) {
    // After a Ctrl-C the table holds the StepSize values that ran.
    if (interrupt_requested()) break;
    ParameterSet params = recipe.params;
    params[Param::StepSize] = ss;
    std::vector<std::string> labels;
    for (const auto& p : plans) labels.push_back(p.name + " StepSize " + short_number(ss));
    BatchBars bars(opt.progress, labels, plans);
    const std::vector<TestResult> results =
        run_tests(model, model.props_of(params), plans, recipe.solver,
                  {opt.output_dir, opt.keep_trace, first}, bars);
    first = false;
    // results[i] is taken as the outcome of plans[i], so the pairing relies on run_tests keeping
    // the order of the plans.
    for (std::size_t i = 0; i < plans.size(); ++i)
      ends[plans[i].name].push_back(run_end(ss, results[i]));
    all_results.insert(all_results.end(), results.begin(), results.end());
  }
  // Looked up once from the library's state variables, since end_difference takes the position of
  // e_current rather than its name.
  const int e_index = model.state_index("e_current");
  std::ofstream csv(fs::path(opt.output_dir) / "convergence.csv");
  const std::string su = recipe.stress_unit;
  csv << "test,StepSize [-],substeps [-],dsigma_max [" << su << "],dsigma_rel [-],de [-],ddu ["
      << su << "],dstate_rel [-],status\n";
  bool failed = false;
  for (const TestPlan& plan : plans) {
    // Indexing the map creates an empty list for a test without runs, which happens when a Ctrl-C
    // came before the first batch; the CSV then gets no rows for that test.
    const auto& runs = ends[plan.name];
    const RunEnd* ref = reference_run(runs);
    std::vector<EndDifference> diffs;
    for (const auto& e : runs) {
      diffs.push_back(end_difference(e, ref, e_index, {recipe.stress_unit, recipe.kpa_per_unit}));
      failed = failed || e.failed;
    }
    print_convergence(plan.name, runs, ref, diffs, su, out);
    // diffs received one entry per run in the loop above, so k indexes both. In the status column
    // interrupted is tested before failed, so a run marked as both reads interrupted.
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const RunEnd& e = runs[k];
      const EndDifference& d = diffs[k];
      csv << plan.name << "," << e.step_size << "," << e.substeps << ","
          << short_number(d.sigma_max, 6) << "," << short_number(d.sigma_rel, 6) << ","
          << short_number(d.e, 6) << "," << short_number(d.du, 6) << ","
          << short_number(d.state_rel, 6) << ","
          << (e.interrupted ? "interrupted"
              : e.failed    ? "failed"
                            : "completed")
          << "\n";
    }
  }
  out << "\nconvergence table in " << (fs::path(opt.output_dir) / "convergence.csv").string()
      << "\n";
  report_logs(opt.output_dir, all_results, out);
  if (!substeps_note(all_results, find_library_logs(opt.output_dir)).empty())
    out << "without sub-step counts each StepSize is compared with the first run that did "
           "not fail, not with the one that took the most sub-steps\n";
  // Checked after the table is written, so the values that did run are reported even though the
  // exit code says interrupted.
  if (interrupt_requested()) return kInterruptedExit;
  return failed ? 2 : 0;
}

namespace {

class ConvergeCommand : public Command {
 public:
  std::string_view name() const override { return "converge"; }
  std::string_view description() const override {
    return "rerun a recipe over several StepSize values and compare the end states";
  }
  void add_options(CLI::App& app) override {
    add_recipe_argument(app, recipe_, "recipe file (TOML)");
    app.add_option("-o,--output", output_,
                   "output folder (default: out/<recipe name>/convergence)");
    // The comma delimiter lets --step-sizes 1,4,16 give three values in one argument.
    app.add_option(
           "--step-sizes", sizes_,
           "StepSize values (default: the recipe's [convergence] step_sizes, or 1 4 16 64 -1)")
        ->delimiter(',');
    app.add_option("--test", only_, "compare only the named test (repeatable)");
    app.add_flag("--no-progress", no_progress_, "no progress bar");
    app.add_flag("--keep-trace", keep_trace_,
                 "keep the library's error log (it traces every sub-step)");
  }
  int run(const GlobalOptions& global, std::ostream& out) override {
    const Recipe recipe = read_recipe_for(recipe_, only_);
    const LibraryModel model(library_path(global.library, &recipe));
    RunOptions opt;
    opt.progress = progress_mode(no_progress_);
    opt.only = only_;
    opt.keep_trace = keep_trace_;
    opt.output_dir = output_folder(output_, recipe_, "convergence");
    // Values on the command line replace the recipe's list as a whole; the two are not merged.
    return convergence_report(model, recipe, sizes_.empty() ? recipe.step_sizes : sizes_, opt, out);
  }

 private:
  std::string recipe_, output_;
  std::vector<double> sizes_;
  std::vector<std::string> only_;
  bool no_progress_ = false, keep_trace_ = false;
};

}  // namespace

std::unique_ptr<Command> make_converge_command() { return std::make_unique<ConvergeCommand>(); }

}  // namespace tervalin::lab
