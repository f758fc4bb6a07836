/*
 * Walks the parsed recipe and warns of stresses whose size suggests a wrong unit.
 * warn_implausible_stresses() works out the size of the [initial] state and starts Checker::walk()
 * at the root; walk() goes down through tables and arrays of tables, carries the reference stress
 * along and hands the numbers under stress keys to check(). Comparisons are made in kPa on
 * absolute values, so the sign of a stress plays no part.
 */
#include "lab/recipe/magnitudes.h"

#include <cmath>
#include <sstream>
#include <string>

namespace tervalin::lab::recipe_detail {

namespace {

// Only the last part of a key counts, not the table it stands in, so a new key with one of these
// names is checked wherever walk() reaches it.
bool is_stress_key(std::string_view k) { return k == "sigma_v" || k == "p" || k == "stress"; }

// The subtrees that hold no stress of a state: parameters (POP has its own
// checks), named sets, the fit, the solver, stop conditions.
bool skipped(std::string_view k) {
  // The names are matched at every depth, so a p inside a test's stop table is passed over too.
  return k == "parameters" || k == "sets" || k == "fit" || k == "solver" || k == "convergence" ||
         k == "units" || k == "stop" || k == "measured" || k == "values";
}

struct Checker {
  const Reader& rd;
  std::string unit;
  double kpa_per_unit;

  // Converts back to the recipe's unit, so the user sees the number as typed: 25000 kPa in a
  // recipe in MPa reads "25 MPa (25000 kPa)".
  std::string amount(double kpa) const {
    std::ostringstream o;
    o << kpa / kpa_per_unit << " " << unit;
    if (unit != "kPa") o << " (" << kpa << " kPa)";
    return o.str();
  }

  // The magnitude of the state a key gives: the largest normal component
  // of `stress`, else the value itself.
  static std::optional<double> magnitude(const toml::node& n, std::string_view key) {
    // Shear components, from the fourth entry on, are ignored: [-100, -50, -50, 30] gives 100. An
    // array without numbers gives 0, which check() lets pass; a stress that is not an array gives
    // nothing.
    if (key == "stress") {
      const toml::array* a = n.as_array();
      if (!a) return std::nullopt;
      double m = 0;
      for (std::size_t i = 0; i < a->size() && i < 3; ++i)
        if (auto v = a->get(i)->value<double>()) m = std::max(m, std::fabs(*v));
      return m;
    }
    return n.value<double>();
  }

  // Each number a key holds: one, or a list of targets.
  template <class F>
  static void each_value(const toml::node& n, std::string_view key, F&& f) {
    // A list such as sigma_v = [50, 100, 200] is three targets, each reported at its own element.
    // A stress array is one state and goes through magnitude() as a whole.
    if (key != "stress" && n.is_array()) {
      for (const toml::node& e : *n.as_array())
        if (auto v = e.value<double>()) f(e, *v);
      return;
    }
    if (auto v = magnitude(n, key)) f(n, *v);
  }

  // Gives at most one warning per value: too high, too low, then far from the initial state. Zero
  // passes all three.
  void check(const toml::node& n, const std::string& key, double value, bool in_situ,
             double initial_kpa) const {
    const double kpa = std::fabs(value) * kpa_per_unit;
    std::ostringstream o;
    const std::string hint =
        unit == "kPa"
            ? "a stress in MPa typed as kPa? (the recipe's unit is kPa, [units] stress)"
            : "a stress in another unit? (the recipe's unit is " + unit + ", [units] stress)";
    if (kpa > kHighestPlausibleKpa) {
      o << "key '" << key << "' is " << amount(kpa) << ", above " << amount(kHighestPlausibleKpa)
        << (in_situ ? " in situ" : "") << ", more than any soil carries: " << hint;
      rd.warn(&n, o.str());
      return;
    }
    if (kpa > 0.0 && kpa < kLowestPlausibleKpa) {
      o << "key '" << key << "' is " << amount(kpa) << ", below 1 kPa"
        << (in_situ ? " in situ" : "")
        << ": the library keeps the mean stress at least 1 kPa (its constants are in kPa), so "
           "it does not compute this state as given; "
        << (unit == "MPa" ? std::string("a stress in kPa typed as MPa? (the recipe's unit is MPa)")
                          : hint);
      rd.warn(&n, o.str());
      return;
    }
    // With an initial state of 100 kPa, a stage at 15000 kPa is reported but one at exactly 10000
    // is not; with 500 kPa, 4 is reported and 5 is not. Initial stresses are themselves the
    // reference and are left out, and an unknown reference of 0 turns the comparison off.
    if (!in_situ && initial_kpa > 0.0 && kpa > 0.0 &&
        (kpa > kOrdersOfMagnitude * initial_kpa || kpa * kOrdersOfMagnitude < initial_kpa)) {
      o << "key '" << key << "' is " << amount(kpa)
        << ", orders of magnitude off the initial state (" << amount(initial_kpa)
        << "): a stage in another unit? (the recipe's unit is " << unit << ")";
      rd.warn(&n, o.str());
    }
  }

  // Walks a table; `initial_kpa` is the magnitude of the initial state the
  // stresses below start from.
  void walk(const toml::table& t, const std::string& where, bool in_situ,
            double initial_kpa) const {
    double here = initial_kpa;
    // A test's own initial state is what its stages start from.
    if (const toml::table* own = t.get_as<toml::table>("initial")) {
      // Done before the loop below, which may reach a test's stages before its initial table.
      // Where both keys are given, stress wins because it is read last.
      for (const char* k : {"sigma_v", "stress"})
        if (const toml::node* n = own->get(k))
          if (auto m = magnitude(*n, k)) here = std::fabs(*m) * kpa_per_unit;
    }
    for (const auto& [k, node] : t) {
      const std::string key =
          where.empty() ? std::string(k.str()) : where + "." + std::string(k.str());
      if (skipped(k.str())) continue;
      if (const toml::table* sub = node.as_table()) {
        // Once set, in_situ holds for everything below an initial table.
        walk(*sub, key, in_situ || k.str() == "initial", here);
      } else if (const toml::array* a = node.as_array(); a && !is_stress_key(k.str())) {
        // Positions are counted from 1, as in read_test(), so both name the first test "test[1]".
        // Elements that are not tables, such as plain strings, are passed over.
        for (std::size_t i = 0; i < a->size(); ++i)
          if (const toml::table* sub = a->get(i)->as_table())
            walk(*sub, key + "[" + std::to_string(i + 1) + "]", in_situ, here);
      } else if (is_stress_key(k.str())) {
        each_value(node, k.str(),
                   [&](const toml::node& n, double v) { check(n, key, v, in_situ, here); });
      }
    }
  }
};

}  // namespace

void warn_implausible_stresses(const Reader& rd, const toml::table& root,
                               std::string_view stress_unit, double kpa_per_unit) {
  const Checker c{rd, std::string(stress_unit), kpa_per_unit};
  // Stays 0 when [initial] gives neither key.
  double initial = 0.0;
  if (const toml::table* init = root.get_as<toml::table>("initial"))
    for (const char* k : {"sigma_v", "stress"})
      if (const toml::node* n = init->get(k))
        if (auto m = Checker::magnitude(*n, k)) initial = std::fabs(*m) * kpa_per_unit;
  c.walk(root, "", false, initial);
}

}  // namespace tervalin::lab::recipe_detail
