/*
 * Fits a recipe's free parameters to measured curves and writes the result as reports, tables,
 * figures and a recipe ready to run. fit_recipe builds the problem and one simulation object,
 * evaluates the start point to refuse curves that look to be in other units, and lets fit::fit
 * search while a callback logs each evaluation. The same simulation object then produces the start
 * and fitted curves of the figures. The search and the simulation share one interrupt flag, which
 * must be detached before the figures are simulated. The exit code is settled last, after the
 * files are written.
 */
#include "lab/fit/fit.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lab/commands/command.h"
#include "lab/commands/command_line.h"
#include "lab/commands/commands.h"
#include "lab/commands/fit_setup.h"
#include "lab/drive/interrupt.h"
#include "lab/fit/objective.h"
#include "lab/present/fit_report.h"
#include "lab/present/gnuplot.h"
#include "lab/present/text_tables.h"
#include "lab/results/columns.h"

namespace tervalin::lab {

namespace {

namespace fs = std::filesystem;

// Returns the full header cell whose column_name matches; a column not in the header comes back as
// it was given, so an axis still gets a label.
std::string header_of(const std::vector<std::string>& header, const std::string& column) {
  for (const auto& cell : header)
    if (column_name(cell) == column) return cell;
  return column;
}

// A measured curve most of whose points lie beyond the simulated x range
// at the start is refused before the fit: a file in other units than the
// laboratory's (a strain in % without x_scale = 0.01) would otherwise be
// fitted, silently, to its few points in range. One evaluation at the start.
void refuse_curves_beyond_the_simulation(const Recipe& recipe, const fit::FitProblem& problem,
                                         const LibrarySimulation& simulation) {
  std::vector<double> start;
  for (const auto& p : problem.parameters) start.push_back(p.start);
  const fit::Objective objective(problem, simulation.simulate_runs());
  const fit::Evaluation at_start = objective.evaluate({start}).front();
  // Collects a line for each refused curve, so that one error names them all.
  std::string text;
  for (std::size_t c = 0; c < problem.curves.size(); ++c) {
    const fit::CurveMisfit& m = at_start.curves[c];
    // Only a strict majority outside is refused, reckoned in whole numbers: of 10 points, 5
    // outside pass (10 <= 10) and 6 do not (12 > 10). A curve whose simulation failed is passed
    // over here.
    if (!m.failure.empty() || 2 * m.outside <= m.points) continue;
    const std::string& name = problem.curves[c].name;
    const std::string key = "fit.curves." + name + ".x_scale";
    if (!text.empty()) text += "\n";
    text += recipe.file;
    if (const int line = recipe.fit->line_of(key); line > 0) {
      text += ':';
      text += std::to_string(line);
    }
    text += ": key '";
    text += key;
    text += "': ";
    text += std::to_string(m.outside);
    text += " of the ";
    text += std::to_string(m.points);
    text +=
        " measured points lie beyond the simulated x range at the start: is the file's x in "
        "other units than the laboratory's (a strain in % needs x_scale = 0.01)?";
  }
  if (!text.empty()) throw RecipeError(text);
}

}  // namespace

// Several lists run in parallel: c stands for the same curve in curve_settings and problem.curves,
// and j for the same parameter in problem.parameters and result.values.
int fit_recipe(const LibraryModel& model, const Recipe& recipe, const FitOptions& opt,
               std::ostream& out) {
  // Every check before anything runs.
  fit::FitProblem problem = fit_problem(recipe, model.catalogue());
  // The override comes before the check and before the simulation is built, which is given this
  // thread count.
  if (opt.threads) problem.budget.threads = *opt.threads;
  if (problem.budget.threads < 1) throw RecipeError("--threads must be at least 1");
  const std::vector<FitCurveSettings>& curve_settings = recipe.fit->curves;
  fs::create_directories(opt.output_dir);
  const std::string work = (fs::path(opt.output_dir) / "library-logs").string();
  LibrarySimulation simulation(model, recipe, work, problem.budget.threads);
  // This is the same flag that cancels the search below, so a Ctrl-C is seen by the runs as well
  // as by the optimiser.
  simulation.skip_when(&interrupt_flag());

  out << "fitting " << problem.parameters.size() << " parameters to " << problem.curves.size()
      << " curves on " << problem.budget.threads << " threads, at most "
      << problem.budget.max_evaluations << " evaluations from " << problem.budget.starts
      << " starts" << (opt.interruptible ? " (Ctrl-C stops with the best point so far)" : "")
      << "\n"
      << std::flush;
  refuse_curves_beyond_the_simulation(recipe, problem, simulation);
  fit::FitResult result;
  const auto t0 = std::chrono::steady_clock::now();
  {
    InterruptGuard guard(opt.interruptible);
    fit::FitControl control;
    control.cancel = &interrupt_flag();
    using P = RunOptions::Progress;
    // No start has this index, so in Lines mode the first evaluation is printed whatever its
    // number.
    std::size_t last_start = static_cast<std::size_t>(-1);
    // Every evaluation's misfit, in evaluations.csv: how the fit went.
    std::ofstream history(fs::path(opt.output_dir) / "evaluations.csv");
    history << "evaluation,start,misfit,best_misfit\n";
    // 17 significant digits let a double be read back exactly.
    history.precision(17);
    control.progress = [&out, &opt, &last_start, &history](const fit::Progress& p) {
      history << p.evaluations << "," << (p.start + 1) << "," << p.misfit << "," << p.best_misfit
              << "\n";
      // The history above is written in every mode; only the terminal output depends on progress.
      if (opt.progress == P::Off) return;
      const bool bar = opt.progress == P::Bar;
      // In Lines mode a line appears at evaluations 20, 40 and so on, and whenever the start
      // differs from the last one printed: if a new start begins at evaluation 33, then 33 is
      // printed and 34 is not.
      if (!bar && p.evaluations % 20 != 0 && p.start == last_start) return;
      last_start = p.start;
      // The carriage return rewrites the same terminal line; the trailing blanks cover what is
      // left of a slightly longer one before it.
      out << (bar ? "\r" : "") << "  evaluation " << p.evaluations << ", start " << (p.start + 1)
          << " of " << p.starts << ": misfit " << short_number(p.misfit, 4) << ", best so far "
          << short_number(p.best_misfit, 4) << (bar ? "      " : "\n") << std::flush;
    };
    result = fit::fit(problem, simulation.simulate_runs(), control);
    if (opt.progress == P::Bar) out << "\n";
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const FitRunFacts facts{recipe.file,
                          model.path(),
                          seconds,
                          simulation.library_calls(),
                          simulation.test_runs(),
                          fit_solver_settings(recipe.solver, problem.budget).tolerance};

  // Built once in memory, so that the printed report and fit-report.txt are the same text.
  std::ostringstream report;
  print_fit_report(problem, curve_settings, result, facts, report);
  out << "\n" << report.str();
  const fs::path dir(opt.output_dir);
  std::ofstream(dir / "fit-report.txt") << report.str();
  write_fit_tables(opt.output_dir, problem, curve_settings, result);

  // The recipe with the fitted values, and the 21 values for the host.
  std::vector<std::pair<std::string, double>> fitted;
  for (std::size_t j = 0; j < problem.parameters.size(); ++j)
    fitted.emplace_back(problem.parameters[j].name, result.values[j]);
  std::ofstream(dir / "fitted.toml") << fitted_recipe_text(recipe.file, fitted, opt.output_dir);
  std::ofstream(dir / "host-parameters.txt") << host_values_text(
      model.catalogue(), model.props_of(fitted_parameters(recipe, result.values)));

  bool figures_failed = false;
  // The figures' runs are not to be skipped for an interrupted fit.
  simulation.skip_when(nullptr);
  if (opt.plots) {
    const auto header = table_header(model.catalogue(), recipe.stress_unit);
    for (std::size_t c = 0; c < curve_settings.size(); ++c) {
      // f holds pointers to before and after, so both must stay alive until the data and the
      // script have been made from it.
      const fit::SimulatedCurve before = simulation(result.start_values, c);
      const fit::SimulatedCurve after = simulation(result.values, c);
      FitFigure f;
      f.title = recipe.title + ": " + curve_settings[c].name + " (test " + curve_settings[c].test +
                "), start and fitted";
      f.x_label = header_of(header, curve_settings[c].x);
      f.y_label = header_of(header, curve_settings[c].y);
      f.measured = &problem.curves[c];
      f.before = &before;
      f.after = &after;
      const std::string base = (dir / curve_settings[c].name).string();
      f.data = base + ".dat";
      f.output = base;
      // The temporary streams close at the end of their statements, so data and script are
      // complete on disk before gnuplot reads them.
      std::ofstream(f.data) << fit_figure_data(f);
      std::ofstream(base + ".gp") << fit_figure_script(f);
      if (const std::string err = run_gnuplot(base + ".gp"); !err.empty()) {
        out << "figure of " << curve_settings[c].name << " not drawn: " << err << "\n";
        figures_failed = true;
      }
    }
  }

  bool failed = false;
  for (const auto& c : result.curves_after) failed = failed || !c.failure.empty();
  // The library's logs of the batch processes are kept only when a curve
  // failed, where the user log may hold the library's message.
  std::error_code ec;
  // With the error-code form, a folder that cannot be removed does not turn a finished fit into an
  // exception.
  if (!failed) fs::remove_all(work, ec);
  out << "\nresults in " << opt.output_dir
      << " (fit-report.txt, fitted.toml ready for run, host-parameters.txt"
      << (opt.plots ? ", one PNG/SVG figure per curve" : "") << ")\n";
  if (failed) out << "library logs of the failed runs in " << work << "\n";
  // The order decides which code wins: an interrupted fit gives 130 even when a curve failed, and
  // a failed curve gives 2 even when statistics or figures are lacking too.
  if (result.stop == fit::StopReason::Cancelled) return 130;
  if (failed) return 2;
  // A fit that cannot say how well the data determine its values (a curve
  // failed next to the best point) has a status of its own: its values are
  // not to be used as if they had intervals.
  if (!result.statistics_computed) return 4;
  if (figures_failed) return 3;
  return 0;
}

namespace {

class FitCommand : public Command {
 public:
  std::string_view name() const override { return "fit"; }
  std::string_view description() const override {
    return "fit the parameters of the recipe's [fit] table to its measured curves";
  }
  void add_options(CLI::App& app) override {
    add_recipe_argument(app, recipe_, "recipe file (TOML) with a [fit] table");
    app.add_option("-o,--output", output_, "output folder (default: out/<recipe name>/fit)");
    app.add_flag("--no-plots", no_plots_, "write the tables only");
    app.add_flag("--no-progress", no_progress_, "no progress line");
    threads_ =
        app.add_option("--threads", threads_value_, "threads instead of [fit.budget] threads")
            ->check(CLI::PositiveNumber);
  }
  int run(const GlobalOptions& global, std::ostream& out) override {
    const Recipe recipe = read_recipe_for(recipe_, {});
    const LibraryModel model(library_path(global.library, &recipe));
    FitOptions opt;
    opt.output_dir = output_folder(output_, recipe_, "fit");
    opt.plots = !no_plots_;
    opt.progress = progress_mode(no_progress_);
    // The option tests true only when it was given on the command line; otherwise the recipe's
    // thread count stands and the 0 in threads_value_ is not passed on. add_options must have run
    // before, since it sets the pointer.
    if (*threads_) opt.threads = threads_value_;
    return fit_recipe(model, recipe, opt, out);
  }

 private:
  std::string recipe_, output_;
  bool no_plots_ = false, no_progress_ = false;
  std::size_t threads_value_ = 0;
  CLI::Option* threads_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> make_fit_command() { return std::make_unique<FitCommand>(); }

}  // namespace tervalin::lab
