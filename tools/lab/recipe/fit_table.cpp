/*
 * Turns the [fit] table of a parsed recipe into FitSettings. parse_fit_table finds the table,
 * presets the thread count and hands the settings in turn to the readers of the parameters, the
 * curves and the budget, which fill them in place. The recipe's parameter set and tests must be
 * read before, since default starts and test names are looked up there. A refused value goes to
 * rd.fail, which must not return: the code after it uses the value as valid. Along the way the
 * source lines of the keys are stored under their dotted names.
 */
#include "lab/recipe/fit_table.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "lab/recipe/fit_reader.h"
#include "lab/recipe/keys.h"

namespace tervalin::lab {

namespace {

using namespace recipe_detail;

void note_line(FitSettings& s, const std::string& key, const toml::node* n) {
  if (n && n->source().begin.line > 0) s.lines[key] = static_cast<int>(n->source().begin.line);
}

// A whole number of at least 0 (the fit's checks say which must be at
// least 1, naming the key).
std::size_t whole(const Reader& rd, const toml::table& t, const std::string& where,
                  std::string_view key, std::size_t def) {
  const toml::node* n = t.get(key);
  if (!n) return def;
  const auto v = n->value<std::int64_t>();
  // value() also converts a float without a fraction, so is_integer is asked as well: 200 passes
  // and 200.0 does not. The sign is checked before the cast, which would turn -1 into a huge
  // std::size_t.
  if (!n->is_integer() || !v || *v < 0)
    rd.fail(n, "key '" + Reader::join(where, key) + "' must be a whole number of at least 0");
  return static_cast<std::size_t>(*v);
}

bool flag(const Reader& rd, const toml::table& t, const std::string& where, std::string_view key) {
  const toml::node* n = t.get(key);
  if (!n) return false;
  // Checking the type first refuses 1 or "true" and makes sure that value() below is not empty.
  if (!n->is_boolean()) rd.fail(n, "key '" + Reader::join(where, key) + "' must be true or false");
  return *n->value<bool>();
}

const toml::table& table_at(const Reader& rd, const toml::node& n, const std::string& key) {
  if (!n.is_table()) rd.fail(&n, "key '" + key + "' must be a table");
  return *n.as_table();
}

void read_parameters(const Reader& rd, const toml::table& fit, const Recipe& recipe,
                     FitSettings& s) {
  const toml::table* params = rd.opt_table(fit, "fit", "parameters");
  if (!params) return;  // the checks say that no parameter is free
  note_line(s, "fit.parameters", params);
  // A TOML table iterates in the order of its keys, so s.parameters is sorted by name and does not
  // follow the order of the text.
  for (auto&& [k, v] : *params) {
    const std::string name(k.str());
    const std::string where = "fit.parameters." + name;
    const toml::table& t = table_at(rd, v, where);
    rd.only_keys(t, where, recipe_keys("[fit.parameters.NAME]"));
    note_line(s, where, &v);
    fit::FreeParameter p;
    p.name = name;
    p.lower = rd.req_number(t, where, "lower");
    p.upper = rd.req_number(t, where, "upper");
    // Without a start the search starts from the recipe's value, so that a
    // recipe run by hand is where a calibration goes on from.
    const auto row = std::find_if(kParams.begin(), kParams.end(),
                                  [&](const ParamRow& r) { return r.key == name; });
    // A start given in the table wins over the recipe's value. With a stress unit of 1000 kPa, a
    // POP held as 50 starts at 0.05, on the same scale as lower and upper. A name with no row in
    // kParams leaves p.start as FreeParameter sets it.
    if (const auto start = rd.opt_number(t, where, "start"))
      p.start = *start;
    else if (row != kParams.end())
      // In the recipe's units, as the bounds are (the set holds POP in kPa).
      p.start = row->id == Param::POP ? recipe.params[row->id] / recipe.kpa_per_unit
                                      : recipe.params[row->id];
    p.log_scale = flag(rd, t, where, "log_scale");
    for (const std::string& field : recipe_keys("[fit.parameters.NAME]"))
      note_line(s, where + "." + field, t.get(field));
    s.parameters.push_back(p);
  }
}

void read_curves(const Reader& rd, const toml::table& fit, const Recipe& recipe, FitSettings& s) {
  const toml::table* curves = rd.opt_table(fit, "fit", "curves");
  if (!curves) return;
  note_line(s, "fit.curves", curves);
  for (auto&& [k, v] : *curves) {
    FitCurveSettings c;
    c.name = std::string(k.str());
    const std::string where = "fit.curves." + c.name;
    const toml::table& t = table_at(rd, v, where);
    rd.only_keys(t, where, recipe_keys("[fit.curves.NAME]"));
    note_line(s, where, &v);
    for (const std::string& field : recipe_keys("[fit.curves.NAME]"))
      note_line(s, where + "." + field, t.get(field));
    // Reads a required text: opt_string reports an absent key as empty, and the failure then
    // points at the curve's table, as there is no node of the key to point at.
    auto text = [&](std::string_view key) {
      auto value = rd.opt_string(t, where, key);
      if (!value) rd.fail(&t, "missing key '" + Reader::join(where, key) + "'");
      return *value;
    };
    c.test = text("test");
    // A curve is tied to its test by name, so a misspelt name is refused here, with the known
    // names listed in the message.
    if (std::none_of(recipe.tests.begin(), recipe.tests.end(),
                     [&](const TestPlan& p) { return p.name == c.test; })) {
      std::string names;
      for (const TestPlan& p : recipe.tests) names += (names.empty() ? "" : ", ") + p.name;
      rd.fail(t.get("test"), "key '" + where + ".test': the recipe has no test named '" + c.test +
                                 "' (its tests: " + names + ")");
    }
    // path_of comes first, so that the existence check and the later reading use the same path.
    c.file = rd.path_of(text("file"));
    if (!std::filesystem::exists(c.file))
      rd.fail(t.get("file"), "key '" + where + ".file': no file " + c.file);
    c.x = text("x");
    c.y = text("y");
    // The column names fall back on x and y, which must be read before them.
    c.x_column = rd.opt_string(t, where, "x_column").value_or(c.x);
    c.y_column = rd.opt_string(t, where, "y_column").value_or(c.y);
    c.x_scale = rd.opt_number(t, where, "x_scale").value_or(1.0);
    c.y_scale = rd.opt_number(t, where, "y_scale").value_or(1.0);
    // Only a scale that is written needs the check, as the default is 1. The node is fetched again
    // so that the message can point at the key; a negative scale is accepted.
    for (const char* key : {"x_scale", "y_scale"})
      if (const toml::node* n = t.get(key); n && !(rd.number(*n, where + "." + key) != 0.0))
        rd.fail(n, "key '" + where + "." + key + "' must not be 0");
    // The weight's check (positive) is the fit's, which names this key.
    c.weight = rd.opt_number(t, where, "weight").value_or(1.0);
    if (const toml::node* n = t.get("x_range")) {
      const toml::array* a = n->as_array();
      if (!a || a->size() != 2)
        rd.fail(n, "key '" + where + ".x_range' must be an array of two numbers [min, max]");
      c.x_min = rd.number(*a->get(0), where + ".x_range[0]");
      c.x_max = rd.number(*a->get(1), where + ".x_range[1]");
    }
    // count is given no default here, so it is called only when the key is present; otherwise
    // c.stage keeps its initial value.
    if (t.get("stage")) c.stage = rd.count(t, where, "stage", std::nullopt);
    if (const auto noise = rd.opt_number(t, where, "noise")) {
      // Written as a negated comparison so that nan, which TOML allows as a number, is refused
      // along with 0 and negative values.
      if (!(*noise > 0))
        rd.fail(t.get("noise"), "key '" + where + ".noise' must be a positive number");
      c.noise = *noise;
    }
    s.curves.push_back(c);
  }
}

void read_budget(const Reader& rd, const toml::table& fit, FitSettings& s) {
  const toml::table* b = rd.opt_table(fit, "fit", "budget");
  if (!b) return;
  const std::string where = "fit.budget";
  rd.only_keys(*b, where, recipe_keys("[fit.budget]"));
  note_line(s, where, b);
  for (const std::string& field : recipe_keys("[fit.budget]"))
    note_line(s, where + "." + field, b->get(field));
  fit::Budget& budget = s.budget;
  // Each default is what the budget already holds, so a key left out changes nothing.
  budget.max_evaluations = whole(rd, *b, where, "max_evaluations", budget.max_evaluations);
  budget.starts = whole(rd, *b, where, "starts", budget.starts);
  budget.threads = whole(rd, *b, where, "threads", budget.threads);
  budget.seed = whole(rd, *b, where, "seed", budget.seed);
  budget.misfit_tolerance =
      rd.opt_number(*b, where, "misfit_tolerance").value_or(budget.misfit_tolerance);
  budget.parameter_tolerance =
      rd.opt_number(*b, where, "parameter_tolerance").value_or(budget.parameter_tolerance);
}

}  // namespace

// The section name selects the list: "[fit.parameters]" gives the names of parameters,
// "[fit.parameters.NAME]" the fields allowed under one of them.
std::vector<std::string> fittable_parameter_keys() { return recipe_keys("[fit.parameters]"); }

std::vector<std::string> parameter_keys() { return recipe_keys("[parameters]"); }

namespace recipe_detail {

std::optional<FitSettings> parse_fit_table(const Reader& rd, const toml::table& root,
                                           const Recipe& recipe) {
  const toml::table* fit = rd.opt_table(root, "", "fit");
  // No [fit] gives nullopt, whereas an empty [fit] gives settings with no parameters and no
  // curves, left to the later checks.
  if (!fit) return std::nullopt;
  rd.only_keys(*fit, "fit", recipe_keys("[fit]"));
  FitSettings s;
  note_line(s, "fit", fit);
  // Left out, the threads are the machine's, at most 8: the result is the
  // same on any number, and a fit's tests are seldom more than 8 curves.
  s.budget.threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  read_parameters(rd, *fit, recipe, s);
  read_curves(rd, *fit, recipe, s);
  // Must follow the thread preset above, which it takes as the default. hardware_concurrency may
  // return 0 when the number is unknown, which the clamp raises to 1; 16 becomes 8. A threads key
  // in the recipe replaces the preset and is not clamped.
  read_budget(rd, *fit, s);
  s.confidence = rd.opt_number(*fit, "fit", "confidence").value_or(s.confidence);
  note_line(s, "fit.confidence", fit->get("confidence"));
  return s;
}

}  // namespace recipe_detail

}  // namespace tervalin::lab
