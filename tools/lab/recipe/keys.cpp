/*
 * Holds the keys each recipe table accepts as a single list of table names and key lists, built on
 * first use and shared from then on. recipe_keys() finds a table by its exact name, so the string
 * a reader passes must match an entry letter for letter, brackets included. The parameter and stop
 * lists are derived from kParams and kComponentNames, so a row added there is accepted in recipes
 * without an edit here.
 */
#include "lab/recipe/keys.h"

#include <algorithm>
#include <stdexcept>

#include "lab/foundation/parameters.h"
#include "lab/foundation/programme.h"

namespace tervalin::lab {

namespace {

// Names come in the order of kParams. Passing false leaves out StepSize, which keeps it off the
// [fit.parameters] list while [parameters] and [sets.NAME] still have it.
std::vector<std::string> parameter_names(bool with_step_size) {
  std::vector<std::string> keys;
  for (const ParamRow& row : kParams)
    if (with_step_size || row.id != Param::StepSize) keys.emplace_back(row.key);
  return keys;
}

// What a stop may name: the measures of measure_of().
std::vector<std::string> stop_measures() {
  // After the four fixed measures come all strains, then all stresses: a component called yy adds
  // eps_yy to the first group and sigma_yy to the second.
  std::vector<std::string> keys{"q", "p", "du", "ru"};
  for (std::string_view c : kComponentNames) keys.push_back("eps_" + std::string(c));
  for (std::string_view c : kComponentNames) keys.push_back("sigma_" + std::string(c));
  return keys;
}

// A kind's full set of keys is its own list plus the "every kind" one, since read_test() takes
// initial and history for each kind. In the same way da_strain is kept apart from the general stop
// measures, as it belongs to the cyclic kinds.
std::vector<KeyTable> all_tables() {
  return {
      {"(top level)",
       {"title", "library", "units", "parameters", "initial", "solver", "convergence", "accuracy",
        "histories", "test", "sets", "fit"}},
      {"[units]", {"stress"}},
      {"[parameters]", parameter_names(true)},
      {"[initial]", {"sigma_v", "K0", "stress", "pore_pressure"}},
      {"[solver]",
       {"method", "tolerance", "max_iterations", "max_cuts", "fd_step", "slow_ratio",
        "max_evaluations", "max_seconds"}},
      {"[convergence]", {"step_sizes"}},
      {"[accuracy]", {"tolerance"}},
      {"[sets.NAME]", parameter_names(true)},
      {"[[test]] every kind", {"initial", "history"}},
      {"[[test]] isotropic", {"name", "kind", "steps", "p", "measured", "stop"}},
      {"[[test]] oedometer", {"name", "kind", "steps", "sigma_v", "measured", "stop"}},
      {"[[test]] triaxial",
       {"name", "kind", "steps", "direction", "drainage", "undrained", "axial_strain",
        "consolidation", "stop", "measured"}},
      {"[[test]] simple_shear",
       {"name", "kind", "steps", "drainage", "undrained", "shear_strain", "consolidation", "stop",
        "measured"}},
      {"[[test]] cyclic_triaxial",
       {"name", "kind", "drainage", "undrained", "amplitude_q", "amplitude_strain", "cycles",
        "strain_step", "max_strain", "consolidation", "stop", "measured"}},
      {"[[test]] cyclic_simple_shear",
       {"name", "kind", "drainage", "undrained", "amplitude_tau", "amplitude_strain", "cycles",
        "strain_step", "max_strain", "consolidation", "stop", "measured"}},
      {"[[test]] path",
       {"name", "kind", "drainage", "undrained", "control", "steps", "point", "file", "stop",
        "measured"}},
      {"[[test]] initial", {"sigma_v", "K0", "stress", "pore_pressure", "OCR", "POP"}},
      {"[[test]] consolidation", {"p", "sigma_v", "K0", "steps"}},
      {"[[test]] stop", stop_measures()},
      {"[[test]] stop, cyclic kinds", {"da_strain"}},
      {"[[test]] measured", {"file", "x", "y", "label", "x_scale", "y_scale"}},
      {"[[test.point]]", {"values", "steps", "control"}},
      {"[[test.point]] constant_p", {"control", "steps", "eps_yy", "p"}},
      {"[[test.point]] constant_eta", {"control", "steps", "eps_yy", "p", "eta"}},
      {"[histories.NAME]", {"stages"}},
      {"history stage isotropic", {"type", "p", "steps"}},
      {"history stage anisotropic", {"type", "sigma_v", "K0", "p", "eta", "steps"}},
      {"history stage k0", {"type", "sigma_v", "steps"}},
      {"[fit]", {"parameters", "curves", "budget", "confidence"}},
      {"[fit.parameters]", parameter_names(false)},
      {"[fit.parameters.NAME]", {"lower", "upper", "start", "log_scale"}},
      {"[fit.curves.NAME]",
       {"test", "file", "x", "y", "x_column", "y_column", "x_scale", "y_scale", "weight", "x_range",
        "stage", "noise"}},
      {"[fit.budget]",
       {"max_evaluations", "starts", "threads", "seed", "misfit_tolerance", "parameter_tolerance"}},
  };
}

}  // namespace

const std::vector<KeyTable>& recipe_key_tables() {
  // A function-local static is built once, even with several threads calling, and is not changed
  // afterwards. References into it therefore stay valid until the program exits.
  static const std::vector<KeyTable> tables = all_tables();
  return tables;
}

const std::vector<std::string>& recipe_keys(std::string_view table) {
  const auto& tables = recipe_key_tables();
  const auto it = std::find_if(tables.begin(), tables.end(),
                               [&](const KeyTable& t) { return t.name == table; });
  // A near miss such as "solver" without its brackets ends here instead of giving an empty list.
  if (it == tables.end())
    throw std::out_of_range("no recipe table '" + std::string(table) + "' in the key list");
  return it->keys;
}

}  // namespace tervalin::lab
