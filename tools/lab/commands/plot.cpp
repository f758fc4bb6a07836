/*
 * Draws the figure of one results table by writing a gnuplot script and running it. The command
 * passes on only the options the user gave; plot_table fills each gap from the manifest beside the
 * table, then from a fixed default. It settles the kind of figure, reads the table, checks the
 * stage and only then writes the script. Bad input returns 1, while a failure to make the script
 * or the figure returns 3.
 */
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "lab/commands/command.h"
#include "lab/commands/command_line.h"
#include "lab/commands/commands.h"
#include "lab/present/csv.h"
#include "lab/present/figures.h"
#include "lab/present/gnuplot.h"
#include "lab/present/manifest.h"

namespace tervalin::lab {

namespace fs = std::filesystem;

int plot_table(const PlotOptions& opt, std::ostream& out) {
  // What the run recorded of this table, when its manifest is beside it.
  std::optional<Manifest> manifest;
  // Null when no manifest lies beside the table, so each use below checks it before reading a
  // recorded value.
  const ManifestTest* test = nullptr;
  const fs::path mfile = fs::path(opt.table).parent_path() / kManifestFile;
  try {
    // A missing manifest is no error, since a table may stand alone; one that exists but cannot be
    // read ends the command instead of falling back to defaults unnoticed.
    if (fs::exists(mfile)) {
      manifest = read_manifest(mfile.string());
      test = manifest->test_of_table(fs::path(opt.table).filename().string());
    }
  } catch (const std::exception& e) {
    out << "error: " << e.what() << "\n";
    return 1;
  }
  FigureRequest f;
  // The kind is resolved before the table is read, because an unknown one, whether given or
  // recorded, can be refused without it.
  f.kind = opt.kind.value_or(test ? test->kind : "general");
  const auto family = figure_family(f.kind);
  if (!family) {
    out << "error: unknown --kind '" << f.kind << "'; known kinds: " << figure_kinds() << "\n";
    return 1;
  }
  f.undrained = opt.undrained.value_or(test && test->undrained);
  // The critical-state lines only where the ratios are known: given, or
  // recorded by the run. A table of unknown origin gets none.
  f.M_c = opt.M_c.value_or(manifest ? manifest->M_c : NAN);
  f.M_e = opt.M_e.value_or(manifest ? manifest->M_e : NAN);
  f.stress_unit = opt.stress_unit.value_or(manifest ? manifest->stress_unit : "kPa");
  // 0 stands for no chosen stage and skips the range check below.
  f.shear_stage = opt.stage.value_or(test ? test->shear_stage : 0);
  f.csv = opt.table;
  f.columns = opt.columns;
  f.strain_percent = opt.strain_percent;
  f.q_from_zero = opt.q_from_zero;
  f.output = opt.output;
  f.title = fs::path(opt.table).stem().string();
  Table table;
  try {
    table = read_table(opt.table);
  } catch (const std::exception& e) {
    out << "error: " << e.what() << "\n";
    return 1;
  }
  // The check covers a recorded stage as well as a given one. The highest value in the stage
  // column is the limit: with stages 1 to 3, both 4 and -1 are refused. A table without that
  // column leaves the limit at 0, so every nonzero stage is refused.
  if (f.shear_stage != 0) {
    const Column* st = table.find("stage");
    double last = 0;
    if (st)
      for (double v : st->values) last = std::max(last, v);
    if (f.shear_stage < 1 || f.shear_stage > last) {
      out << "error: --stage " << f.shear_stage << " is not a stage of " << opt.table
          << " (stages 1 to " << last << ")\n";
      return 1;
    }
  }
  // The request only points to the local table, which must therefore outlive the script's
  // generation.
  f.table = &table;
  const std::string script = opt.output + ".gp";
  std::string err;
  // The stream lives only inside this block, so the script is flushed and closed before gnuplot is
  // given its path.
  try {
    std::ofstream gp(script);
    gp << figure_script(f);
  } catch (const std::exception& e) {
    err = e.what();
  }
  // An empty string means success. Gnuplot runs only if the script was generated, so an earlier
  // error is not overwritten by a later one.
  if (err.empty()) err = run_gnuplot(script);
  if (!err.empty()) {
    out << "error: " << err << "\n";
    return 3;
  }
  out << "figure " << opt.output << ".png and " << opt.output << ".svg (" << family_name(*family)
      << " panels)\n";
  return 0;
}

namespace {

class PlotCommand : public Command {
 public:
  std::string_view name() const override { return "plot"; }
  std::string_view description() const override {
    return "draw the PNG and SVG figure of a results table";
  }
  void add_options(CLI::App& app) override {
    app.add_option("table", table_, "results table (CSV written by run)")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("-o,--output", output_,
                   "figure path without extension (default: beside the table)");
    // The option handles are kept because the bound values alone cannot tell an option left out
    // from one given with its default value.
    kind_ = app.add_option("--kind", kind_value_,
                           "panels: isotropic, oedometer, triaxial, simple_shear, "
                           "cyclic_triaxial, cyclic_simple_shear, path or general (default: as "
                           "the run recorded it)");
    undrained_ =
        app.add_flag("--undrained", undrained_value_, "add the excess pore pressure panel");
    M_c_ = app.add_option(
        "--M_c", M_c_value_,
        "critical-state ratio in compression for the q-p' panel (default: the run's)");
    M_e_ =
        app.add_option("--M_e", M_e_value_,
                       "critical-state ratio in extension for the q-p' panel (default: the run's)");
    unit_ = app.add_option("--stress-unit", unit_value_,
                           "stress unit of the table (default: the run's)");
    stage_ =
        app.add_option("--stage", stage_value_,
                       "show only this stage in the stress-strain panels, strains from its start");
    app.add_option("--columns", columns_,
                   "panels of chosen columns instead of the kind's: X Y pairs, e.g. "
                   "--columns eps_yy q_signed p q_signed")
        ->expected(-2);
    figures_.add_to(app);
  }
  int run(const GlobalOptions&, std::ostream& out) override {
    PlotOptions po;
    po.table = absolute(table_);
    // The default drops the table's extension: runs/a.csv gives runs/a, to which .gp, .png and
    // .svg are added later.
    po.output = output_.empty()
                    ? absolute((fs::path(table_).parent_path() / fs::path(table_).stem()).string())
                    : absolute(output_);
    // A handle is true only if its option was on the command line. Copying the value regardless
    // would, for instance, turn an absent --undrained into an explicit false that overrides what
    // the run recorded.
    if (*kind_) po.kind = kind_value_;
    if (*undrained_) po.undrained = undrained_value_;
    if (*M_c_) po.M_c = M_c_value_;
    if (*M_e_) po.M_e = M_e_value_;
    if (*unit_) po.stress_unit = unit_value_;
    if (*stage_) po.stage = stage_value_;
    po.columns = columns_;
    po.strain_percent = !figures_.strain_fraction;
    po.q_from_zero = !figures_.q_autoscale;
    return plot_table(po, out);
  }

 private:
  // CLI11 writes into these while parsing, after add_options has returned, so they must be members
  // and not locals.
  std::string table_, output_, kind_value_, unit_value_;
  bool undrained_value_ = false;
  double M_c_value_ = 0, M_e_value_ = 0;
  int stage_value_ = 0;
  std::vector<std::pair<std::string, std::string>> columns_;
  FigureFlags figures_;
  // Null until add_options has run; run dereferences them, so it must come after.
  CLI::Option *kind_ = nullptr, *undrained_ = nullptr, *M_c_ = nullptr, *M_e_ = nullptr,
              *unit_ = nullptr, *stage_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> make_plot_command() { return std::make_unique<PlotCommand>(); }

}  // namespace tervalin::lab
