// tervalin-lab: the element-test laboratory of the TERVALIN model library.
//   tervalin-lab list                       what the library offers
//   tervalin-lab run RECIPE                 run the tests of a recipe
//   tervalin-lab converge RECIPE            rerun them over several StepSize values
//   tervalin-lab plot TABLE                 draw the figure of a table again
//   tervalin-lab sweep RECIPE --param NAME --values a,b,c   one parameter over values
//   tervalin-lab compare RECIPE RECIPE ...  the same tests with several parameter sets
//   tervalin-lab report OUT_DIR             the report page of a run
//   tervalin-lab fit RECIPE                 fit the [fit] table's parameters to measured curves
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>

#include "hostlib/host_library.h"
#include "lab/commands/commands.h"
#include "lab/present/gnuplot.h"
#include "lab/recipe/recipe.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace fs = std::filesystem;
using namespace tervalin::lab;

namespace {

// Works on the text of the path: the current directory is put in front of a relative path, then
// "." and ".." are folded. From /work, "a/../b.toml" gives /work/b.toml. The path need not exist,
// and symbolic links are not resolved.
std::string absolute(const std::string& p) { return fs::absolute(p).lexically_normal().string(); }

// Takes the first source that names a library: the --library option, then the recipe's own entry,
// then the default place beside the tool. recipe may be null, as the list command has none. The
// recipe's entry is returned as it stands, without passing through absolute(). Throws when all
// three give nothing, so call it inside main's try block.
std::string library_path(const std::string& option, const Recipe* recipe) {
  if (!option.empty()) return absolute(option);
  if (recipe && recipe->library) return *recipe->library;
  const std::string beside = tervalin::host::default_library_path();
  if (beside.empty())
    throw std::runtime_error("cannot find the library beside the tool; give --library PATH");
  return beside;
}

// stem() drops the folder and the last extension: "recipes/clay.toml" gives out/clay under the
// current directory. Recipes of the same file name in different folders therefore share one output
// folder.
std::string default_output(const std::string& recipe) {
  return absolute((fs::path("out") / fs::path(recipe).stem()).string());
}

}  // namespace

