/*
 * Runs the same tests under several parameter sets and overlays the resulting curves test by test.
 * The command turns its arguments into variants, either one per recipe file or the own and named
 * sets of a single recipe, and hands them to compare_variants. That function puts each variant
 * through run_recipe into a folder of its own, reads the manifests and tables back from disk, and
 * draws a figure for each test that the finished runs have in common.
 */
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "lab/commands/command.h"
#include "lab/commands/command_line.h"
#include "lab/commands/commands.h"
#include "lab/commands/drawing.h"
#include "lab/drive/interrupt.h"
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
  // The list must not be empty. The comparison is exact, so 1.2 and 1.2001 already give NaN.
  const double v = variants.front().recipe.params[p];
  for (const Variant& x : variants)
    if (x.recipe.params[p] != v) return NAN;
  return v;
}

// The exit code of several runs: a failed test (2) before an unusable
// figure (3).
int worse(int a, int b) { return a == 2 || b == 2 ? 2 : std::max(a, b); }

}  // namespace

// Works in two passes, first the runs and then the figures, since an overlay needs the tables of
// all finished variants. A failed run or figure is noted in rc and the rest still get their turn.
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
  const InterruptGuard interrupts(true);
  int rc = 0;
  std::vector<Manifest> runs;
  std::vector<Variant> done;  // the variants that ran, whole or interrupted
  for (const Variant& v : variants) {
    // Skips rather than leaves the loop, so that each variant not reached is named in the output.
    if (interrupt_requested()) {
      out << "\n== " << v.label << ": not run: interrupted (Ctrl-C)\n";
      continue;
    }
    // A copy, so the overrides below stay local to this run while the test selection and progress
    // mode carry over.
    RunOptions o = opt;
    o.output_dir = (fs::path(opt.output_dir) / v.folder).string();
    o.plots = false;  // the overlays are the figures of a comparison
    o.report = false;
    out << "\n== " << v.label << " (" << o.output_dir << ")\n";
    rc = worse(rc, run_recipe(model, v.recipe, o, out));
    // The manifest is the file run_recipe has just written, so this must follow the run. runs and
    // done are extended together: runs[k] belongs to done[k].
    runs.push_back(read_manifest((fs::path(o.output_dir) / kManifestFile).string()));
    done.push_back(v);
  }
  // After a Ctrl-C the overlays are drawn of the variants that ran.
  const bool interrupted = interrupt_requested();
  const std::vector<Variant>& drawn_variants = done;
  // variants is not empty here, so nothing done means the interrupt came before the first run; the
  // front() calls below rely on this return.
  if (done.empty()) return kInterruptedExit;
  const Recipe& first = drawn_variants.front().recipe;
  int drawn = 0;
  // The first finished run names the tests; one that exists only in a later run is not looked at.
  for (const ManifestTest& t : runs.front().tests) {
    std::vector<Table> tables;
    std::vector<std::string> files;
    bool everywhere = true;
    for (std::size_t k = 0; k < runs.size() && everywhere; ++k) {
      // Runs are matched by table file name. The kind must agree too, because the panels are
      // chosen from the kind in the first run.
      const ManifestTest* mt = runs[k].test_of_table(t.table);
      everywhere = mt && mt->kind == t.kind;
      if (!everywhere) break;
      files.push_back((fs::path(opt.output_dir) / drawn_variants[k].folder / mt->table).string());
      tables.push_back(read_table(files.back()));
    }
    if (!everywhere) {
      out << "compare: " << t.name << " is not in every run (or not of one kind): not drawn\n";
      continue;
    }
    SeriesRequest sr;
    sr.panels = overlay_panels(t.kind);
    sr.title = first.title + ": " + t.name + " (" + t.kind + (t.undrained ? ", undrained" : "") +
               "), " + std::to_string(drawn_variants.size()) + " parameter sets";
    sr.output = (fs::path(opt.output_dir) / t.name).string();
    sr.stress_unit = first.stress_unit;
    sr.M_c = common_value(drawn_variants, Param::M_c);
    sr.M_e = common_value(drawn_variants, Param::M_e);
    sr.strain_percent = opt.strain_percent;
    sr.q_from_zero = opt.q_from_zero;
    // The addresses of the tables are taken only now that the vector is complete; a push_back
    // after this could move the tables and leave the curves pointing at freed memory.
    for (std::size_t k = 0; k < drawn_variants.size(); ++k)
      sr.curves.push_back(
          {&tables[k], files[k], drawn_variants[k].label, t.kind, t.undrained, t.shear_stage});
    const std::string err = draw_series(sr);
    if (!err.empty()) {
      out << "compare: figure of " << t.name << " not drawn: " << err << "\n";
      // A figure that fails gives 3 unless a test has already failed: worse(2, 3) stays 2,
      // worse(0, 3) becomes 3.
      rc = worse(rc, 3);
      continue;
    }
    ++drawn;
  }
  out << "\ncomparison figures in " << opt.output_dir << " (" << drawn
      << (drawn == 1 ? " test" : " tests")
      << ", one PNG/SVG each; the runs' tables in one folder per parameter set)\n";
  // An interrupt replaces whatever code the finished runs gave.
  return interrupted ? kInterruptedExit : rc;
}

}  // namespace tervalin::lab

