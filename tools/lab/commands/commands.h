#pragma once
// What the laboratory's commands do, as functions of their options (the
// command-line side of each is in its own file, see command.h): list what
// a library offers, run a recipe, rerun it over several StepSize values,
// draw the figure of a table, compare parameter sets, write the report
// page, fit. Each is thin orchestration: a recipe read by recipe/, run by
// drive/, tabled by results/, written by present/.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lab/drive/library_model.h"
#include "lab/recipe/recipe.h"

namespace tervalin::lab {

struct RunOptions {
  std::string output_dir;  // absolute; created when missing
  bool plots = true;
  // A progress bar (on a terminal), a line per stage with the elapsed time
  // (without one), or nothing.
  enum class Progress { Off, Bar, Lines } progress = Progress::Off;
  bool keep_trace = false;          // keep the library's error log
  std::optional<double> step_size;  // overrides the recipe's StepSize
  std::vector<std::string> only;    // run only these tests (all when empty)
  bool strain_percent = true;       // strains in % on the figures (tables keep fractions)
  bool q_from_zero = true;          // q and τ axes of the figures include 0
  bool report = false;              // write report.html at the end
  // Rerun every completed test with 4 times the sub-steps and estimate its
  // discretisation error (run's default; sweep and compare leave it off).
  bool accuracy_check = false;
};

// Prints the model name, the parameter names with units and the state
// variables, rendered from the host's markup.
void list_library(const LibraryModel& model, std::ostream& out);

// Runs every test of the recipe in a process of its own; writes per test
// <name>.csv, for cyclic tests <name>-cycles.csv, the figure <name>.png and
// <name>.svg with its script <name>.gp, summary.txt and manifest.toml;
// prints the summary. The library's logs go to
// <output_dir>/PlaxisUdsmOutput. Returns the exit code: 0 when every test
// completed and every figure was drawn, 2 when a test did not complete, 3
// when a figure or a measured file could not be used.
int run_recipe(const LibraryModel& model, const Recipe& recipe, const RunOptions& opt,
               std::ostream& out);

// Reruns the recipe with each StepSize and reports the end-of-test
// differences against the run with the most sub-steps; writes
// convergence.csv.
int convergence_report(const LibraryModel& model, const Recipe& recipe,
                       const std::vector<double>& step_sizes, const RunOptions& opt,
                       std::ostream& out);

struct PlotOptions {
  std::string table;   // absolute path of a CSV written by run
  std::string output;  // absolute path without extension
  // Unset values come from the run's manifest beside the table, when there
  // is one.
  std::optional<std::string> kind;
  std::optional<bool> undrained;
  std::optional<double> M_c, M_e;
  std::optional<std::string> stress_unit;
  std::optional<int> stage;
  std::vector<std::pair<std::string, std::string>> columns;  // chosen panels (x, y)
  bool strain_percent = true;
  bool q_from_zero = true;
};

// Draws the figure of a table written by run_recipe again.
int plot_table(const PlotOptions& opt, std::ostream& out);

// A parameter set of a comparison: a label and the parameters.
struct Variant {
  std::string label;
  std::string folder;  // name of its output folder below the comparison's
  Recipe recipe;       // the recipe with the variant's parameters
};

// Runs the recipe of each variant into a folder of its own below
// opt.output_dir (tables only) and draws, per test that every variant ran,
// one figure overlaying the variants with a legend (<test>.png and .svg in
// opt.output_dir). Returns the exit code as run_recipe does.
int compare_variants(const LibraryModel& model, const std::vector<Variant>& variants,
                     const RunOptions& opt, std::ostream& out);

// The variants of a sweep: the recipe with `param` set to each value.
// Throws RecipeError for a name that is not a parameter.
std::vector<Variant> sweep_variants(const Recipe& recipe, const std::string& param,
                                    const std::vector<double>& values);

// The variants of one recipe's named parameter sets: the recipe's own set
// first (labelled by the recipe's title), then each set of `names` (all of
// them when empty). Throws RecipeError for a name the recipe does not have.
std::vector<Variant> set_variants(const Recipe& recipe, const std::vector<std::string>& names);

// Writes <dir>/report.html from the run's manifest and tables (never calls
// the library); returns 0, or 1 with the reason printed.
int write_report_page(const std::string& dir, std::ostream& out);

struct FitOptions {
  std::string output_dir;  // absolute; created when missing
  bool plots = true;
  // The best misfit so far: on a line redrawn on the terminal (Bar), or
  // without one a line every 20 evaluations and at each new start (Lines).
  RunOptions::Progress progress = RunOptions::Progress::Off;
  std::optional<std::size_t> threads;  // overrides [fit.budget] threads
  // Installs a SIGINT handler for the fit that sets the cancel flag: Ctrl-C
  // stops it with the best point so far, which is written as for a fit
  // that ended by itself.
  bool interruptible = true;
};

// Fits the free parameters of the recipe's [fit] table to its measured
// curves; writes fit-report.txt (printed too), parameters.csv, curves.csv,
// sensitivity.csv, correlation.csv, per curve a figure <curve>.png and
// .svg (with its data <curve>.dat and script <curve>.gp), fitted.toml (the
// recipe with the fitted values, ready for run) and host-parameters.txt
// (the 21 values in the host's order). Throws RecipeError, before any
// run, for settings that fail their checks. Returns the exit code: 0 for
// a fit that ended by itself with every curve simulated, 2 when a curve
// failed at the fitted point, 3 when a figure could not be drawn, 130
// when it was interrupted (its best point written all the same).
int fit_recipe(const LibraryModel& model, const Recipe& recipe, const FitOptions& opt,
               std::ostream& out);

}  // namespace tervalin::lab