// Works in three stages: declare the options, parse the arguments, then enter the branch of the
// chosen command. The parser writes into local variables bound by reference, so these have to be
// declared before their options and stay alive until the parse. Errors caught below end in exit
// code 1; otherwise the command's own result is the exit code.
int main(int argc, char** argv) {
#if defined(_WIN32)
  // The tool writes UTF-8 (κ, α₀, σ′ in list and the summaries): the
  // console is told so, else it shows them in its own code page.
  SetConsoleOutputCP(CP_UTF8);
#endif
  CLI::App app{
      "tervalin-lab: laboratory tests on one stress point of the TERVALIN model library, "
      "driven through its exports as the finite-element host drives a stress point"};
  // Exactly one command per call. This lets several commands bind the same variables (recipe_file,
  // output, only) without overwriting each other.
  app.require_subcommand(1);
  std::string library;
  app.add_option("--library", library,
                 "model library to load (default: the one built beside this tool)");
  std::string gnuplot;
  app.add_option("--gnuplot", gnuplot,
                 "gnuplot program to draw the figures with (default: gnuplot on the PATH)");
  // --library and --gnuplot may also follow the command's own arguments.
  app.fallthrough();

  auto* list = app.add_subcommand(
      "list", "list the model, its parameters with units and its state variables");

  // Shared by the commands that take a recipe. An output that is still empty after the parse means
  // the option was not given, and each branch then builds its own default folder.
  std::string recipe_file, output;
  bool no_plots = false, no_progress = false, keep_trace = false;
  double step_size = 0;
  std::vector<std::string> only;
  auto* run =
      app.add_subcommand("run", "run the tests of a recipe; writes tables, figures and a summary");
  run->add_option("recipe", recipe_file, "recipe file (TOML)")
      ->required()
      ->check(CLI::ExistingFile);
  run->add_option("-o,--output", output, "output folder (default: out/<recipe name>)");
  run->add_flag("--no-plots", no_plots, "write the tables only");
  run->add_flag("--no-progress", no_progress, "no progress bar");
  // The option's handle is kept because the number cannot tell whether --step-size was given:
  // step_size starts at 0, and that 0 must not replace the recipe's value.
  auto* ss_opt =
      run->add_option("--step-size", step_size, "StepSize to use instead of the recipe's");
  run->add_option("--test", only, "run only the named test (repeatable)");
  run->add_flag("--keep-trace", keep_trace,
                "keep the library's error log (it traces every sub-step)");
  bool report = false, strain_fraction = false, q_autoscale = false;
  run->add_flag("--report", report, "write the report page report.html in the output folder");
  // Figure options of every command that draws.
  auto figure_flags = [&](CLI::App* cmd) {
    cmd->add_flag("--strain-fraction", strain_fraction,
                  "strains on the figures as fractions (default: in %; tables keep fractions)");
    cmd->add_flag("--q-autoscale", q_autoscale,
                  "q and tau axes fitted to the curves (default: from zero)");
  };
  figure_flags(run);

  // Stays empty unless --step-sizes is given; the step sizes held by the recipe are used then.
  // With the comma as delimiter, "1,4,16" arrives as three values.
  std::vector<double> sizes;
  auto* conv = app.add_subcommand(
      "converge", "rerun a recipe over several StepSize values and compare the end states");
  conv->add_option("recipe", recipe_file, "recipe file (TOML)")
      ->required()
      ->check(CLI::ExistingFile);
  conv->add_option("-o,--output", output, "output folder (default: out/<recipe name>/convergence)");
  conv->add_option(
          "--step-sizes", sizes,
          "StepSize values (default: the recipe's [convergence] step_sizes, or 1 4 16 64 -1)")
      ->delimiter(',');
  conv->add_option("--test", only, "compare only the named test (repeatable)");
  conv->add_flag("--no-progress", no_progress, "no progress bar");
  conv->add_flag("--keep-trace", keep_trace,
                 "keep the library's error log (it traces every sub-step)");

  std::string table, kind, unit;
  bool undrained = false;
  double M_c = 0, M_e = 0;
  int shear_stage = 0;
  auto* plot = app.add_subcommand("plot", "draw the PNG and SVG figure of a results table");
  plot->add_option("table", table, "results table (CSV written by run)")
      ->required()
      ->check(CLI::ExistingFile);
  plot->add_option("-o,--output", output,
                   "figure path without extension (default: beside the table)");
  // The handles of this and the next options record whether each was given. Only given ones are
  // copied into PlotOptions, so an absent --M_c is not mistaken for a ratio of 0.
  auto* kind_opt =
      plot->add_option("--kind", kind,
                       "panels: isotropic, oedometer, triaxial, simple_shear, cyclic_triaxial, "
                       "cyclic_simple_shear, path or general (default: as the run recorded it)");
  auto* undrained_opt =
      plot->add_flag("--undrained", undrained, "add the excess pore pressure panel");
  auto* mc_opt = plot->add_option(
      "--M_c", M_c, "critical-state ratio in compression for the q-p' panel (default: the run's)");
  auto* me_opt = plot->add_option(
      "--M_e", M_e, "critical-state ratio in extension for the q-p' panel (default: the run's)");
  auto* unit_opt =
      plot->add_option("--stress-unit", unit, "stress unit of the table (default: the run's)");
  auto* stage_opt =
      plot->add_option("--stage", shear_stage,
                       "show only this stage in the stress-strain panels, strains from its start");

  // The words are taken two at a time: "eps_yy q_signed p q_signed" becomes the pairs (eps_yy,
  // q_signed) and (p, q_signed), the x column first in each.
  std::vector<std::pair<std::string, std::string>> columns;
  plot->add_option("--columns", columns,
                   "panels of chosen columns instead of the kind's: X Y pairs, e.g. "
                   "--columns eps_yy q_signed p q_signed")
      ->expected(-2);
  figure_flags(plot);

  std::string param;
  std::vector<double> values;
  auto* sweep = app.add_subcommand(
      "sweep", "run a recipe for each value of one parameter and draw the series per test");
  sweep->add_option("recipe", recipe_file, "recipe file (TOML)")
      ->required()
      ->check(CLI::ExistingFile);
  sweep->add_option("--param", param, "the parameter to vary (its recipe key)")->required();
  sweep->add_option("--values", values, "its values, comma separated")->required()->delimiter(',');
  sweep->add_option("-o,--output", output,
                    "output folder (default: out/<recipe name>/sweep-<param>)");
  sweep->add_option("--test", only, "run only the named test (repeatable)");
  sweep->add_flag("--no-progress", no_progress, "no progress bar");
  figure_flags(sweep);

  // compare takes a list where the other commands take one file. One entry means the sets inside
  // that recipe are compared, several mean the files are compared with each other.
  std::vector<std::string> recipes;
  std::vector<std::string> set_names;
  auto* compare = app.add_subcommand(
      "compare",
      "run the same tests with several parameter sets (recipes, or the [sets] of one recipe) "
      "and overlay them per test");
  compare->add_option("recipes", recipes, "recipe files (TOML); the first names the tests")
      ->required()
      ->check(CLI::ExistingFile);
  compare
      ->add_option("--sets", set_names,
                   "with one recipe: the parameter sets of its [sets] table to compare "
                   "(default: all of them, after the recipe's own)")
      ->delimiter(',');
  compare->add_option("-o,--output", output, "output folder (default: out/<recipe name>/compare)");
  compare->add_option("--test", only, "run only the named test (repeatable)");
  compare->add_flag("--no-progress", no_progress, "no progress bar");
  figure_flags(compare);

  std::string report_dir;
  auto* report_cmd = app.add_subcommand(
      "report", "write the report page (one self-contained HTML file) of a run's output folder");
  report_cmd->add_option("output_dir", report_dir, "the output folder of a run")
      ->required()
      ->check(CLI::ExistingDirectory);
  // Zero is not a valid thread count, as the check on the option refuses it. The variable is read
  // only when --threads was given.
  std::size_t fit_threads = 0;
  auto* fitc = app.add_subcommand(
      "fit", "fit the parameters of the recipe's [fit] table to its measured curves");
  fitc->add_option("recipe", recipe_file, "recipe file (TOML) with a [fit] table")
      ->required()
      ->check(CLI::ExistingFile);
  fitc->add_option("-o,--output", output, "output folder (default: out/<recipe name>/fit)");
  fitc->add_flag("--no-plots", no_plots, "write the tables only");
  fitc->add_flag("--no-progress", no_progress, "no progress line");
  auto* threads_opt =
      fitc->add_option("--threads", fit_threads, "threads instead of [fit.budget] threads")
          ->check(CLI::PositiveNumber);

  // The macro returns from main on a wrong argument and also after --help, with the exit code
  // CLI11 chooses. Below this line the required arguments are present and the file and folder
  // checks have passed.
  CLI11_PARSE(app, argc, argv);

  // Has to precede the commands, since they may draw. A relative value is taken from the current
  // directory and not searched for on the PATH.
  if (!gnuplot.empty()) use_gnuplot(absolute(gnuplot));
  try {
    // list, plot and report are handled before the recipe is read, because they have none:
    // recipe_file is still empty for them.
    if (*list) {
      LibraryModel model(library_path(library, nullptr));
      list_library(model, std::cout);
      return 0;
    }
    if (*plot) {
      PlotOptions po;
      po.table = absolute(table);
      po.output = output.empty()
                      ? absolute((fs::path(table).parent_path() / fs::path(table).stem()).string())
                      : absolute(output);
      if (*kind_opt) po.kind = kind;
      if (*undrained_opt) po.undrained = undrained;
      if (*mc_opt) po.M_c = M_c;
      if (*me_opt) po.M_e = M_e;
      if (*unit_opt) po.stress_unit = unit;
      if (*stage_opt) po.stage = shear_stage;
      po.columns = columns;
      po.strain_percent = !strain_fraction;
      po.q_from_zero = !q_autoscale;
      return plot_table(po, std::cout);
    }
    if (*report_cmd) return write_report_page(absolute(report_dir), std::cout);
    // The first recipe stands for the whole comparison from here on: it supplies the test names to
    // check, the library and the default output folder.
    if (*compare) recipe_file = recipes.front();
    const Recipe recipe = read_recipe(absolute(recipe_file));
    for (const auto& w : recipe.warnings) std::cerr << w << "\n";
    // A misspelt --test stops the command before the library is loaded, instead of running
    // nothing. Names are compared exactly, including case. The list is empty for fit, which has no
    // such option, and the loop then does nothing.
    for (const auto& name : only) {
      bool found = false;
      for (const auto& t : recipe.tests) found = found || t.name == name;
      if (!found) {
        std::cerr << "error: the recipe has no test named '" << name << "'\n";
        return 1;
      }
    }
    // One model serves the whole command. In a comparison of several recipes, the library is
    // chosen from --library or the first recipe, and all variants run on it.
    LibraryModel model(library_path(library, &recipe));
    if (*fitc) {
#if defined(TERVALIN_LAB_FIT)
      FitOptions fo;
      fo.output_dir = output.empty()
                          ? absolute((fs::path(default_output(recipe_file)) / "fit").string())
                          : absolute(output);
      fo.plots = !no_plots;
      // Off wins over the rest. Otherwise isatty decides: a bar needs a terminal to redraw itself,
      // while output sent to a file or pipe gets plain lines.
      fo.progress = no_progress ? RunOptions::Progress::Off
                                : (isatty(STDOUT_FILENO) ? RunOptions::Progress::Bar
                                                         : RunOptions::Progress::Lines);
      if (*threads_opt) fo.threads = fit_threads;
      return fit_recipe(model, recipe, fo, std::cout);
#else
      (void)threads_opt;
      std::cerr << "error: this build of the laboratory has no fit command (its optimiser, "
                   "NLopt, is not built for Windows): fit with the Linux build\n";
      return 1;
#endif
    }
    // Settings common to run, sweep, compare and converge; each branch adds its own output folder.
    // A flag that a command does not declare keeps its initial value, so sweep, which has no
    // --no-plots, always asks for plots.
    RunOptions opt;
    opt.plots = !no_plots;
    opt.progress = no_progress ? RunOptions::Progress::Off
                               : (isatty(STDOUT_FILENO) ? RunOptions::Progress::Bar
                                                        : RunOptions::Progress::Lines);
    opt.only = only;
    opt.keep_trace = keep_trace;
    opt.strain_percent = !strain_fraction;
    opt.q_from_zero = !q_autoscale;
    if (*run) {
      opt.output_dir = output.empty() ? default_output(recipe_file) : absolute(output);
      // Left unset without --step-size, so that the recipe's value holds.
      if (*ss_opt) opt.step_size = step_size;
      opt.report = report;
      return run_recipe(model, recipe, opt, std::cout);
    }
    if (*sweep) {
      // The parameter's name is part of the default folder: sweeping kappa for clay.toml gives
      // out/clay/sweep-kappa, apart from a sweep of another parameter. A second sweep of the same
      // parameter uses the same folder.
      opt.output_dir =
          output.empty()
              ? absolute((fs::path(default_output(recipe_file)) / ("sweep-" + param)).string())
              : absolute(output);
      return compare_variants(model, sweep_variants(recipe, param, values), opt, std::cout);
    }
    if (*compare) {
      opt.output_dir = output.empty()
                           ? absolute((fs::path(default_output(recipe_file)) / "compare").string())
                           : absolute(output);
      std::vector<Variant> variants;
      // Several files and --sets exclude each other, because set names are looked up in a single
      // recipe. The conflict is reported as a RecipeError and ends in exit code 1 like a faulty
      // recipe.
      if (recipes.size() > 1) {
        if (!set_names.empty())
          throw RecipeError("--sets chooses among the [sets] of one recipe; give one recipe");
        // The first file is read again here, so every variant is built alike and owns its recipe.
        // The file's stem serves for both text fields: clay.toml becomes "clay".
        for (const auto& file : recipes) {
          Recipe r = read_recipe(absolute(file));
          const std::string stem = fs::path(file).stem().string();
          variants.push_back({stem, stem, std::move(r)});
        }
      } else {
        variants = set_variants(recipe, set_names);
      }
      return compare_variants(model, variants, opt, std::cout);
    }
    // Only converge gets this far: one command is required, and the branches of all others have
    // returned. A new command needs its branch above this point, or it would run as converge.
    opt.output_dir =
        output.empty() ? absolute((fs::path(default_output(recipe_file)) / "convergence").string())
                       : absolute(output);
    return convergence_report(model, recipe, sizes.empty() ? recipe.step_sizes : sizes, opt,
                              std::cout);
  } catch (const RecipeError& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
}
