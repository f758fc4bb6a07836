#pragma once
// The recipe of a laboratory run: a parameter set, an initial state, the
// solver settings and a list of tests, read from a TOML file (the schema is
// in docs/lab.md). Every error names the file, the line and the key.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lab/foundation/parameters.h"
#include "lab/foundation/programme.h"
#include "lab/recipe/fit_table.h"

namespace tervalin::lab {

class RecipeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Recipe {
  std::string file;  // absolute path
  std::string title;
  std::optional<std::string> library;  // absolute path, when the recipe names one
  // The unit the recipe gives stresses in, and kPa per that unit. Every
  // stress of the programme is held in kPa, the library's unit; tables and
  // figures show the recipe's unit again.
  std::string stress_unit = "kPa";
  double kpa_per_unit = 1.0;
  ParameterSet params;
  Vec6 initial_sig{};
  double initial_u = 0;
  SolverSettings solver;
  std::vector<double> step_sizes{1, 4, 16, 64, -1};  // of the convergence report
  // [accuracy] tolerance: the discretisation error a run's accuracy check
  // accepts, relative to a test's stress scale.
  double accuracy_tolerance = kDefaultAccuracyTolerance;
  std::vector<TestPlan> tests;  // "both" undrained routes already split in two
  // Named parameter sets ([sets.NAME]) that `compare` runs beside `params`.
  std::vector<std::pair<std::string, ParameterSet>> parameter_sets;
  std::optional<FitSettings> fit;  // the [fit] table, when there is one
  // What looks wrong but may be meant ("file:line: warning: ..."); the run
  // goes on.
  std::vector<std::string> warnings;
};

// Reads and checks a recipe file. Throws RecipeError.
Recipe read_recipe(const std::string& path);
// The same from text; `file` names it in errors and anchors relative paths.
Recipe parse_recipe(std::string_view text, const std::string& file);

}  // namespace tervalin::lab
