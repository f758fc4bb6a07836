// tervalin-lab: the element-test laboratory of the TERVALIN model library.
//   tervalin-lab list                       what the library offers
//   tervalin-lab run RECIPE                 run the tests of a recipe
//   tervalin-lab converge RECIPE            rerun them over several StepSize values
//   tervalin-lab plot TABLE                 draw the figure of a table again
//   tervalin-lab sweep RECIPE --param NAME --values a,b,c   one parameter over values
//   tervalin-lab compare RECIPE RECIPE ...  the same tests with several parameter sets
//   tervalin-lab report OUT_DIR             the report page of a run
//   tervalin-lab fit RECIPE                 fit the [fit] table's parameters to measured curves
// Each command, with its options, is in its own file of commands/; this is
// the dispatcher.
#include <CLI/CLI.hpp>
#include <iostream>

#include "lab/commands/command.h"
#include "lab/commands/command_line.h"
#include "lab/present/gnuplot.h"

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace tervalin::lab;

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The tool writes UTF-8 (κ, α₀, σ′ in list and the summaries): the
  // console is told so, else it shows them in its own code page.
  SetConsoleOutputCP(CP_UTF8);
#endif
  CLI::App app{
      "tervalin-lab: laboratory tests on one stress point of the TERVALIN model library, "
      "driven through its exports as the finite-element host drives a stress point"};
  app.require_subcommand(1);
  GlobalOptions global;
  app.add_option("--library", global.library,
                 "model library to load (default: the one built beside this tool)");
  std::string gnuplot;
  app.add_option("--gnuplot", gnuplot,
                 "gnuplot program to draw the figures with (default: gnuplot on the PATH)");
  // --library and --gnuplot may also follow the command's own arguments.
  app.fallthrough();

  const auto commands = laboratory_commands();
  std::vector<std::pair<CLI::App*, Command*>> subcommands;
  for (const auto& c : commands) {
    CLI::App* sub = app.add_subcommand(std::string(c->name()), std::string(c->description()));
    c->add_options(*sub);
    subcommands.emplace_back(sub, c.get());
  }

  CLI11_PARSE(app, argc, argv);

  if (!gnuplot.empty()) use_gnuplot(absolute(gnuplot));
  try {
    for (const auto& [sub, command] : subcommands)
      if (*sub) return command->run(global, std::cout);
    return 1;  // not reached: CLI11 requires one subcommand
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
}
