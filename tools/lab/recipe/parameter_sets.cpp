// Named parameter sets of a recipe, for `tervalin-lab compare`:
//   [sets.stiff]
//   kappa = 0.01
// Sets come in the order of their names (a TOML table keeps no order).
// Each set is the recipe's [parameters] with the keys it names changed;
// it goes through the same checks of the values the library stops on.
#include "lab/recipe/keys.h"
#include "lab/recipe/toml_reader.h"

namespace tervalin::lab {

using namespace recipe_detail;

void read_parameter_sets(const Reader& rd, const toml::table& root, Recipe& r) {
  const toml::table* sets = rd.opt_table(root, "", "sets");
  if (!sets) return;

  for (const auto& [name, node] : *sets) {
    const std::string where = "sets." + std::string(name.str());
    const toml::table* t = node.as_table();
    if (!t) rd.fail(&node, "key '" + where + "' must be a table of parameters");
    rd.only_keys(*t, where, recipe_keys("[sets.NAME]"));
    ParameterSet p = r.params;
    for (const ParamRow& row : kParams)
      if (auto v = rd.opt_number(*t, where, row.key))
        p[row.id] = row.id == Param::POP ? rd.kpa(*v) : *v;  // POP is a stress
    try {
      check_parameters(rd, *t, p);
      check_library_stops(rd, *t, p, r.initial_sig);
    } catch (const RecipeError& e) {
      // The check names the keys as [parameters] does; say which set.
      throw RecipeError(std::string(e.what()) + " (with the parameter set [" + where + "])");
    }
    r.parameter_sets.push_back({std::string(name.str()), p});
  }
}

}  // namespace tervalin::lab
