/*
 * Describes each column of the step table by one rule: a name, whether it holds a stress, and a
 * function that reads its value from a row. step_table applies the rules to a test's rows, while
 * table_header needs only their names and units. Both walk the same rule list, so header and table
 * agree in order and units when given the same catalogue and unit name.
 */
#include "lab/results/columns.h"

#include <cmath>
#include <functional>

#include "lab/drive/measures.h"
#include "lab/foundation/markup.h"

namespace tervalin::lab {

namespace {

// State variables that hold stresses, told by their names: the yield-surface
// size "pm" and the projection centre "sig_x" ... "sig_zx".
bool is_stress_state(const std::string& ascii_name) {
  // The search is pinned to position 0, so it tests for a prefix: "sig_x" matches, a name with
  // "sig_" further in does not.
  return ascii_name == "pm" || ascii_name.rfind("sig_", 0) == 0;
}

// A stress rule's function returns kPa; the flag tells step_table to convert the value to the
// output unit.
struct ColumnRule {
  std::string name;
  bool stress;  // in the stress unit, else dimensionless
  std::function<double(const Row&)> value;
};

std::vector<ColumnRule> rules(const Catalogue& cat) {
  int e_index = -1;
  std::vector<std::string> state;
  for (std::size_t i = 0; i < cat.state_names.size(); ++i) {
    state.push_back(ascii_markup(cat.state_names[i]));
    // Without such a state variable the index stays -1 and the "e" column holds NaN in each row.
    if (state.back() == "e_current") e_index = static_cast<int>(i);
  }
  // An index of -1, or one past the end of this row's state variables, gives NaN instead of a read
  // out of bounds.
  auto statev = [](const Row& r, int i) {
    return i >= 0 && static_cast<std::size_t>(i) < r.state.statev.size()
               ? r.state.statev[static_cast<std::size_t>(i)]
               : NAN;
  };
  std::vector<ColumnRule> c;
  c.push_back({"step", false, [](const Row& r) { return static_cast<double>(r.step); }});
  c.push_back({"stage", false, [](const Row& r) { return static_cast<double>(r.stage); }});
  c.push_back({"cycle", false, [](const Row& r) { return static_cast<double>(r.cycle); }});
  for (std::size_t i = 0; i < 6; ++i)
    c.push_back({"eps_" + std::string(kComponentNames[i]), false,
                 [i](const Row& r) { return r.state.eps[i]; }});
  for (std::size_t i = 0; i < 6; ++i)
    c.push_back({"sigma_" + std::string(kComponentNames[i]), true,
                 [i](const Row& r) { return r.state.sig[i]; }});
  c.push_back({"p", true, [](const Row& r) { return mean_stress(r.state.sig); }});
  c.push_back({"q", true, [](const Row& r) { return deviatoric_stress(r.state.sig); }});
  c.push_back(
      {"q_signed", true, [](const Row& r) { return signed_deviatoric_stress(r.state.sig); }});
  c.push_back({"eps_v", false, [](const Row& r) { return volumetric_strain(r.state.eps); }});
  c.push_back({"eps_q", false, [](const Row& r) { return deviatoric_strain(r.state.eps); }});
  c.push_back({"e", false, [statev, e_index](const Row& r) { return statev(r, e_index); }});
  c.push_back({"du", true, [](const Row& r) { return r.du; }});
  c.push_back({"ru", false, [](const Row& r) { return r.ru; }});
  c.push_back({"u", true, [](const Row& r) { return r.state.u; }});
  // The rules outlive this function, so the lambdas hold copies of statev and i, not references.
  // The void ratio's variable appears here again under its own name, besides "e".
  for (std::size_t i = 0; i < state.size(); ++i)
    c.push_back({state[i], is_stress_state(state[i]),
                 [statev, i](const Row& r) { return statev(r, static_cast<int>(i)); }});
  c.push_back(
      {"iterations", false, [](const Row& r) { return static_cast<double>(r.iterations); }});
  c.push_back(
      {"fd_tangents", false, [](const Row& r) { return static_cast<double>(r.fd_tangents); }});
  c.push_back({"broyden_updates", false,
               [](const Row& r) { return static_cast<double>(r.broyden_updates); }});
  c.push_back(
      {"damped_steps", false, [](const Row& r) { return static_cast<double>(r.damped_steps); }});
  c.push_back({"residual", true, [](const Row& r) { return r.residual; }});
  c.push_back({"cuts", false, [](const Row& r) { return static_cast<double>(r.cut_level); }});
  // A negative count becomes NaN, while a count of 0 stays 0.
  c.push_back({"substeps", false, [](const Row& r) {
                 return r.substeps < 0 ? NAN : static_cast<double>(r.substeps);
               }});
  return c;
}

}  // namespace

Table step_table(const TestResult& res, const Catalogue& cat, const StressUnit& unit) {
  Table t;
  for (const ColumnRule& rule : rules(cat)) {
    Column col{rule.name, rule.stress ? unit.name : "-", {}};
    col.values.reserve(res.rows.size());
    for (const Row& r : res.rows)
      col.values.push_back(rule.stress ? unit.from_kpa(rule.value(r)) : rule.value(r));
    t.columns.push_back(std::move(col));
  }
  return t;
}

std::vector<std::string> table_header(const Catalogue& cat, const std::string& su) {
  std::vector<std::string> h;
  for (const ColumnRule& rule : rules(cat))
    h.push_back(header_cell(Column{rule.name, rule.stress ? su : "-", {}}));
  return h;
}

}  // namespace tervalin::lab
