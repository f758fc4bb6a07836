// Test programmes: a test's own initial state, and consolidation histories
// (named once under [histories], or given in the test) that run before the
// stages of the test's kind.
#include <cmath>
#include <sstream>

#include "lab/recipe/keys.h"
#include "lab/recipe/toml_reader.h"

namespace tervalin::lab::recipe_detail {

namespace {

constexpr Control S = Control::Stress;
constexpr Control E = Control::Strain;

double mean_of(const Vec6& s) { return (s[0] + s[1] + s[2]) / 3.0; }

}  // namespace

InitialState parse_initial(const Reader& rd, const toml::table& init, const std::string& where,
                           const InitialState& base, bool own) {
  rd.only_keys(init, where, recipe_keys(own ? "[[test]] initial" : "[initial]"));
  InitialState st = base;
  const toml::node* s = init.get("stress");
  const bool pair = init.get("sigma_v") || init.get("K0");
  if (s) {
    if (pair)
      rd.fail(s, "key '" + where + ".stress' and the pair " + where + ".sigma_v, " + where +
                     ".K0 exclude each other");
    st.sig = rd.six(*s, where + ".stress");
    for (std::size_t i = 0; i < 3; ++i)
      if (st.sig[i] < 0.0)
        rd.fail(s, "key '" + where + ".stress' has a tensile (negative) normal component " +
                       std::string(kComponentNames[i]) +
                       ": recipes count compression positive (the host's sign is the opposite)");
    for (double& v : st.sig) v = rd.kpa(v);
  } else if (pair || !own) {
    const double v = rd.positive(init, where, "sigma_v", std::nullopt);
    const double k0 = rd.positive(init, where, "K0", std::nullopt);
    st.sig = {rd.kpa(k0 * v), rd.kpa(v), rd.kpa(k0 * v), 0, 0, 0};
  }
  if (const auto u = rd.opt_number(init, where, "pore_pressure")) st.u = rd.kpa(*u);
  if (!own) return st;
  // A test's OCR or POP replaces the recipe's pair: giving one sets the
  // other to 0 (not used) unless the test gives both, which the library
  // refuses as it refuses them together in the parameters.
  const toml::node* ocr = init.get("OCR");
  const toml::node* pop = init.get("POP");
  if (ocr || pop) {
    st.OCR = ocr ? rd.number(*ocr, where + ".OCR") : 0.0;
    st.POP = pop ? rd.kpa(rd.number(*pop, where + ".POP")) : 0.0;  // a stress
    const std::string pre = "the library would stop the process on this test: ";
    if (*st.OCR != 0.0 && *st.POP != 0.0)
      rd.fail(pop, pre + where + ".OCR and " + where +
                       ".POP are both set (\"ERROR: using POP and OCR together is not possible\")");
    if (*st.POP < 0.0)
      rd.fail(pop, pre + where + ".POP is negative; give POP as a positive pressure");
    if (*st.OCR < 0.0)
      rd.fail(ocr,
              pre + where + ".OCR is negative (\"ERROR: negative OCR values are not possible\")");
  }
  return st;
}

namespace {

// Loading or unloading from the stress before; a K0 stage leaves its mean
// stress unknown until it runs (not a number): then only "consolidation".
std::string direction(double to, double from) {
  if (std::isnan(from)) return "consolidation";
  return to < from ? "unloading" : "loading";
}

// One stage of a consolidation history, drained. `prev_v` and `prev_p`
// are the vertical and mean stress the stage starts from, in kPa (its name
// says loading or unloading).
Stage history_stage(const Reader& rd, const toml::table& t, const std::string& w,
                    const std::string& history, double& prev_v, double& prev_p) {
  const std::string type =
      rd.choice(t, w, "type", {"isotropic", "anisotropic", "k0"}, std::nullopt);
  Stage st;
  st.drainage = Drainage::Drained;
  st.stress_end = {NAN, NAN, NAN, NAN, NAN, NAN};
  st.steps = rd.count(t, w, "steps", 50);
  std::string what;
  double v = NAN, p = NAN;
  if (type == "isotropic") {
    rd.only_keys(t, w, recipe_keys("history stage isotropic"));
    p = rd.positive(t, w, "p", std::nullopt);
    st.control = {S, S, S, S, S, S};
    st.stress_end[0] = st.stress_end[1] = st.stress_end[2] = p;
    what = "isotropic " + direction(rd.kpa(p), prev_p) + " to p " + number_text(p);
  } else if (type == "k0") {
    // True K0 consolidation: the vertical stress driven, the lateral
    // strains and the shear strains held at zero change.
    rd.only_keys(t, w, recipe_keys("history stage k0"));
    v = rd.positive(t, w, "sigma_v", std::nullopt);
    st.control = {E, S, E, E, E, E};
    st.stress_end[1] = v;
    what = "K0 " + direction(rd.kpa(v), prev_v) + " to sigma_v " + number_text(v);
  } else {
    rd.only_keys(t, w, recipe_keys("history stage anisotropic"));
    const bool by_ratio = t.get("p") || t.get("eta");
    if (by_ratio == (t.get("sigma_v") || t.get("K0")))
      rd.fail(&t, "key '" + w + "' needs either sigma_v with K0, or p with eta");
    if (by_ratio) {
      // Along q = eta·p′ (triaxial q = σyy − (σxx + σzz)/2), p′ driven.
      p = rd.positive(t, w, "p", std::nullopt);
      const double eta = rd.req_number(t, w, "eta");
      st = constant_ratio_stage(eta);
      st.steps = rd.count(t, w, "steps", 50);
      st.combinations[0].end = p;
      what = "anisotropic " + direction(rd.kpa(p), prev_p) + " to p " + number_text(p) +
             " at eta " + number_text(eta);
    } else {
      v = rd.positive(t, w, "sigma_v", std::nullopt);
      const double k0 = rd.positive(t, w, "K0", std::nullopt);
      st.control = {S, S, S, S, S, S};
      st.stress_end[0] = st.stress_end[2] = k0 * v;
      st.stress_end[1] = v;
      p = (2.0 * k0 * v + v) / 3.0;
      what = "anisotropic " + direction(rd.kpa(v), prev_v) + " to sigma_v " + number_text(v) +
             " at K0 " + number_text(k0);
    }
  }
  st.name = (history.empty() ? "" : history + ": ") + what;
  // Read in the recipe's unit, run in kPa.
  for (double& e : st.stress_end)
    if (!std::isnan(e)) e = rd.kpa(e);
  for (StressCombination& c : st.combinations)
    if (!std::isnan(c.end)) c.end = rd.kpa(c.end);
  // What the stage leaves known of the vertical and mean stress.
  if (type == "isotropic") v = p;
  if (type == "anisotropic" && std::isnan(v)) v = p * (1.0 + 2.0 * st.combinations[1].ratio / 3.0);
  prev_v = rd.kpa(v);
  prev_p = rd.kpa(p);
  return st;
}

}  // namespace

Stage constant_ratio_stage(double eta) {
  Stage st;
  st.drainage = Drainage::Drained;
  st.control = {S, S, S, E, E, E};
  st.stress_end = {NAN, NAN, NAN, NAN, NAN, NAN};
  // p′ (driven), q − eta·p′ (to zero), σxx − σzz (held).
  st.combinations = {
      {kMeanStress, NAN, {}, 0.0},
      {kTriaxialQ, 0.0, kMeanStress, eta},
      {kLateralDifference, NAN, {}, 0.0},
  };
  return st;
}

std::vector<Stage> history_stages(const Reader& rd, const toml::node& history,
                                  const std::string& where, const toml::table* histories,
                                  const Vec6& initial_sig) {
  const toml::node* stages = &history;
  std::string name, w = where + ".history";
  if (history.is_string()) {
    name = *history.value<std::string>();
    const toml::node* h = histories ? histories->get(name) : nullptr;
    if (!h) {
      std::string known;
      if (histories)
        for (auto&& [k, v] : *histories)
          known += (known.empty() ? "" : ", ") + std::string(k.str());
      rd.fail(&history,
              "key '" + w + "' names the history '" + name + "', which [histories] " +
                  (known.empty() ? "does not hold" : "does not hold (it holds " + known + ")"));
    }
    w = "histories." + name;
    stages = h->as_table()->get("stages");
  } else if (!history.is_array()) {
    rd.fail(&history, "key '" + w +
                          "' must be the name of a history under [histories] or an array of "
                          "stages");
  }
  std::vector<Stage> out;
  double prev_v = initial_sig[1], prev_p = mean_of(initial_sig);
  const toml::array* a = stages->as_array();
  if (!a || a->empty()) rd.fail(stages, "key '" + w + "' must be a non-empty array of stages");
  for (std::size_t k = 0; k < a->size(); ++k) {
    const std::string ws = w + (name.empty() ? "" : ".stages") + "[" + std::to_string(k) + "]";
    const toml::table* t = a->get(k)->as_table();
    if (!t) rd.fail(a->get(k), "key '" + ws + "' must be a table with type and its targets");
    out.push_back(history_stage(rd, *t, ws, name, prev_v, prev_p));
  }
  return out;
}

void check_histories(const Reader& rd, const toml::table& histories) {
  for (auto&& [k, v] : histories) {
    const std::string w = "histories." + std::string(k.str());
    const toml::table* h = v.as_table();
    if (!h) rd.fail(&v, "key '" + w + "' must be a table with stages");
    rd.only_keys(*h, w, recipe_keys("[histories.NAME]"));
    const toml::node* s = h->get("stages");
    if (!s) rd.fail(h, "missing key '" + w + ".stages'");
    const toml::array* a = s->as_array();
    if (!a || a->empty()) rd.fail(s, "key '" + w + ".stages' must be a non-empty array of tables");
  }
}

void prepend_history(TestPlan& plan, const std::vector<Stage>& history) {
  if (history.empty()) return;
  for (Stage& st : plan.stages) st.strain_origin += history.size();
  plan.stages.insert(plan.stages.begin(), history.begin(), history.end());
  plan.history_stages = history.size();
}

}  // namespace tervalin::lab::recipe_detail
