/*
 * Prints the model's catalogue followed by a guide to its parameters. The command loads the
 * library named by the global options and hands the model to list_library, which takes any output
 * stream and so can be called without the command.
 */
#include <CLI/CLI.hpp>

#include "lab/commands/command.h"
#include "lab/commands/command_line.h"
#include "lab/commands/commands.h"
#include "lab/present/text_tables.h"
#include "lab/recipe/parameter_guide.h"

namespace tervalin::lab {

void list_library(const LibraryModel& model, std::ostream& out) {
  print_catalogue(model.path(), model.catalogue(), out);
  // What each parameter means and its typical range, from the parameter
  // guide (docs/parameters.md has the reasoning).
  out << "\nwhat the parameters mean (typical range from soft to stiff clays; "
         "docs/parameters.md):\n";
  for (const ParameterGuideRow& g : kParameterGuide) {
    std::string key(g.key);
    // Pads the key to 10 characters, or by one space if it is longer, so that the meaning never
    // touches it. With the two leading spaces a short key's meaning starts at column 12, where the
    // next line's indent also ends.
    key.resize(std::max<std::size_t>(key.size() + 1, 10), ' ');
    out << "  " << key << g.meaning;
    if (const std::string r = typical_range(g); !r.empty()) out << " [typical " << r << "]";
    out << "\n" << std::string(12, ' ') << "fixed by: " << g.fixed_by << "\n";
  }
}

namespace {

class ListCommand : public Command {
 public:
  std::string_view name() const override { return "list"; }
  std::string_view description() const override {
    return "list the model, its parameters with units and its state variables";
  }
  void add_options(CLI::App&) override {}
  int run(const GlobalOptions& global, std::ostream& out) override {
    const LibraryModel model(library_path(global.library, nullptr));
    list_library(model, out);
    return 0;
  }
};

}  // namespace

std::unique_ptr<Command> make_list_command() { return std::make_unique<ListCommand>(); }

}  // namespace tervalin::lab
