/*
 * Runs one recipe several times, each time with another value of a single parameter. The command
 * reads the recipe, loads the library model and sets the run options; sweep_variants then turns
 * the value list into changed copies of the recipe, and compare_variants takes them over, its
 * result being the command's exit code.
 */
#include <CLI/CLI.hpp>
#include <algorithm>

#include "lab/commands/command.h"
#include "lab/commands/command_line.h"
#include "lab/commands/commands.h"
#include "lab/present/text_tables.h"

namespace tervalin::lab {

std::vector<Variant> sweep_variants(const Recipe& recipe, const std::string& param,
                                    const std::vector<double>& values) {
  // The match is exact, so a key in another letter case is refused, and the error lists the keys
  // that would do.
  const auto row = std::find_if(kParams.begin(), kParams.end(),
                                [&](const ParamRow& r) { return r.key == param; });
  if (row == kParams.end()) {
    std::string keys;
    for (const ParamRow& r : kParams) keys += (keys.empty() ? "" : ", ") + std::string(r.key);
    throw RecipeError("--param '" + param + "' is not a parameter; the parameters are " + keys);
  }
  // Callers other than the command line can pass an empty list, which would otherwise give a
  // comparison of nothing.
  if (values.empty()) throw RecipeError("--values needs at least one value");
  std::vector<Variant> out;
  for (double v : values) {
    Variant x{param + " = " + short_number(v, 6), param + "=" + short_number(v, 6), recipe};
    // Each variant holds its own copy of the recipe, so a value never carries over to the next.
    // The parameter gets v unrounded; only the names pass through short_number. A repeated value
    // gives a second variant with the same names.
    x.recipe.params[row->id] = v;
    out.push_back(std::move(x));
  }
  return out;
}

namespace {

class SweepCommand : public Command {
 public:
  std::string_view name() const override { return "sweep"; }
  std::string_view description() const override {
    return "run a recipe for each value of one parameter and draw the series per test";
  }
  void add_options(CLI::App& app) override {
    add_recipe_argument(app, recipe_, "recipe file (TOML)");
    app.add_option("--param", param_, "the parameter to vary (its recipe key)")->required();
    app.add_option("--values", values_, "its values, comma separated")->required()->delimiter(',');
    app.add_option("-o,--output", output_,
                   "output folder (default: out/<recipe name>/sweep-<param>)");
    app.add_option("--test", only_, "run only the named test (repeatable)");
    app.add_flag("--no-progress", no_progress_, "no progress bar");
    figures_.add_to(app);
  }
  int run(const GlobalOptions& global, std::ostream& out) override {
    const Recipe recipe = read_recipe_for(recipe_, only_);
    const LibraryModel model(library_path(global.library, &recipe));
    RunOptions opt;
    opt.progress = progress_mode(no_progress_);
    opt.only = only_;
    figures_.apply(opt);
    opt.output_dir = output_folder(output_, recipe_, "sweep-" + param_);
    // The parameter's name is checked only here, after the recipe and library have loaded.
    return compare_variants(model, sweep_variants(recipe, param_, values_), opt, out);
  }

 private:
  std::string recipe_, output_, param_;
  std::vector<double> values_;
  std::vector<std::string> only_;
  bool no_progress_ = false;
  FigureFlags figures_;
};

}  // namespace

std::unique_ptr<Command> make_sweep_command() { return std::make_unique<SweepCommand>(); }

}  // namespace tervalin::lab
