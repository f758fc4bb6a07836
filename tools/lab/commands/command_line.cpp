/*
 * Turns command-line values into what the commands work with: paths, a progress mode, figure flags
 * and a checked recipe. Paths given as options are made absolute against the current folder, and
 * defaults step in only when an option is empty.
 */
#include "lab/commands/command_line.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>

#include "hostlib/host_library.h"

namespace tervalin::lab {

namespace fs = std::filesystem;

// The path need not exist: .. is removed by text alone, without following symbolic links.
std::string absolute(const std::string& p) { return fs::absolute(p).lexically_normal().string(); }

std::string library_path(const std::string& option, const Recipe* recipe) {
  if (!option.empty()) return absolute(option);
  // The recipe's path is returned as it stands; recipe may be null.
  if (recipe && recipe->library) return *recipe->library;
  const std::string beside = tervalin::host::default_library_path();
  if (beside.empty())
    throw std::runtime_error("cannot find the library beside the tool; give --library PATH");
  return beside;
}

std::string output_folder(const std::string& option, const std::string& recipe,
                          const std::string& sub) {
  if (!option.empty()) return absolute(option);
  // For cases/clay.txt and sub fine this gives out/clay/fine under the current folder.
  fs::path dir = fs::path("out") / fs::path(recipe).stem();
  if (!sub.empty()) dir /= sub;
  return absolute(dir.string());
}

void add_recipe_argument(CLI::App& app, std::string& file, const std::string& help) {
  app.add_option("recipe", file, help)->required()->check(CLI::ExistingFile);
}

RunOptions::Progress progress_mode(bool no_progress) {
  if (no_progress) return RunOptions::Progress::Off;
  return isatty(STDOUT_FILENO) ? RunOptions::Progress::Bar : RunOptions::Progress::Lines;
}

// CLI11 keeps references to these members, so the object must outlive the parsing.
void FigureFlags::add_to(CLI::App& app) {
  app.add_flag("--strain-fraction", strain_fraction,
               "strains on the figures as fractions (default: in %; tables keep fractions)");
  app.add_flag("--q-autoscale", q_autoscale,
               "q and tau axes fitted to the curves (default: from zero)");
}

Recipe read_recipe_for(const std::string& file, const std::vector<std::string>& only) {
  Recipe recipe = read_recipe(absolute(file));
  for (const auto& w : recipe.warnings) std::cerr << w << "\n";
  for (const auto& name : only) {
    bool found = false;
    for (const auto& t : recipe.tests) found = found || t.name == name;
    // selected_tests would silently skip an unknown name, so a misspelt one is stopped here.
    if (!found) throw RecipeError("the recipe has no test named '" + name + "'");
  }
  return recipe;
}

}  // namespace tervalin::lab
