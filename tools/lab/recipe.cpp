/*
 * Turns the TOML text of a recipe into a Recipe: a parameter set, an initial stress, solver
 * settings and a list of test plans made of stages. read_recipe loads the text and hands it to
 * parse_recipe, which reads the parameters and the initial stress before the tests, because the
 * plans start from that stress. A Reader checks the types, ranges and key names of the TOML values
 * and knows the folder that relative paths start from. For each test and drainage route a
 * TestBuild goes to one of the build_ functions, which append the stages. The first problem found
 * throws and ends the reading, so a caller gets a whole Recipe or none.
 */
#include "lab/recipe.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <toml++/toml.h>

namespace tervalin::lab {

namespace {

namespace fs = std::filesystem;

// The component order shared by the Vec6 and Controls values here: index 0 is xx, 1 is yy, 2 is
// zz, 3 is xy. The builders rely on it with bare indices: yy is the vertical or axial direction
// and xy the sheared one, so a new order here would have to be carried through each of them.
constexpr std::array<std::string_view, 6> kComp{"xx", "yy", "zz", "xy", "yz", "zx"};
constexpr Control S = Control::Stress;
constexpr Control E = Control::Strain;

// The edit distance, for "did you mean" hints on misspelt keys.
std::size_t distance(std::string_view a, std::string_view b) {
  // One row of the edit table is kept instead of the whole of it. After round i, d[j] is the
  // distance between the first i characters of a and the first j of b; prev saves the diagonal
  // entry before it is overwritten. Letters compare without case, so "KAPPA" against "kappa" gives
  // 0, and "lamda" against "lambda" gives 1 for the one insertion.
  std::vector<std::size_t> d(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) d[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t prev = d[0];
    d[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cur = d[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      d[j] = std::min({d[j] + 1, d[j - 1] + 1, prev + (same ? 0 : 1)});
      prev = cur;
    }
  }
  return d[b.size()];
}

// Typed access to TOML nodes with uniform error messages. The opt_ methods return an empty value
// for an absent key, and the others fail or fall back on the default they were given; a key that
// is present with the wrong type fails in both cases. The `where` argument is the dotted prefix of
// the table and serves only the messages.
class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {
    // Made absolute once, at construction, so that path_of resolves against the recipe's own
    // folder even if the working directory changes later.
    dir_ = fs::absolute(fs::path(file_)).parent_path();
  }

  // Callers depend on this not returning: number() has no return after it, and other methods
  // dereference a pointer or an optional straight after the check that calls it.
  [[noreturn]] void fail(const toml::source_region& at, const std::string& msg) const {
    std::ostringstream s;
    s << file_;
    // toml++ counts lines from 1, so a line of 0 means that the node has no position in the text,
    // and the message then carries the file name alone.
    if (at.begin.line > 0) s << ":" << at.begin.line;
    s << ": " << msg;
    throw RecipeError(s.str());
  }
  [[noreturn]] void fail(const toml::node* n, const std::string& msg) const {
    // A null node gives an empty source region, which the other overload reports without a line
    // number.
    fail(n ? n->source() : toml::source_region{}, msg);
  }

  // Looks at the direct keys of this one table and fails at the first that is not allowed. Nested
  // tables need a call of their own.
  void only_keys(const toml::table& t, const std::string& where,
                 std::initializer_list<std::string_view> allowed) const {
    for (auto&& [k, v] : t) {
      const std::string_view key = k.str();
      if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
      std::string hint;
      // Starting at 3 limits hints to keys at most two edits away. The comparison below is strict,
      // so among equally close keys the one listed first in `allowed` is suggested.
      std::size_t best = 3;
      for (auto a : allowed) {
        const std::size_t d = distance(key, a);
        if (d < best) {
          best = d;
          hint = std::string(a);
        }
      }
      std::string msg = "unknown key '" + join(where, key) + "'";
      if (!hint.empty()) msg += " (did you mean '" + hint + "'?)";
      fail(k.source(), msg);
    }
  }

  static std::string join(const std::string& where, std::string_view key) {
    return where.empty() ? std::string(key) : where + "." + std::string(key);
  }

  double number(const toml::node& n, const std::string& key) const {
    // is_number() holds for integers and floats alike, so `100` reads as 100.0, while strings and
    // booleans go on to the failure below.
    if (auto v = n.value<double>(); v && n.is_number()) {
      // TOML allows nan and inf; no quantity of a recipe can be either.
      if (!std::isfinite(*v)) fail(&n, "key '" + key + "' must be a finite number");
      return *v;
    }
    fail(&n, "key '" + key + "' must be a number");
  }

  std::optional<double> opt_number(const toml::table& t, const std::string& where,
                                   std::string_view key) const {
    const toml::node* n = t.get(key);
    if (!n) return std::nullopt;
    return number(*n, join(where, key));
  }
  double req_number(const toml::table& t, const std::string& where, std::string_view key) const {
    const toml::node* n = t.get(key);
    if (!n) fail(&t, "missing key '" + join(where, key) + "'");
    return number(*n, join(where, key));
  }
  double positive(const toml::table& t, const std::string& where, std::string_view key,
                  std::optional<double> def) const {
    // A default is returned as it is, without the range check; only a value written in the recipe
    // is tested.
    const toml::node* n = t.get(key);
    if (!n) {
      if (def) return *def;
      fail(&t, "missing key '" + join(where, key) + "'");
    }
    const double v = number(*n, join(where, key));
    // Written as !(v > 0.0) rather than v <= 0.0 so that a NaN would be refused too, since every
    // ordered comparison with NaN is false.
    if (!(v > 0.0) || !std::isfinite(v))
      fail(n, "key '" + join(where, key) + "' must be a positive number");
    return v;
  }
  int count(const toml::table& t, const std::string& where, std::string_view key,
            std::optional<int> def) const {
    const toml::node* n = t.get(key);
    if (!n) {
      if (def) return *def;
      fail(&t, "missing key '" + join(where, key) + "'");
    }
    const auto v = n->value<std::int64_t>();
    // is_integer() refuses a float such as 5.0 that value() could otherwise convert. The upper
    // bound of 100000000 keeps the cast to int below from overflowing.
    if (!n->is_integer() || !v || *v < 1 || *v > 100000000)
      fail(n, "key '" + join(where, key) + "' must be a whole number of at least 1");
    return static_cast<int>(*v);
  }
  std::optional<std::string> opt_string(const toml::table& t, const std::string& where,
                                        std::string_view key) const {
    const toml::node* n = t.get(key);
    if (!n) return std::nullopt;
    if (!n->is_string()) fail(n, "key '" + join(where, key) + "' must be a string");
    return *n->value<std::string>();
  }
  // The result is one of `options`, or `def` if the key is absent. The default is not compared
  // with the options, so a caller has to pass one that its later branches know.
  std::string choice(const toml::table& t, const std::string& where, std::string_view key,
                     std::initializer_list<std::string_view> options,
                     std::optional<std::string_view> def) const {
    auto s = opt_string(t, where, key);
    if (!s) {
      if (def) return std::string(*def);
      fail(&t, "missing key '" + join(where, key) + "'");
    }
    if (std::find(options.begin(), options.end(), *s) == options.end()) {
      std::string list;
      for (auto o : options) list += (list.empty() ? "" : ", ") + std::string("\"") + std::string(o) + "\"";
      fail(t.get(key), "key '" + join(where, key) + "' is \"" + *s + "\"; expected one of " + list);
    }
    return *s;
  }
  // A number or an array of numbers.
  std::vector<double> numbers(const toml::table& t, const std::string& where,
                              std::string_view key) const {
    const toml::node* n = t.get(key);
    if (!n) fail(&t, "missing key '" + join(where, key) + "'");
    std::vector<double> out;
    if (const toml::array* a = n->as_array()) {
      // An empty array is refused, so callers can count on at least one element.
      if (a->empty()) fail(n, "key '" + join(where, key) + "' is an empty array");
      for (std::size_t i = 0; i < a->size(); ++i)
        out.push_back(number(*a->get(i), join(where, key) + "[" + std::to_string(i) + "]"));
    } else {
      out.push_back(number(*n, join(where, key)));
    }
    return out;
  }
  // Reads exactly six numbers in the order of kComp. The key given in an error carries the index,
  // counted from zero, as in "initial.stress[3]" for xy.
  Vec6 six(const toml::node& n, const std::string& key) const {
    const toml::array* a = n.as_array();
    if (!a || a->size() != 6)
      fail(&n, "key '" + key + "' must be an array of six numbers (xx, yy, zz, xy, yz, zx)");
    Vec6 v{};
    for (std::size_t i = 0; i < 6; ++i) v[i] = number(*a->get(i), key + "[" + std::to_string(i) + "]");
    return v;
  }
  const toml::table* opt_table(const toml::table& t, const std::string& where,
                               std::string_view key) const {
    const toml::node* n = t.get(key);
    if (!n) return nullptr;
    if (!n->is_table()) fail(n, "key '" + join(where, key) + "' must be a table");
    return n->as_table();
  }
  // Resolves a path written in the recipe against the recipe's folder and folds "." and ".." by
  // text alone, without touching the disk. With a recipe in /a/b, "../data/x.csv" becomes
  // /a/data/x.csv; an absolute path keeps its root.
  std::string path_of(const std::string& rel) const {
    fs::path p(rel);
    if (p.is_relative()) p = dir_ / p;
    return fs::absolute(p).lexically_normal().string();
  }
  const std::string& file() const { return file_; }

 private:
  std::string file_;
  fs::path dir_;
};

// The process stops of the library's initialisation, checked here first so
// that a recipe error is reported with its key instead of ending the run.
void check_library_stops(const Reader& rd, const toml::table& params, const Props& p,
                         const Vec6& sig) {
  // The indices are positions in kParamKeys, because parse_recipe fills props[i] from
  // kParamKeys[i]. A change of that order has to be followed here.
  const double OCR = p[18], POP = p[19], kappa = p[0], lambda = p[2], N_c = p[5];
  // Finds the node to blame for the line number. A parameter that was left out has none, so the
  // error then points at the [parameters] table.
  auto at = [&](std::string_view key) {
    const toml::node* n = params.get(key);
    return n ? static_cast<const toml::node*>(n) : static_cast<const toml::node*>(&params);
  };
  const std::string pre = "the library would stop the process on this parameter set: ";
  // This test comes first so that at most one of the two is non-zero further down, where the
  // stress is changed by either POP or OCR.
  if (OCR != 0.0 && POP != 0.0)
    rd.fail(at("POP"), pre + "parameters.OCR and parameters.POP are both set (\"ERROR: using POP and OCR together is not possible\")");
  if (POP < 0.0)
    rd.fail(at("POP"), pre + "parameters.POP is negative (\"ERROR: POP has to be negative (compression=positive in DLL)\"); give POP as a positive pressure");
  if (OCR < 0.0)
    rd.fail(at("OCR"), pre + "parameters.OCR is negative (\"ERROR: negative OCR values are not possible\")");
  if (lambda == kappa)
    rd.fail(at("lambda"), pre + "parameters.lambda equals parameters.kappa (\"ERROR: dpmidEpsV not calculable - division by zero\")");
  // The working alpha_0 of a zero is -0.001 held in single precision.
  const double a = p[14] == 0.0 ? static_cast<double>(-0.001f) : p[14];
  // The stress pm is found from: the library adds |POP| to the host-sign
  // (tension positive) normal stresses, so in compression-positive sign
  // |POP| comes off them; OCR scales them.
  Vec6 mod = sig;
  for (std::size_t i = 0; i < 3; ++i) {
    if (POP != 0.0) mod[i] = sig[i] - std::fabs(POP);
    if (OCR != 0.0) mod[i] = OCR * sig[i];
  }
  // With an initial stress of 100 on all three axes, a POP of 100 leaves {0, 0, 0} and a mean of
  // 0, which is refused below. With {50, 100, 50} and an OCR of 2 the stresses are {100, 200, 100}
  // and the mean is about 133.3.
  const double pmod = (mod[0] + mod[1] + mod[2]) / 3.0;
  if (N_c * N_c == a * a)
    rd.fail(at("N_c"), pre + "parameters.N_c equals the magnitude of the working alpha_0 (\"ERROR: pm not calculable - division by zero\")");
  if (pmod == 0.0)
    rd.fail(at("N_c"), pre + "the initial mean stress is zero (\"ERROR: pm not calculable - division by zero\")");
}

// Maps the name in a stop to what is measured, with the component index where there is one:
// "eps_xy" gives Strain with index 3. For an unknown name `ok` is false and the returned measure
// means nothing, so test `ok` first.
Measure parse_measure_key(std::string_view key, bool& ok) {
  ok = true;
  if (key == "q") return {Measure::Kind::Q, 0};
  if (key == "p") return {Measure::Kind::P, 0};
  if (key == "du") return {Measure::Kind::Du, 0};
  if (key == "ru") return {Measure::Kind::Ru, 0};
  for (std::size_t i = 0; i < 6; ++i) {
    if (key == "eps_" + std::string(kComp[i])) return {Measure::Kind::Strain, i};
    if (key == "sigma_" + std::string(kComp[i])) return {Measure::Kind::Stress, i};
  }
  ok = false;
  return {};
}

// Reads the optional stop table of a test into one Stop for each key; no table gives an empty
// list. The thresholds may be negative, unlike most quantities of a test. `da_strain` is written
// only if `cyclic` is true, which is why the monotonic builders can pass nullptr.
std::vector<Stop> parse_stops(const Reader& rd, const toml::table& test, const std::string& where,
                              bool cyclic, std::optional<double>* da_strain) {
  std::vector<Stop> stops;
  const toml::table* t = rd.opt_table(test, where, "stop");
  if (!t) return stops;
  const std::string w = where + ".stop";
  for (auto&& [k, v] : *t) {
    const std::string key(k.str());
    // da_strain goes to its own field rather than the list, as it has no Measure. In a test that
    // is not cyclic it falls through and is refused as an unknown key.
    if (cyclic && key == "da_strain") {
      *da_strain = rd.positive(*t, w, "da_strain", std::nullopt);
      continue;
    }
    bool ok = false;
    const Measure m = parse_measure_key(key, ok);
    if (!ok)
      rd.fail(k.source(), "unknown key '" + w + "." + key +
                              "'; a stop names q, p, du, ru, eps_xx ... eps_zx or sigma_xx ... sigma_zx" +
                              (cyclic ? std::string(" or da_strain") : std::string()));
    stops.push_back({m, rd.number(v, w + "." + key)});
  }
  return stops;
}

// Reads the curves to draw over a test. `measured` may be a single table or an array of tables,
// and both forms go through the same lambda. The file must exist by now; whether it has the
// columns x and y is not checked here.
std::vector<Overlay> parse_measured(const Reader& rd, const toml::table& test, const std::string& where) {
  std::vector<Overlay> out;
  const toml::node* n = test.get("measured");
  if (!n) return out;
  auto one = [&](const toml::node& m, const std::string& w) {
    const toml::table* t = m.as_table();
    if (!t) rd.fail(&m, "key '" + w + "' must be a table with file, x and y");
    rd.only_keys(*t, w, {"file", "x", "y", "label"});
    Overlay o;
    auto f = rd.opt_string(*t, w, "file");
    auto x = rd.opt_string(*t, w, "x");
    auto y = rd.opt_string(*t, w, "y");
    if (!f) rd.fail(t, "missing key '" + w + ".file'");
    if (!x) rd.fail(t, "missing key '" + w + ".x'");
    if (!y) rd.fail(t, "missing key '" + w + ".y'");
    o.file = rd.path_of(*f);
    if (!fs::exists(o.file)) rd.fail(t->get("file"), "key '" + w + ".file': no file " + o.file);
    o.x = *x;
    o.y = *y;
    o.label = rd.opt_string(*t, w, "label").value_or("measured");
    out.push_back(o);
  };
  if (const toml::array* a = n->as_array()) {
    for (std::size_t i = 0; i < a->size(); ++i) one(*a->get(i), where + ".measured[" + std::to_string(i) + "]");
  } else {
    one(*n, where + ".measured");
  }
  return out;
}

// Stream formatting keeps stage names short: 200.0 prints as "200", where std::to_string would
// give "200.000000". It holds six significant digits, so it suits labels, not values to be read
// back.
std::string number_text(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// The starting value for stress_end. Builders overwrite only the components that have a target, so
// a NaN left in place says that the recipe set none. Zero could not say so, as it is a possible
// stress.
Vec6 nan6() { return {NAN, NAN, NAN, NAN, NAN, NAN}; }

// A drained consolidation stage to an isotropic or a K0 stress.
std::optional<Stage> parse_consolidation(const Reader& rd, const toml::table& test,
                                         const std::string& where) {
  const toml::table* t = rd.opt_table(test, where, "consolidation");
  if (!t) return std::nullopt;
  const std::string w = where + ".consolidation";
  rd.only_keys(*t, w, {"p", "sigma_v", "K0", "steps"});
  Stage st;
  st.name = "consolidation";
  st.control = {S, S, S, S, S, S};
  st.stress_end = nan6();
  st.steps = rd.count(*t, w, "steps", 50);
  const bool has_p = t->get("p"), has_v = t->get("sigma_v");
  // Equal flags mean that both or neither were given, and both cases are refused. K0 is checked
  // separately: it is an error next to p, and required by the positive() call next to sigma_v.
  if (has_p == has_v) rd.fail(t, "key '" + w + "' needs either p, or sigma_v with K0");
  if (has_p) {
    const double p = rd.positive(*t, w, "p", std::nullopt);
    if (t->get("K0")) rd.fail(t->get("K0"), "key '" + w + ".K0' goes with sigma_v, not with p");
    st.stress_end[0] = st.stress_end[1] = st.stress_end[2] = p;
  } else {
    const double v = rd.positive(*t, w, "sigma_v", std::nullopt);
    const double k0 = rd.positive(*t, w, "K0", std::nullopt);
    // The vertical stress is yy, and K0 scales the two horizontal ones: sigma_v = 100 with K0 =
    // 0.5 gives {50, 100, 50}. The shear components keep their NaN.
    st.stress_end[0] = st.stress_end[2] = k0 * v;
    st.stress_end[1] = v;
  }
  return st;
}

// What a builder works on. `rd` and `t` are references, so the Reader and the parsed TOML must
// outlive it. parse_recipe fills in the name, kind and initial state of the plan before the call;
// the builder adds the family and the stages.
struct TestBuild {
  const Reader& rd;
  const toml::table& t;
  std::string where;
  TestPlan plan;
};

// Makes one stage for each target stress, in the order written. The isotropic form controls all
// six stresses; the oedometer form controls only the vertical stress and holds the other five
// components by strain.
void build_compression(TestBuild& b, bool oedometer) {
  auto& rd = b.rd;
  rd.only_keys(b.t, b.where, {"name", "kind", "steps", oedometer ? "sigma_v" : "p", "measured", "stop"});
  b.plan.family = Family::Compression;
  const int steps = rd.count(b.t, b.where, "steps", 50);
  const auto targets = rd.numbers(b.t, b.where, oedometer ? "sigma_v" : "p");
  const auto stops = parse_stops(rd, b.t, b.where, false, nullptr);
  bool unloaded = false;
  for (std::size_t k = 0; k < targets.size(); ++k) {
    // numbers() has only made sure that the values are finite, so the sign is tested here.
    if (!(targets[k] > 0.0))
      rd.fail(b.t.get(oedometer ? "sigma_v" : "p"), "key '" + b.where + (oedometer ? ".sigma_v" : ".p") + "' must hold positive stresses");
    Stage st;
    const Vec6& s0 = b.plan.initial_sig;
    // The first target is compared with the initial state, vertical stress or mean, and later ones
    // with the target before them. From sigma_v = 100 the targets 200, 50, 400 are named loading,
    // unloading and reloading. Once an unloading has occurred, any later rise is called reloading,
    // even beyond the earlier maximum; a target equal to the one before counts as a rise.
    const double prev = k == 0 ? (oedometer ? s0[1] : (s0[0] + s0[1] + s0[2]) / 3.0) : targets[k - 1];
    if (targets[k] < prev) unloaded = true;
    st.name = std::string(targets[k] < prev ? "unloading" : (unloaded ? "reloading" : "loading")) +
              " to " + (oedometer ? "sigma_v " : "p ") + number_text(targets[k]);
    st.steps = steps;
    st.stress_end = nan6();
    st.stops = stops;
    if (oedometer) {
      st.control = {E, S, E, E, E, E};
      st.stress_end[1] = targets[k];
    } else {
      st.control = {S, S, S, S, S, S};
      st.stress_end[0] = st.stress_end[1] = st.stress_end[2] = targets[k];
    }
    b.plan.stages.push_back(st);
  }
}

// Adds an optional consolidation stage and then one shearing stage driven by axial strain. `route`
// is "drained", "host" or "isochoric"; the first two share the same controls and differ only in
// the drainage they record.
void build_triaxial(TestBuild& b, const std::string& route) {
  auto& rd = b.rd;
  rd.only_keys(b.t, b.where, {"name", "kind", "steps", "direction", "drainage", "undrained",
                              "axial_strain", "consolidation", "stop", "measured"});
  b.plan.family = Family::Triaxial;
  // Index of a component that the drained and host routes put under stress control: xx here, yy in
  // simple shear. A change of the controls below should keep the two in step.
  b.plan.du_reference = 0;
  const std::string dir = rd.choice(b.t, b.where, "direction", {"compression", "extension"}, "compression");
  // Compression is positive. axial_strain is given as a magnitude and `direction` supplies the
  // sign, so 0.1 in extension becomes -0.1.
  const double ea = rd.positive(b.t, b.where, "axial_strain", std::nullopt) * (dir == "compression" ? 1.0 : -1.0);
  if (auto c = parse_consolidation(rd, b.t, b.where)) b.plan.stages.push_back(*c);
  Stage st;
  st.name = "shearing";
  st.steps = rd.count(b.t, b.where, "steps", 200);
  st.stress_end = nan6();
  st.stops = parse_stops(rd, b.t, b.where, false, nullptr);
  if (route == "drained" || route == "host") {
    st.drainage = route == "host" ? Drainage::Host : Drainage::Drained;
    st.control = {S, E, S, E, E, E};
    st.strain_delta = {0, ea, 0, 0, 0, 0};
  } else {
    st.drainage = Drainage::Isochoric;
    st.control = {E, E, E, E, E, E};
    // Half the axial strain goes to each radial direction with the opposite sign, so the normal
    // strains add up to zero: 0.1 axial gives {-0.05, 0.1, -0.05}. All six components must then be
    // strain controlled.
    st.strain_delta = {-0.5 * ea, ea, -0.5 * ea, 0, 0, 0};
  }
  b.plan.stages.push_back(st);
}

void build_simple_shear(TestBuild& b, const std::string& route) {
  auto& rd = b.rd;
  rd.only_keys(b.t, b.where, {"name", "kind", "steps", "drainage", "undrained", "shear_strain",
                              "consolidation", "stop", "measured"});
  b.plan.family = Family::SimpleShear;
  b.plan.du_reference = 1;
  const double g = rd.req_number(b.t, b.where, "shear_strain");
  // Either sign is allowed, as it sets the direction of shearing, so this uses req_number() and
  // excludes zero by itself instead of calling positive().
  if (g == 0.0) rd.fail(b.t.get("shear_strain"), "key '" + b.where + ".shear_strain' must not be zero");
  if (auto c = parse_consolidation(rd, b.t, b.where)) b.plan.stages.push_back(*c);
  Stage st;
  st.name = "shearing";
  st.steps = rd.count(b.t, b.where, "steps", 200);
  st.stress_end = nan6();
  st.stops = parse_stops(rd, b.t, b.where, false, nullptr);
  // Shared by all routes, because shear in xy alone changes no volume. The routes differ in the
  // vertical component: under stress control when drained or by the host route, held by strain at
  // constant volume.
  st.strain_delta = {0, 0, 0, g, 0, 0};
  if (route == "drained" || route == "host") {
    st.drainage = route == "host" ? Drainage::Host : Drainage::Drained;
    st.control = {E, S, E, E, E, E};
  } else {
    st.drainage = Drainage::Isochoric;
    st.control = {E, E, E, E, E, E};
  }
  b.plan.stages.push_back(st);
}

// Builds one cycling stage, after an optional consolidation. There is no `steps` key, unlike in
// the monotonic tests: the increments are set by strain_step, and the length by cycles, max_strain
// and the stops.
void build_cyclic(TestBuild& b, const std::string& route, bool triaxial) {
  auto& rd = b.rd;
  const char* amp_stress = triaxial ? "amplitude_q" : "amplitude_tau";
  rd.only_keys(b.t, b.where, {"name", "kind", "drainage", "undrained", amp_stress, "amplitude_strain",
                              "cycles", "strain_step", "max_strain", "consolidation", "stop", "measured"});
  b.plan.family = triaxial ? Family::Triaxial : Family::SimpleShear;
  b.plan.du_reference = triaxial ? 0 : 1;
  if (auto c = parse_consolidation(rd, b.t, b.where)) b.plan.stages.push_back(*c);
  Stage st;
  st.name = "cycling";
  st.cyclic = true;
  st.stress_end = nan6();
  // The component that drives the cycle: yy in triaxial, xy in simple shear. strain_pattern below
  // has a 1 at this same index in each case, so the two must be changed together.
  st.drive = triaxial ? 1 : 3;
  const bool has_s = b.t.get(amp_stress), has_e = b.t.get("amplitude_strain");
  // Exactly one amplitude must be given, since it decides both the size and the measure that is
  // cycled.
  if (has_s == has_e)
    rd.fail(&b.t, "key '" + b.where + "' needs exactly one of " + amp_stress + " and amplitude_strain");
  if (has_s) {
    st.amplitude = rd.positive(b.t, b.where, amp_stress, std::nullopt);
    st.amplitude_measure = triaxial ? Measure{Measure::Kind::QSigned, 0} : Measure{Measure::Kind::Stress, 3};
  } else {
    st.amplitude = rd.positive(b.t, b.where, "amplitude_strain", std::nullopt);
    st.amplitude_measure = {Measure::Kind::Strain, st.drive};
  }
  st.cycles = rd.count(b.t, b.where, "cycles", std::nullopt);
  st.strain_step = rd.positive(b.t, b.where, "strain_step", 1e-4);
  st.max_strain = rd.positive(b.t, b.where, "max_strain", 0.2);
  st.stops = parse_stops(rd, b.t, b.where, true, &st.stop_da_strain);
  const bool constant_volume = route == "isochoric";
  st.drainage = route == "host" ? Drainage::Host : (constant_volume ? Drainage::Isochoric : Drainage::Drained);
  if (triaxial) {
    // At constant volume the pattern is {-0.5, 1, -0.5}, whose normal parts cancel, so an axial
    // increment of 1e-4 comes with -0.5e-4 in each radial direction. On the other routes the
    // radial stresses are controlled and only yy carries strain.
    st.control = constant_volume ? Controls{E, E, E, E, E, E} : Controls{S, E, S, E, E, E};
    st.strain_pattern = constant_volume ? Vec6{-0.5, 1, -0.5, 0, 0, 0} : Vec6{0, 1, 0, 0, 0, 0};
  } else {
    st.control = constant_volume ? Controls{E, E, E, E, E, E} : Controls{E, S, E, E, E, E};
    st.strain_pattern = {0, 0, 0, 1, 0, 0};
  }
  b.plan.stages.push_back(st);
}

// Reads path points as pairs of a step count and six values. A bad row throws with the name and
// line of the path file, whereas an unreadable or empty file is reported at `at`, the recipe key
// that names it.
std::vector<std::pair<int, Vec6>> read_path_csv(const Reader& rd, const toml::node* at,
                                                const std::string& file, int default_steps) {
  std::ifstream in(file);
  if (!in) rd.fail(at, "cannot read the path file " + file);
  std::vector<std::pair<int, Vec6>> pts;
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    // getline() strips only the newline, so a file with CRLF endings would otherwise leave a
    // carriage return in the last cell and make it fail as a number.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string c;
    while (std::getline(ss, c, ',')) cells.push_back(c);
    auto num = [&](const std::string& s, double& v) {
      try {
        std::size_t used = 0;
        v = std::stod(s, &used);
        // stod() stops at the first character it cannot use, so "12abc" would read as 12. Only
        // blanks may follow the number; a cell that stod() rejects by throwing is caught below.
        return s.find_first_not_of(" \t", used) == std::string::npos;
      } catch (...) {
        return false;
      }
    };
    double probe = 0;
    // Comes before the cell count, so a header may have any number of columns. It applies only
    // until the first point is stored; after that, a first cell that is not a number is an error.
    if (pts.empty() && !cells.empty() && !num(cells[0], probe)) continue;  // header row
    if (cells.size() != 7 && cells.size() != 6)
      throw RecipeError(file + ":" + std::to_string(lineno) +
                        ": a path row holds steps and six values (steps,xx,yy,zz,xy,yz,zx) or the six values alone");
    // With seven cells the first is the step count and the values start one further on; with six,
    // the default count of the test is used.
    const std::size_t off = cells.size() == 7 ? 1 : 0;
    int steps = default_steps;
    if (off) {
      double s = 0;
      if (!num(cells[0], s) || s < 1 || s != std::floor(s))
        throw RecipeError(file + ":" + std::to_string(lineno) + ": the steps column must be a whole number of at least 1");
      steps = static_cast<int>(s);
    }
    Vec6 v{};
    for (std::size_t i = 0; i < 6; ++i)
      if (!num(cells[i + off], v[i]))
        throw RecipeError(file + ":" + std::to_string(lineno) + ": column " + std::string(kComp[i]) +
                          " is not a number: '" + cells[i + off] + "'");
    pts.emplace_back(steps, v);
  }
  if (pts.empty()) rd.fail(at, "the path file " + file + " holds no rows");
  return pts;
}

// Builds a general path: one set of controls for the whole test and one stage for each point, read
// from the recipe or from a CSV file.
void build_path(TestBuild& b) {
  auto& rd = b.rd;
  rd.only_keys(b.t, b.where, {"name", "kind", "drainage", "undrained", "control", "steps", "point",
                              "file", "stop", "measured"});
  b.plan.family = Family::General;
  const std::string drainage = rd.choice(b.t, b.where, "drainage", {"drained", "undrained"}, "drained");
  if (drainage == "undrained") {
    // Called only for its check: a path that sets `undrained` may name just "host", because the
    // user's own controls leave no room for an isochoric route.
    const std::string r = rd.choice(b.t, b.where, "undrained", {"host"}, "host");
    (void)r;
  } else if (b.t.get("undrained")) {
    rd.fail(b.t.get("undrained"), "key '" + b.where + ".undrained' needs drainage = \"undrained\"");
  }
  // Replaces the value set by parse_recipe, which works out routes for the shear tests alone and
  // so hands a path test over as drained.
  b.plan.undrained = drainage == "undrained";
  const toml::node* cn = b.t.get("control");
  if (!cn) rd.fail(&b.t, "missing key '" + b.where + ".control'");
  const toml::array* ca = cn->as_array();
  if (!ca || ca->size() != 6)
    rd.fail(cn, "key '" + b.where + ".control' must be six strings \"strain\" or \"stress\" (xx, yy, zz, xy, yz, zx)");
  Controls control{};
  for (std::size_t i = 0; i < 6; ++i) {
    const auto s = ca->get(i)->value<std::string>();
    if (!s || (*s != "strain" && *s != "stress"))
      rd.fail(ca->get(i), "key '" + b.where + ".control[" + std::to_string(i) + "]' must be \"strain\" or \"stress\"");
    control[i] = *s == "strain" ? E : S;
  }
  const int default_steps = rd.count(b.t, b.where, "steps", 50);
  std::vector<std::pair<int, Vec6>> pts;
  const toml::node* pn = b.t.get("point");
  const toml::node* fn = b.t.get("file");
  // Both or neither is refused, so below this point exactly one of the two pointers is set.
  if ((pn != nullptr) == (fn != nullptr))
    rd.fail(&b.t, "key '" + b.where + "' needs either [[test.point]] entries or a path file");
  if (fn) {
    pts = read_path_csv(rd, fn, rd.path_of(*rd.opt_string(b.t, b.where, "file")), default_steps);
  } else {
    const toml::array* pa = pn->as_array();
    if (!pa || pa->empty()) rd.fail(pn, "key '" + b.where + ".point' must be an array of tables");
    for (std::size_t k = 0; k < pa->size(); ++k) {
      const std::string w = b.where + ".point[" + std::to_string(k) + "]";
      const toml::table* pt = pa->get(k)->as_table();
      if (!pt) rd.fail(pa->get(k), "key '" + w + "' must be a table with values and steps");
      rd.only_keys(*pt, w, {"values", "steps"});
      const toml::node* vn = pt->get("values");
      if (!vn) rd.fail(pt, "missing key '" + w + ".values'");
      pts.emplace_back(rd.count(*pt, w, "steps", default_steps), rd.six(*vn, w + ".values"));
    }
  }
  const auto stops = parse_stops(rd, b.t, b.where, false, nullptr);
  // Strain columns hold totals measured from the start of the path, while a stage wants an
  // increment, so the last total is kept for each component. Totals of 0.01, 0.03 and 0.02 become
  // increments of 0.01, 0.02 and -0.01. Stress columns are end values and are passed on unchanged.
  Vec6 prev{};
  for (std::size_t k = 0; k < pts.size(); ++k) {
    Stage st;
    st.name = "segment " + std::to_string(k + 1);
    st.control = control;
    st.drainage = b.plan.undrained ? Drainage::Host : Drainage::Drained;
    st.steps = pts[k].first;
    st.stops = stops;
    st.stress_end = nan6();
    for (std::size_t i = 0; i < 6; ++i) {
      if (control[i] == E) {
        st.strain_delta[i] = pts[k].second[i] - prev[i];
        prev[i] = pts[k].second[i];
      } else {
        st.stress_end[i] = pts[k].second[i];
      }
    }
    b.plan.stages.push_back(st);
  }
}

// Replaces each byte outside letters, digits, '-', '_' and '.' by an underscore. Different names
// can become equal, as "a b" and "a/b" both give "a_b"; the duplicate check in parse_recipe runs
// on the result and catches that.
std::string safe_name(std::string s) {
  for (char& c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) c = '_';
  return s;
}

}  // namespace

// `file` is used for messages, for the default title and to resolve relative paths; the text
// itself comes from `text`. Problems in the recipe are thrown as RecipeError, those of the TOML
// parser included.
Recipe parse_recipe(std::string_view text, const std::string& file) {
  Reader rd(file);
  toml::table root;
  try {
    root = toml::parse(text, file);
  } catch (const toml::parse_error& e) {
    rd.fail(e.source(), "not valid TOML: " + std::string(e.description()));
  }
  Recipe r;
  r.file = fs::absolute(file).lexically_normal().string();
  rd.only_keys(root, "", {"title", "library", "units", "parameters", "initial", "solver", "convergence", "test"});
  r.title = rd.opt_string(root, "", "title").value_or(fs::path(file).stem().string());
  if (auto lib = rd.opt_string(root, "", "library")) r.library = rd.path_of(*lib);
  if (const toml::table* u = rd.opt_table(root, "", "units")) {
    rd.only_keys(*u, "units", {"stress"});
    r.stress_unit = rd.opt_string(*u, "units", "stress").value_or("kPa");
  }

  const toml::table* params = rd.opt_table(root, "", "parameters");
  if (!params) rd.fail(&root, "missing table [parameters]");
  {
    // Must contain every name in kParamKeys: one left out would be refused here as unknown before
    // the loop below could read it.
    std::initializer_list<std::string_view> keys{
        "kappa", "nu", "lambda", "M_c", "M_e", "N_c", "n_y", "r_y", "n_p", "m_p", "mu",
        "psi_r", "a_r", "b_r", "alpha_0", "h_l", "phi_1", "e_0", "OCR", "POP", "StepSize"};
    rd.only_keys(*params, "parameters", keys);
  }
  for (std::size_t i = 0; i < kNumProps; ++i) {
    const std::string_view key = kParamKeys[i];
    // OCR and POP of 0 mean "not used", phi_1 and alpha_0 of 0 take the
    // library's defaults: those four may be left out.
    const bool optional = key == "OCR" || key == "POP" || key == "phi_1" || key == "alpha_0";
    if (optional)
      r.props[i] = rd.opt_number(*params, "parameters", key).value_or(0.0);
    else
      r.props[i] = rd.req_number(*params, "parameters", key);
    if (!std::isfinite(r.props[i]))
      rd.fail(params->get(key), "key 'parameters." + std::string(key) + "' must be finite");
  }

  const toml::table* init = rd.opt_table(root, "", "initial");
  if (!init) rd.fail(&root, "missing table [initial]");
  rd.only_keys(*init, "initial", {"sigma_v", "K0", "stress", "pore_pressure"});
  // The stress comes either as six components or as sigma_v with K0. With neither, the error names
  // initial.sigma_v as missing. A sigma_v of 100 and a K0 of 0.5 give {50, 100, 50, 0, 0, 0}.
  if (const toml::node* s = init->get("stress")) {
    if (init->get("sigma_v") || init->get("K0"))
      rd.fail(s, "key 'initial.stress' and the pair initial.sigma_v, initial.K0 exclude each other");
    r.initial_sig = rd.six(*s, "initial.stress");
  } else {
    const double v = rd.positive(*init, "initial", "sigma_v", std::nullopt);
    const double k0 = rd.positive(*init, "initial", "K0", std::nullopt);
    r.initial_sig = {k0 * v, v, k0 * v, 0, 0, 0};
  }
  r.initial_u = rd.opt_number(*init, "initial", "pore_pressure").value_or(0.0);
  // Needs both the parameters and the initial stress, so it can run no earlier than this.
  check_library_stops(rd, *params, r.props, r.initial_sig);

  if (const toml::table* s = rd.opt_table(root, "", "solver")) {
    rd.only_keys(*s, "solver", {"tolerance", "max_iterations", "max_cuts", "fd_step", "slow_ratio"});
    // The present value of each setting is passed as its own default, so a key left out keeps what
    // the Recipe was constructed with.
    r.solver.tolerance = rd.positive(*s, "solver", "tolerance", r.solver.tolerance);
    r.solver.max_iterations = rd.count(*s, "solver", "max_iterations", r.solver.max_iterations);
    if (s->get("max_cuts")) {
      const auto v = s->get("max_cuts")->value<std::int64_t>();
      // Read by hand because count() refuses 0, which is valid here. The integer test has to stay
      // first: it ends the condition before `*v` is evaluated on a value of another type.
      if (!s->get("max_cuts")->is_integer() || *v < 0 || *v > 30)
        rd.fail(s->get("max_cuts"), "key 'solver.max_cuts' must be a whole number from 0 to 30");
      r.solver.max_cuts = static_cast<int>(*v);
    }
    r.solver.fd_step = rd.positive(*s, "solver", "fd_step", r.solver.fd_step);
    r.solver.slow_ratio = rd.positive(*s, "solver", "slow_ratio", r.solver.slow_ratio);
  }
  if (const toml::table* c = rd.opt_table(root, "", "convergence")) {
    rd.only_keys(*c, "convergence", {"step_sizes"});
    r.step_sizes = rd.numbers(*c, "convergence", "step_sizes");
  }

  const toml::node* tn = root.get("test");
  if (!tn) rd.fail(&root, "no tests: add at least one [[test]] table");
  const toml::array* tests = tn->as_array();
  if (!tests || tests->empty()) rd.fail(tn, "key 'test' must be an array of tables ([[test]])");
  std::vector<std::string> names;
  for (std::size_t k = 0; k < tests->size(); ++k) {
    // Tests are counted from 1 in messages and default names. Once the name is known the prefix is
    // built again with it, so later errors read like "test[2] (triaxial-2)".
    std::string where = "test[" + std::to_string(k + 1) + "]";
    const toml::table* t = tests->get(k)->as_table();
    if (!t) rd.fail(tests->get(k), "key '" + where + "' must be a table");
    const std::string kind = rd.choice(*t, where, "kind",
                                       {"isotropic", "oedometer", "triaxial", "simple_shear",
                                        "cyclic_triaxial", "cyclic_simple_shear", "path"},
                                       std::nullopt);
    const std::string name = safe_name(rd.opt_string(*t, where, "name").value_or(kind + "-" + std::to_string(k + 1)));
    where = "test[" + std::to_string(k + 1) + "] (" + name + ")";
    // Drainage and, for undrained tests, the route: "both" runs the test
    // twice, once at constant volume and once by the host's route.
    std::vector<std::string> routes{"drained"};
    const bool shear = kind == "triaxial" || kind == "simple_shear" || kind == "cyclic_triaxial" ||
                       kind == "cyclic_simple_shear";
    if (shear) {
      // rfind() with position 0 can match only at the start, which makes this a prefix test. It
      // selects the default drainage: undrained for cyclic tests, drained for the others.
      const bool cyclic = kind.rfind("cyclic", 0) == 0;
      const std::string d = rd.choice(*t, where, "drainage", {"drained", "undrained"},
                                      cyclic ? "undrained" : "drained");
      if (d == "undrained") {
        const std::string u = rd.choice(*t, where, "undrained", {"isochoric", "host", "both"}, "host");
        routes = u == "both" ? std::vector<std::string>{"isochoric", "host"} : std::vector<std::string>{u};
      } else if (t->get("undrained")) {
        rd.fail(t->get("undrained"), "key '" + where + ".undrained' needs drainage = \"undrained\"");
      }
    }
    // The builder runs afresh for each route, so the two plans of "both" share no stages. They are
    // told apart by a suffix, as in "cu-isochoric" and "cu-host"; a single route keeps the plain
    // name.
    for (const auto& route : routes) {
      TestBuild b{rd, *t, where, {}};
      b.plan.kind = kind;
      b.plan.name = routes.size() > 1 ? name + "-" + route : name;
      b.plan.undrained = route != "drained";
      b.plan.initial_sig = r.initial_sig;
      b.plan.initial_u = r.initial_u;
      if (kind == "isotropic" || kind == "oedometer")
        build_compression(b, kind == "oedometer");
      else if (kind == "triaxial")
        build_triaxial(b, route);
      else if (kind == "simple_shear")
        build_simple_shear(b, route);
      else if (kind == "cyclic_triaxial" || kind == "cyclic_simple_shear")
        build_cyclic(b, route, kind == "cyclic_triaxial");
      else
        build_path(b);
      b.plan.overlays = parse_measured(rd, *t, where);
      // Compares final names, suffix included. A test called "a-host" therefore clashes with the
      // host run of a test "a" that uses "both".
      if (std::find(names.begin(), names.end(), b.plan.name) != names.end())
        rd.fail(t, "two tests are named '" + b.plan.name + "'; give each test its own name");
      names.push_back(b.plan.name);
      // The plan is moved out here, so its name has to be copied into `names` first.
      r.tests.push_back(std::move(b.plan));
    }
  }
  return r;
}

// An empty file is not treated specially: it gives empty text, which parses as an empty table and
// then fails in parse_recipe for want of [parameters].
Recipe read_recipe(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RecipeError(path + ": cannot read the recipe file");
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_recipe(ss.str(), path);
}

}  // namespace tervalin::lab
