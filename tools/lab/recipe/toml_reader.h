#pragma once
// The typed TOML reader of the recipe: every value read through it is
// checked, and every error names the file, the line and the key. Internal
// to recipe/.
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lab/foundation/programme.h"
#include "lab/recipe/recipe.h"

namespace tervalin::lab::recipe_detail {

namespace fs = std::filesystem;

// The edit distance, for "did you mean" hints on misspelt keys.
inline std::size_t distance(std::string_view a, std::string_view b) {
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

// A number as a stage name shows it.
inline std::string number_text(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {
    dir_ = fs::absolute(fs::path(file_)).parent_path();
  }

  [[noreturn]] void fail(const toml::source_region& at, const std::string& msg) const {
    std::ostringstream s;
    s << file_;
    if (at.begin.line > 0) s << ":" << at.begin.line;
    s << ": " << msg;
    throw RecipeError(s.str());
  }
  [[noreturn]] void fail(const toml::node* n, const std::string& msg) const {
    fail(n ? n->source() : toml::source_region{}, msg);
  }

  // Refuses a key of `t` that is not `allowed` (a table's list in keys.h).
  void only_keys(const toml::table& t, const std::string& where,
                 const std::vector<std::string>& allowed) const {
    for (auto&& [k, v] : t) {
      const std::string_view key = k.str();
      if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
      std::string hint;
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
    const toml::node* n = t.get(key);
    if (!n) {
      if (def) return *def;
      fail(&t, "missing key '" + join(where, key) + "'");
    }
    const double v = number(*n, join(where, key));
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
  std::string choice(const toml::table& t, const std::string& where, std::string_view key,
                     const std::vector<std::string_view>& options,
                     std::optional<std::string_view> def) const {
    auto s = opt_string(t, where, key);
    if (!s) {
      if (def) return std::string(*def);
      fail(&t, "missing key '" + join(where, key) + "'");
    }
    if (std::find(options.begin(), options.end(), *s) == options.end()) {
      std::string list;
      for (auto o : options)
        list += (list.empty() ? "" : ", ") + std::string("\"") + std::string(o) + "\"";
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
      if (a->empty()) fail(n, "key '" + join(where, key) + "' is an empty array");
      for (std::size_t i = 0; i < a->size(); ++i)
        out.push_back(number(*a->get(i), join(where, key) + "[" + std::to_string(i) + "]"));
    } else {
      out.push_back(number(*n, join(where, key)));
    }
    return out;
  }
  Vec6 six(const toml::node& n, const std::string& key) const {
    const toml::array* a = n.as_array();
    if (!a || a->size() != 6)
      fail(&n, "key '" + key + "' must be an array of six numbers (xx, yy, zz, xy, yz, zx)");
    Vec6 v{};
    for (std::size_t i = 0; i < 6; ++i)
      v[i] = number(*a->get(i), key + "[" + std::to_string(i) + "]");
    return v;
  }
  const toml::table* opt_table(const toml::table& t, const std::string& where,
                               std::string_view key) const {
    const toml::node* n = t.get(key);
    if (!n) return nullptr;
    if (!n->is_table()) fail(n, "key '" + join(where, key) + "' must be a table");
    return n->as_table();
  }
  std::string path_of(const std::string& rel) const {
    fs::path p(rel);
    if (p.is_relative()) p = dir_ / p;
    return fs::absolute(p).lexically_normal().string();
  }
  const std::string& file() const { return file_; }

  // Stresses are read in the recipe's unit and kept in kPa, the unit the
  // library computes in.
  void set_kpa_per_unit(double f) { kpa_per_unit_ = f; }
  double kpa(double v) const { return v * kpa_per_unit_; }

  // A warning with the file and line; the run goes on.
  void warn(const toml::node* n, const std::string& msg) const {
    std::ostringstream s;
    s << file_;
    if (n && n->source().begin.line > 0) s << ":" << n->source().begin.line;
    s << ": warning: " << msg;
    // A test read twice (both undrained routes) warns once.
    if (std::find(warnings_.begin(), warnings_.end(), s.str()) == warnings_.end())
      warnings_.push_back(s.str());
  }
  std::vector<std::string> take_warnings() const { return std::move(warnings_); }
  // Warns when a strain target looks like a percentage.
  void check_strain(const toml::node* n, const std::string& key, double v) const {
    if (std::fabs(v) > 0.5) {
      std::ostringstream s;
      s << "key '" << key << "' is a strain of " << v
        << ": strains are fractions, not percent (0.15 for 15 %)";
      warn(n, s.str());
    }
  }

 private:
  std::string file_;
  fs::path dir_;
  double kpa_per_unit_ = 1.0;
  mutable std::vector<std::string> warnings_;
};

// A drained consolidation stage to an isotropic or a K0 stress, when the
// test has one.
std::optional<Stage> parse_consolidation(const Reader& rd, const toml::table& test,
                                         const std::string& where);
std::vector<Stop> parse_stops(const Reader& rd, const toml::table& test, const std::string& where,
                              bool cyclic, std::optional<double>* da_strain);
std::vector<Overlay> parse_measured(const Reader& rd, const toml::table& test,
                                    const std::string& where);

// Refuses, naming the key and why, a parameter set the model has no
// meaning for (ν outside [0, 0.5), a ratio or κ not positive, λ not above
// κ, e₀ not positive).
void check_parameters(const Reader& rd, const toml::table& params, const ParameterSet& p);

// Refuses, naming the key, a parameter set on which the library's task 1
// would stop the process, or whose POP leaves no compression to form pm
// from; warns of a POP that lowers pm.
void check_library_stops(const Reader& rd, const toml::table& params, const ParameterSet& p,
                         const Vec6& sig);

// The initial state of a test: the recipe's [initial], or a test's own
// `initial` table over it (`own`: OCR and POP allowed, replacing the
// parameters' pair for that test).
struct InitialState {
  Vec6 sig{};
  double u = 0;
  std::optional<double> OCR, POP;
};
InitialState parse_initial(const Reader& rd, const toml::table& init, const std::string& where,
                           const InitialState& base, bool own);
// The stages of a consolidation history: `history` is the name of one under
// [histories] (`histories`, may be null) or an array of stage tables.
std::vector<Stage> history_stages(const Reader& rd, const toml::node& history,
                                  const std::string& where, const toml::table* histories,
                                  const Vec6& initial_sig);
// Puts the history's stages before the plan's own.
void prepend_history(TestPlan& plan, const std::vector<Stage>& history);
// The shape of every [histories.NAME] table, checked once whether or not a
// test uses it.
void check_histories(const Reader& rd, const toml::table& histories);
// Coefficients of the stresses in p′, in the triaxial q = σyy − (σxx + σzz)/2
// (signed: negative on the extension side) and in σxx − σzz.
inline constexpr Vec6 kMeanStress{1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, 0, 0, 0};
inline constexpr Vec6 kTriaxialQ{-0.5, 1.0, -0.5, 0, 0, 0};
inline constexpr Vec6 kLateralDifference{1.0, 0, -1.0, 0, 0, 0};
// A drained stage along a constant stress ratio q = eta·p′ (triaxial q;
// eta not a number: the ratio at the stage start), σxx − σzz held, shear
// strains held; p′ (combination 0) ends where its `end` says, held when
// not a number.
Stage constant_ratio_stage(double eta);
// Warns (the run goes on) of each parameter outside the typical range of
// the parameter guide, quoting the recipe's value in its stress unit.
void warn_outside_ranges(const Reader& rd, const toml::table& params, const ParameterSet& p,
                         std::string_view stress_unit, double kpa_per_unit);

// What a test kind's builder reads and fills.
struct TestBuild {
  const Reader& rd;
  const toml::table& t;
  std::string where;
  TestPlan plan;
};

// One row per test kind: the recipe's kind name, whether it shears (and so
// takes drainage and an undrained route), its default drainage, and the
// builder that turns its table into stages.
struct TestKind {
  std::string_view name;
  bool shear;
  bool cyclic;
  void (*build)(TestBuild& b, const std::string& route);
};
const std::vector<TestKind>& test_kinds();

}  // namespace tervalin::lab::recipe_detail
