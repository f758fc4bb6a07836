#pragma once
// A subcommand of tervalin-lab: its name and line of help, its own
// arguments and options, and what it does with them. main is a dispatcher
// over laboratory_commands().
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace tervalin::lab {

// The options every command takes, before or after its own arguments.
struct GlobalOptions {
  std::string library;  // --library: the model library to load
};

class Command {
 public:
  virtual ~Command() = default;
  virtual std::string_view name() const = 0;
  virtual std::string_view description() const = 0;
  // Adds the command's arguments and options to its subcommand, binding
  // them to the command's own members.
  virtual void add_options(CLI::App& app) = 0;
  // Runs the command once its options are parsed; returns the exit code.
  // Exceptions reach main, which prints them.
  virtual int run(const GlobalOptions& global, std::ostream& out) = 0;
};

// Every command, in the order the help lists them. Each command's file
// makes its own (make_run_command() in run.cpp, ...); the list is written
// out in one place rather than filled by static initialisers, which a
// static library's unreferenced members would never run.
std::vector<std::unique_ptr<Command>> laboratory_commands();

std::unique_ptr<Command> make_list_command();
std::unique_ptr<Command> make_run_command();
std::unique_ptr<Command> make_converge_command();
std::unique_ptr<Command> make_plot_command();
std::unique_ptr<Command> make_sweep_command();
std::unique_ptr<Command> make_compare_command();
std::unique_ptr<Command> make_report_command();
std::unique_ptr<Command> make_fit_command();

}  // namespace tervalin::lab
