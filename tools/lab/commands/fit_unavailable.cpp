// The fit command of a build without the solver (Ceres Solver is not built for
// Windows): it takes a recipe as the fit command does and says where to fit.
#include <CLI/CLI.hpp>
#include <iostream>

#include "lab/commands/command.h"
#include "lab/commands/command_line.h"

namespace tervalin::lab {

namespace {

class FitUnavailableCommand : public Command {
 public:
  std::string_view name() const override { return "fit"; }
  std::string_view description() const override {
    return "fit the parameters of the recipe's [fit] table to its measured curves (not in this "
           "build)";
  }
  void add_options(CLI::App& app) override {
    add_recipe_argument(app, recipe_, "recipe file (TOML) with a [fit] table");
    app.allow_extras();
  }
  int run(const GlobalOptions&, std::ostream&) override {
    std::cerr << "error: this build of the laboratory has no fit command (its solver, "
                 "Ceres Solver, is not built for Windows): fit with the Linux build\n";
    return 1;
  }

 private:
  std::string recipe_;
};

}  // namespace

std::unique_ptr<Command> make_fit_command() { return std::make_unique<FitUnavailableCommand>(); }

}  // namespace tervalin::lab
