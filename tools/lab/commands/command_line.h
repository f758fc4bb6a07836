#pragma once
// What the commands share on the command line: absolute paths, the default
// library and output folders, the progress mode, the figure flags, and the
// recipe of a command that runs tests.
#include <string>
#include <vector>

#include "lab/commands/commands.h"

namespace CLI {
class App;
}

namespace tervalin::lab {

// `p` made absolute and normal.
std::string absolute(const std::string& p);

// The library to load: --library, else the recipe's, else the one built
// beside the tool. Throws std::runtime_error when there is none.
std::string library_path(const std::string& option, const Recipe* recipe);

// out/<recipe name>, absolute, with `sub` below it when not empty; or the
// absolute `option` when one was given.
std::string output_folder(const std::string& option, const std::string& recipe,
                          const std::string& sub = {});

// The recipe file a command takes as its first argument.
void add_recipe_argument(CLI::App& app, std::string& file, const std::string& help);

// A bar on a terminal, lines without one, nothing with --no-progress.
RunOptions::Progress progress_mode(bool no_progress);

// The figure options of every command that draws.
struct FigureFlags {
  bool strain_fraction = false;
  bool q_autoscale = false;
  void add_to(CLI::App& app);
  void apply(RunOptions& opt) const {
    opt.strain_percent = !strain_fraction;
    opt.q_from_zero = !q_autoscale;
  }
};

// The recipe of a command that runs tests: read, its warnings printed to
// std::cerr, and every name of `only` (--test) checked against its tests.
// Throws RecipeError.
Recipe read_recipe_for(const std::string& file, const std::vector<std::string>& only);

}  // namespace tervalin::lab