namespace tervalin::lab {

// Each variant is a full copy of the recipe with only its params replaced, so tests, solver
// settings and stress unit are the same throughout.
std::vector<Variant> set_variants(const Recipe& recipe, const std::vector<std::string>& names) {
  if (recipe.parameter_sets.empty())
    throw RecipeError(recipe.file +
                      ": compare needs two or more recipes, or a recipe with parameter sets "
                      "([sets.NAME] tables)");
  // The prefix set- given to the others keeps a set that happens to be named recipe out of this
  // first entry's folder.
  std::vector<Variant> out{{recipe.title, "recipe", recipe}};
  auto add = [&](const std::pair<std::string, ParameterSet>& set) {
    Variant v{set.first, "set-" + set.first, recipe};
    v.recipe.params = set.second;
    out.push_back(std::move(v));
  };
  // With no names given, the loop after this one has nothing to do; otherwise the variants follow
  // the order of names, not that of the recipe.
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

namespace {

class CompareCommand : public Command {
 public:
  std::string_view name() const override { return "compare"; }
  std::string_view description() const override {
    return "run the same tests with several parameter sets (recipes, or the [sets] of one "
           "recipe) and overlay them per test";
  }
  void add_options(CLI::App& app) override {
    app.add_option("recipes", recipes_, "recipe files (TOML); the first names the tests")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--sets", set_names_,
                   "with one recipe: the parameter sets of its [sets] table to compare "
                   "(default: all of them, after the recipe's own)")
        ->delimiter(',');
    app.add_option("-o,--output", output_, "output folder (default: out/<recipe name>/compare)");
    app.add_option("--test", only_, "run only the named test (repeatable)");
    app.add_flag("--no-progress", no_progress_, "no progress bar");
    figures_.add_to(app);
  }
  int run(const GlobalOptions& global, std::ostream& out) override {
    const Recipe recipe = read_recipe_for(recipes_.front(), only_);
    // One library serves the whole comparison; its path is worked out from the global option and
    // the first recipe alone.
    const LibraryModel model(library_path(global.library, &recipe));
    RunOptions opt;
    opt.progress = progress_mode(no_progress_);
    opt.only = only_;
    figures_.apply(opt);
    opt.output_dir = output_folder(output_, recipes_.front(), "compare");
    std::vector<Variant> variants;
    if (recipes_.size() > 1) {
      if (!set_names_.empty())
        throw RecipeError("--sets chooses among the [sets] of one recipe; give one recipe");
      for (const auto& file : recipes_) {
        Recipe r = read_recipe(absolute(file));
        // The file stem is both label and folder name: soils/soft.toml gives soft.
        const std::string stem = fs::path(file).stem().string();
        variants.push_back({stem, stem, std::move(r)});
      }
    } else {
      variants = set_variants(recipe, set_names_);
    }
    return compare_variants(model, variants, opt, out);
  }

 private:
  std::vector<std::string> recipes_, set_names_, only_;
  std::string output_;
  bool no_progress_ = false;
  FigureFlags figures_;
};

}  // namespace

std::unique_ptr<Command> make_compare_command() { return std::make_unique<CompareCommand>(); }

}  // namespace tervalin::lab
