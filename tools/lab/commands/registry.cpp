/*
 * Creates a new set of command objects, owned by the caller, in a fixed order; in a build without
 * the solver the fit entry remains but only reports an error.
 */
#include "lab/commands/command.h"

namespace tervalin::lab {

std::vector<std::unique_ptr<Command>> laboratory_commands() {
  std::vector<std::unique_ptr<Command>> commands;
  commands.push_back(make_list_command());
  commands.push_back(make_run_command());
  commands.push_back(make_converge_command());
  commands.push_back(make_plot_command());
  commands.push_back(make_sweep_command());
  commands.push_back(make_compare_command());
  commands.push_back(make_report_command());
  commands.push_back(make_fit_command());
  return commands;
}

}  // namespace tervalin::lab
