/*
 * Turns recipe text into a checked Recipe with its test plans. read_recipe() loads the file and
 * parse_recipe() reads the tables in a fixed order, because later ones build on earlier ones: the
 * stress unit, then parameters and initial state, then settings, tests and the fit. Each [[test]]
 * table passes through read_test(), which adds one plan per undrained route. Code after a
 * Reader::fail() call uses the value just found missing or wrong, so it relies on fail() not
 * returning.
 */
#include "lab/recipe/recipe.h"

#include <fstream>
#include <sstream>

#include "lab/foundation/number_text.h"
#include "lab/foundation/strength.h"
#include "lab/recipe/fit_reader.h"
#include "lab/recipe/keys.h"
#include "lab/recipe/magnitudes.h"
#include "lab/recipe/toml_reader.h"

namespace tervalin::lab {

namespace {

using namespace recipe_detail;

// "CU 1/a" becomes "CU_1_a". The cast is needed because std::isalnum is undefined for negative
// char values, which bytes outside ASCII can have. Two different names can become the same one
// here; read_test() compares names after this step.
std::string safe_name(std::string s) {
  for (char& c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) c = '_';
  return s;
}

}  // namespace

// In parameter_sets.cpp.
void read_parameter_sets(const recipe_detail::Reader& rd, const toml::table& root, Recipe& r);

namespace {

using namespace recipe_detail;

// [parameters]: every key a parameter, the required ones given, POP a
// stress. Returns the table.
const toml::table& read_parameters(const Reader& rd, const toml::table& root, Recipe& r) {
  const toml::table* params = rd.opt_table(root, "", "parameters");
  if (!params) rd.fail(&root, "missing table [parameters]");
  rd.only_keys(*params, "parameters", recipe_keys("[parameters]"));
  for (const ParamRow& row : kParams) {
    double& v = r.params[row.id];
    // A missing optional parameter becomes 0, while a missing required one is an error.
    if (row.optional)
      v = rd.opt_number(*params, "parameters", row.key).value_or(0.0);
    else
      v = rd.req_number(*params, "parameters", row.key);
  }
  // POP is a stress (F/L²).
  r.params[Param::POP] = rd.kpa(r.params[Param::POP]);
  // Runs after the conversion above, so the checks see POP in kPa.
  check_parameters(rd, *params, r.params);
  warn_outside_ranges(rd, *params, r.params, r.stress_unit, r.kpa_per_unit);
  return *params;
}

// [solver]: the step solver's method, tolerances and budgets.
SolverSettings read_solver(const Reader& rd, const toml::table* s) {
  // The default-constructed settings supply the fallback for each key, so a recipe changes only
  // what it names. The caller passes a table that is not null.
  SolverSettings solver;
  rd.only_keys(*s, "solver", recipe_keys("[solver]"));
  const std::string method = rd.choice(*s, "solver", "method", {"robust", "chord"}, "robust");
  solver.method =
      method == "chord" ? SolverSettings::Method::Chord : SolverSettings::Method::Robust;
  solver.tolerance = rd.positive(*s, "solver", "tolerance", solver.tolerance);
  solver.max_iterations = rd.count(*s, "solver", "max_iterations", solver.max_iterations);
  if (s->get("max_cuts")) {
    const auto v = s->get("max_cuts")->value<std::int64_t>();
    // The type is tested first, so *v is not read when the key holds a string and v is empty. It
    // also refuses a float such as 2.0, which could otherwise convert.
    if (!s->get("max_cuts")->is_integer() || *v < 0 || *v > 30)
      rd.fail(s->get("max_cuts"), "key 'solver.max_cuts' must be a whole number from 0 to 30");
    solver.max_cuts = static_cast<int>(*v);
  }
  solver.fd_step = rd.positive(*s, "solver", "fd_step", solver.fd_step);
  solver.slow_ratio = rd.positive(*s, "solver", "slow_ratio", solver.slow_ratio);
  solver.max_evaluations = rd.count(*s, "solver", "max_evaluations", solver.max_evaluations);
  solver.max_seconds = rd.positive(*s, "solver", "max_seconds", solver.max_seconds);
  return solver;
}

// A drained stress-controlled stage whose target lies beyond the model's
// strength (a stress ratio above M_c or M_e, a K0 below what M_c allows)
// runs until its step budget is spent, wherever it is: refused before
// anything runs, with the reason.
void refuse_beyond_strength(const Reader& rd, const toml::table& t, const std::string& where,
                            const TestPlan& plan, const ParameterSet& p) {
  const double M_c = p[Param::M_c], M_e = p[Param::M_e];
  // An empty result means that each stage can be reached. The plan must already hold its history
  // stages, or those would go unchecked.
  const auto b = first_stage_beyond_strength(plan, M_c, M_e);
  if (!b) return;
  std::ostringstream o;
  o << "key '" << where << "': stage '" << plan.stages[b->stage].name << "' asks for "
    << strength_text(b->excess)
    << ", beyond the model's strength: no strain increment reaches it (the stage would run until "
       "its step budget is spent)";
  // The advice depends on the stage: with M_c = 1.2 and M_e = 0.9 a constant-ratio stage is told
  // to keep eta from -0.9 to 1.2. A stage that fits neither case gets the reason alone.
  if (!plan.stages[b->stage].combinations.empty())
    o << "; a constant-ratio stage needs eta from " << significant(-M_e, 3) << " to "
      << significant(M_c, 3);
  else if (b->excess.triaxial)
    o << "; a K0 state needs K0 from " << significant(lowest_k0(M_c), 3) << " (q/p′ = M_c) to "
      << significant(highest_k0(M_e), 3) << " (q/p′ = −M_e)";
  rd.fail(&t, o.str());
}

// One [[test]] table, the k-th (0-based): its kind, drainage routes,
// initial state and history; a test run by both undrained routes gives two
// plans. Test names must differ across the recipe (`names` so far).
void read_test(const Reader& rd, const toml::table* t, std::size_t k, const toml::table* histories,
               Recipe& r, std::vector<std::string>& names) {
  // Names the table by position until its own name is known; the second table is "test[2]", and
  // later messages add the name.
  const std::string where0 = "test[" + std::to_string(k + 1) + "]";
  std::vector<std::string_view> kind_names;
  for (const TestKind& tk : test_kinds()) kind_names.push_back(tk.name);
  const std::string kind_name = rd.choice(*t, where0, "kind", kind_names, std::nullopt);
  // The result is dereferenced without a test for end(), which holds because choice() was given
  // the names of this same list.
  const TestKind& kind = *std::find_if(test_kinds().begin(), test_kinds().end(),
                                       [&](const TestKind& tk) { return tk.name == kind_name; });
  // Without a name, a triaxial test in the third table becomes "triaxial-3".
  const std::string name = safe_name(
      rd.opt_string(*t, where0, "name").value_or(kind_name + "-" + std::to_string(k + 1)));
  const std::string where = where0 + " (" + name + ")";
  // Drainage and, for undrained tests, the route: "both" runs the test
  // twice, once at constant volume and once by the host's route.
  std::vector<std::string> routes{"drained"};
  // Kinds without shear keep the single drained route, and their drainage keys are not read here.
  if (kind.shear) {
    const bool cyclic = kind.cyclic;
    const std::string d = rd.choice(*t, where, "drainage", {"drained", "undrained"},
                                    cyclic ? "undrained" : "drained");
    if (d == "undrained") {
      const std::string u =
          rd.choice(*t, where, "undrained", {"isochoric", "host", "both"}, "host");
      routes =
          u == "both" ? std::vector<std::string>{"isochoric", "host"} : std::vector<std::string>{u};
    } else if (t->get("undrained")) {
      // The key would have no effect on a drained test, so it is refused rather than ignored. A
      // cyclic test may give it alone, since its drainage defaults to undrained; a monotonic one
      // must also set drainage.
      rd.fail(t->get("undrained"), "key '" + where + ".undrained' needs drainage = \"undrained\"");
    }
  }
  // The test programme's keys of every kind: its own initial state and
  // its consolidation history; the kind's builder reads the rest.
  InitialState initial{r.initial_sig, r.initial_u, std::nullopt, std::nullopt};
  // Starts from the recipe's initial state. The stops are checked again because they depend on the
  // stresses and on OCR and POP, which this table may change. That is done on a copy: r.params
  // stays as it is for the other tests, and the plan carries the test's own OCR and POP.
  if (const toml::table* it = rd.opt_table(*t, where, "initial")) {
    initial = parse_initial(rd, *it, where + ".initial", initial, true);
    ParameterSet p = r.params;
    if (initial.OCR) p[Param::OCR] = *initial.OCR;
    if (initial.POP) p[Param::POP] = *initial.POP;
    check_library_stops(rd, *it, p, initial.sig);
  }
  std::vector<Stage> history;
  // Built once from the test's own initial stresses and shared by both routes.
  if (const toml::node* h = t->get("history"))
    history = history_stages(rd, *h, where, histories, initial.sig);
  for (const auto& route : routes) {
    TestBuild b{rd, *t, where, {}};
    b.plan.kind = kind_name;
    // The route is added only when there are two: "cu" run by both gives "cu-isochoric" and
    // "cu-host".
    b.plan.name = routes.size() > 1 ? name + "-" + route : name;
    b.plan.undrained = route != "drained";
    b.plan.initial_sig = initial.sig;
    b.plan.initial_u = initial.u;
    b.plan.OCR = initial.OCR;
    b.plan.POP = initial.POP;
    // The order matters: the builder makes the test's own stages, the history goes in front of
    // them, and only then does the strength check cover the whole plan.
    kind.build(b, route);
    prepend_history(b.plan, history);
    refuse_beyond_strength(rd, *t, where, b.plan, r.params);
    b.plan.overlays = parse_measured(rd, *t, where);
    // Compares final names, route included, so a test named "cu-host" clashes with the host run of
    // "cu".
    if (std::find(names.begin(), names.end(), b.plan.name) != names.end())
      rd.fail(t, "two tests are named '" + b.plan.name + "'; give each test its own name");
    // The name is copied before the plan is moved from on the next line.
    names.push_back(b.plan.name);
    r.tests.push_back(std::move(b.plan));
  }
}

}  // namespace

Recipe parse_recipe(std::string_view text, const std::string& file) {
  Reader rd(file);
  toml::table root;
  try {
    root = toml::parse(text, file);
  } catch (const toml::parse_error& e) {
    // Passes a syntax error on through the Reader, so it leaves by the same path as the recipe's
    // other errors.
    rd.fail(e.source(), "not valid TOML: " + std::string(e.description()));
  }
  Recipe r;
  r.file = fs::absolute(file).lexically_normal().string();
  rd.only_keys(root, "", recipe_keys("(top level)"));
  // Without a title the file name serves, less its extension: "clay.toml" gives "clay".
  r.title = rd.opt_string(root, "", "title").value_or(fs::path(file).stem().string());
  if (auto lib = rd.opt_string(root, "", "library")) r.library = rd.path_of(*lib);
  if (const toml::table* u = rd.opt_table(root, "", "units")) {
    rd.only_keys(*u, "units", recipe_keys("[units]"));
    r.stress_unit = rd.choice(*u, "units", "stress", {"Pa", "kPa", "MPa"}, "kPa");
  }

  // Must be set before any stress is read, since the Reader converts with it: 0.1 in MPa becomes
  // 100 kPa. POP in [parameters] is the first to need it.
  r.kpa_per_unit = r.stress_unit == "Pa" ? 1e-3 : (r.stress_unit == "MPa" ? 1e3 : 1.0);
  rd.set_kpa_per_unit(r.kpa_per_unit);

  const toml::table& params = read_parameters(rd, root, r);

  const toml::table* init = rd.opt_table(root, "", "initial");
  if (!init) rd.fail(&root, "missing table [initial]");
  {
    const InitialState st = parse_initial(rd, *init, "initial", {}, false);
    r.initial_sig = st.sig;
    r.initial_u = st.u;
  }
  // Waits for [initial] because the check needs both parameters and stresses. The named sets
  // follow for the same reason: each starts from r.params and is checked against r.initial_sig.
  check_library_stops(rd, params, r.params, r.initial_sig);
  read_parameter_sets(rd, root, r);

  if (const toml::table* s = rd.opt_table(root, "", "solver")) r.solver = read_solver(rd, s);
  if (const toml::table* c = rd.opt_table(root, "", "convergence")) {
    rd.only_keys(*c, "convergence", recipe_keys("[convergence]"));
    r.step_sizes = rd.numbers(*c, "convergence", "step_sizes");
  }
  if (const toml::table* a = rd.opt_table(root, "", "accuracy")) {
    rd.only_keys(*a, "accuracy", recipe_keys("[accuracy]"));
    r.accuracy_tolerance = rd.positive(*a, "accuracy", "tolerance", r.accuracy_tolerance);
  }
  // Gets the raw table, whose numbers are still in the recipe's unit, and so needs the factor as
  // well.
  warn_implausible_stresses(rd, root, r.stress_unit, r.kpa_per_unit);

  const toml::table* histories = rd.opt_table(root, "", "histories");
  if (histories) check_histories(rd, *histories);

  const toml::node* tn = root.get("test");
  if (!tn) rd.fail(&root, "no tests: add at least one [[test]] table");
  const toml::array* tests = tn->as_array();
  // A single [test] table is not an array and is refused here, as is an empty list.
  if (!tests || tests->empty()) rd.fail(tn, "key 'test' must be an array of tables ([[test]])");
  std::vector<std::string> names;
  for (std::size_t k = 0; k < tests->size(); ++k) {
    const toml::table* t = tests->get(k)->as_table();
    if (!t) rd.fail(tests->get(k), "key 'test[" + std::to_string(k + 1) + "]' must be a table");
    read_test(rd, t, k, histories, r, names);
  }
  // Comes after the tests because it is handed the recipe with their plans, and a fit curve has a
  // test key.
  r.fit = parse_fit_table(rd, root, r);
  // Comes last, so that warnings from all the steps above are included.
  r.warnings = rd.take_warnings();
  return r;
}

Recipe read_recipe(const std::string& path) {
  // Binary mode hands the bytes to the parser without newline translation. An empty file is valid
  // TOML and fails later, at the missing [parameters].
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RecipeError(path + ": cannot read the recipe file");
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_recipe(ss.str(), path);
}

}  // namespace tervalin::lab
