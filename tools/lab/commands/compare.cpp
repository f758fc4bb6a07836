/*
 * Makes variants of a recipe that differ in their parameters, runs them and overlays their curves.
 * sweep_variants and set_variants build the list; compare_variants runs each entry into its own
 * folder, reads the manifest back from there and, for each test of the first run that the others
 * share, loads the tables and draws one figure. The lists of variants, runs, tables and files are
 * parallel: index k means the same variant in each.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "lab/commands/commands.h"
#include "lab/commands/drawing.h"
#include "lab/present/csv.h"
#include "lab/present/manifest.h"
#include "lab/present/series.h"
#include "lab/present/text_tables.h"

namespace tervalin::lab {

namespace fs = std::filesystem;

namespace {

// The value every variant gives a parameter, or NaN when they differ: the
// critical-state lines of an overlay are drawn only when they are common.
double common_value(const std::vector<Variant>& variants, Param p) {
  // front() needs at least one variant, which compare_variants checks first. The comparison is
  // exact, so values that differ in the last digit count as different.
  const double v = variants.front().recipe.params[p];
  for (const Variant& x : variants)
    if (x.recipe.params[p] != v) return NAN;
  return v;
}

// The exit code of several runs: a failed test (2) before an unusable
// figure (3).
int worse(int a, int b) { return a == 2 || b == 2 ? 2 : std::max(a, b); }

}  // namespace

std::vector<Variant> sweep_variants(const Recipe& recipe, const std::string& param,
                                    const std::vector<double>& values) {
  const auto row = std::find_if(kParams.begin(), kParams.end(),
                                [&](const ParamRow& r) { return r.key == param; });
  if (row == kParams.end()) {
    std::string keys;
    for (const ParamRow& r : kParams) keys += (keys.empty() ? "" : ", ") + std::string(r.key);
    throw RecipeError("--param '" + param + "' is not a parameter; the parameters are " + keys);
  }
  if (values.empty()) throw RecipeError("--values needs at least one value");
  std::vector<Variant> out;
  for (double v : values) {
    // The label and the folder name take the value as short_number writes it, while the parameter
    // itself gets v unchanged.
    Variant x{param + " = " + short_number(v, 6), param + "=" + short_number(v, 6), recipe};
    x.recipe.params[row->id] = v;
    out.push_back(std::move(x));
  }
  return out;
}

int compare_variants(const LibraryModel& model, const std::vector<Variant>& variants,
                     const RunOptions& opt, std::ostream& out) {
  if (variants.empty()) {
    out << "error: nothing to compare\n";
    return 1;
  }
  // The tables of a run are in its recipe's stress unit: curves in two
  // units on one axis would read as a difference of the parameters.
  for (const Variant& v : variants)
    if (v.recipe.stress_unit != variants.front().recipe.stress_unit) {
      out << "error: " << v.label << " gives stresses in " << v.recipe.stress_unit << ", "
          << variants.front().label << " in " << variants.front().recipe.stress_unit
          << "; compare recipes of one stress unit\n";
      return 1;
    }
  fs::create_directories(opt.output_dir);
  // A failed test does not stop the comparison; the codes are merged by worse, where 2 outranks 3:
  // worse(3, 2) is 2, though max would give 3.
  int rc = 0;
  std::vector<Manifest> runs;
  for (const Variant& v : variants) {
    // The copy carries the caller's other choices, such as the selected tests and the step size,
    // into each run.
    RunOptions o = opt;
    o.output_dir = (fs::path(opt.output_dir) / v.folder).string();
    o.plots = false;  // the overlays are the figures of a comparison
    o.report = false;
    out << "\n== " << v.label << " (" << o.output_dir << ")\n";
    rc = worse(rc, run_recipe(model, v.recipe, o, out));
    runs.push_back(read_manifest((fs::path(o.output_dir) / kManifestFile).string()));
  }
  const Recipe& first = variants.front().recipe;
  int drawn = 0;
  // Tests are taken from the first run, so one that just a later run has is neither drawn nor
  // reported.
  for (const ManifestTest& t : runs.front().tests) {
    std::vector<Table> tables;
    std::vector<std::string> files;
    bool everywhere = true;
    for (std::size_t k = 0; k < runs.size() && everywhere; ++k) {
      // Runs are matched by table name, and the kind must agree as well, because the panels are
      // chosen for one kind.
      const ManifestTest* mt = runs[k].test_of_table(t.table);
      everywhere = mt && mt->kind == t.kind;
      if (!everywhere) break;
      files.push_back((fs::path(opt.output_dir) / variants[k].folder / mt->table).string());
      tables.push_back(read_table(files.back()));
    }
    if (!everywhere) {
      out << "compare: " << t.name << " is not in every run (or not of one kind): not drawn\n";
      continue;
    }
    SeriesRequest sr;
    sr.panels = overlay_panels(t.kind);
    sr.title = first.title + ": " + t.name + " (" + t.kind + (t.undrained ? ", undrained" : "") +
               "), " + std::to_string(variants.size()) + " parameter sets";
    sr.output = (fs::path(opt.output_dir) / t.name).string();
    sr.stress_unit = first.stress_unit;
    sr.M_c = common_value(variants, Param::M_c);
    sr.M_e = common_value(variants, Param::M_e);
    sr.strain_percent = opt.strain_percent;
    sr.q_from_zero = opt.q_from_zero;
    // The curves point into tables, so they are added once it is complete: a later push_back could
    // move its elements. tables must also live until draw_series returns.
    for (std::size_t k = 0; k < variants.size(); ++k)
      sr.curves.push_back(
          {&tables[k], files[k], variants[k].label, t.kind, t.undrained, t.shear_stage});
    const std::string err = draw_series(sr);
    if (!err.empty()) {
      out << "compare: figure of " << t.name << " not drawn: " << err << "\n";
      rc = worse(rc, 3);
      continue;
    }
    ++drawn;
  }
  out << "\ncomparison figures in " << opt.output_dir << " (" << drawn
      << " tests, one PNG/SVG each; the runs' tables in one folder per parameter set)\n";
  return rc;
}

}  // namespace tervalin::lab

namespace tervalin::lab {

std::vector<Variant> set_variants(const Recipe& recipe, const std::vector<std::string>& names) {
  if (recipe.parameter_sets.empty())
    throw RecipeError(recipe.file +
                      ": compare needs two or more recipes, or a recipe with parameter sets "
                      "([sets.NAME] tables)");
  // The prefix set- below keeps the folders apart: a set named recipe goes to set-recipe, not into
  // the folder of the recipe's own parameters.
  std::vector<Variant> out{{recipe.title, "recipe", recipe}};
  auto add = [&](const std::pair<std::string, ParameterSet>& set) {
    Variant v{set.first, "set-" + set.first, recipe};
    v.recipe.params = set.second;
    out.push_back(std::move(v));
  };
  // With no names given, the loop after this one has nothing to do; with names, the variants
  // follow the order in which they were asked for.
  if (names.empty())
    for (const auto& set : recipe.parameter_sets) add(set);
  for (const auto& n : names) {
    const auto it = std::find_if(recipe.parameter_sets.begin(), recipe.parameter_sets.end(),
                                 [&](const auto& s) { return s.first == n; });
    if (it == recipe.parameter_sets.end())
      throw RecipeError(recipe.file + ": no parameter set named '" + n + "' in [sets]");
    add(*it);
  }
  return out;
}

}  // namespace tervalin::lab
