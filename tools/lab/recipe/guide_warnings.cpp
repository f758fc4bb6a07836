#include "lab/recipe/parameter_guide.h"
#include "lab/recipe/toml_reader.h"

namespace tervalin::lab::recipe_detail {

// The parameter guide's typical ranges, checked before any call: a value
// outside them is often a typo or a unit slip, but may be meant for an
// unusual soil, so the run warns and goes on.
void warn_outside_ranges(const Reader& rd, const toml::table& params, const ParameterSet& p,
                         std::string_view stress_unit, double kpa_per_unit) {
  for (const ParamRow& row : kParams) {
    const ParameterGuideRow* g = find_parameter_guide(row.key);
    // POP has its own sharper warning (what pm becomes), from
    // check_library_stops.
    if (g == nullptr || row.id == Param::POP) continue;
    // Stress parameters are held in kPa; the warning quotes the recipe's
    // own value and unit.
    const double v = g->is_stress ? p[row.id] / kpa_per_unit : p[row.id];
    const std::string w = range_warning(row.key, v, stress_unit);
    if (w.empty()) continue;
    const toml::node* n = params.get(row.key);
    rd.warn(n ? n : static_cast<const toml::node*>(&params), w);
  }
}

}  // namespace tervalin::lab::recipe_detail
