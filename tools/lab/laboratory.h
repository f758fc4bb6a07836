#pragma once
// The laboratory's commands: list what a library offers, run a recipe,
// rerun it over several StepSize values, draw the figures of a table.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lab/library_model.h"
#include "lab/recipe.h"

namespace tervalin::lab {

struct RunOptions {
  std::string output_dir;  // absolute; created when missing
  bool plots = true;
  bool progress = false;   // a progress bar on the terminal
  std::optional<double> step_size;  // overrides the recipe's StepSize
  std::vector<std::string> only;    // run only these tests (all when empty)
};

// Prints the model name, the parameter names with units and the state
// variables, rendered from the host's markup.
void list_library(const LibraryModel& model, std::ostream& out);

// Runs every test of the recipe; writes per test <name>.csv, for cyclic
// tests <name>-cycles.csv, the figure <name>.png and <name>.svg with its
// script <name>.gp, and summary.txt; prints the summary. The library's logs
// go to <output_dir>/PlaxisUdsmOutput. Returns the exit code: 0 when every
// test completed and every figure was drawn.
int run_recipe(const LibraryModel& model, const Recipe& recipe, const RunOptions& opt,
               std::ostream& out);

// Reruns the recipe with each StepSize and reports the end-of-test
// differences against the run with the most sub-steps; writes
// convergence.csv.
int convergence_report(const LibraryModel& model, const Recipe& recipe,
                       const std::vector<double>& step_sizes, const RunOptions& opt,
                       std::ostream& out);

// Draws the figure of a table written by run_recipe again; a shear_stage
// other than 0 limits the stress-strain panels to that stage.
int plot_table(const std::string& csv, const std::string& output, const std::string& kind,
               bool undrained, double M_c, double M_e, const std::string& stress_unit,
               int shear_stage, std::ostream& out);

}  // namespace tervalin::lab
