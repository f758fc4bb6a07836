/*
 * Draws the figure of one result table that is already on disk. Settings such as the kind, the
 * shear stage and the stress unit come from the options first, then from the manifest beside the
 * table, then from a default. The request becomes a gnuplot script named after the output, which
 * gnuplot then runs. A bad kind or stage or an unreadable input returns 1; a failure in writing
 * the script or in gnuplot returns 3.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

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
  const ManifestTest* test = nullptr;
  const fs::path mfile = fs::path(opt.table).parent_path() / kManifestFile;
  try {
    if (fs::exists(mfile)) {
      manifest = read_manifest(mfile.string());
      test = manifest->test_of_table(fs::path(opt.table).filename().string());
    }
  } catch (const std::exception& e) {
    out << "error: " << e.what() << "\n";
    return 1;
  }
  FigureRequest f;
  f.kind = opt.kind.value_or(test ? test->kind : "general");
  const auto family = figure_family(f.kind);
  if (!family) {
    out << "error: unknown --kind '" << f.kind << "'; known kinds: " << figure_kinds() << "\n";
    return 1;
  }
  // value_or evaluates its argument even when the option is given, so test is checked for null
  // before it is read.
  f.undrained = opt.undrained.value_or(test && test->undrained);
  // The critical-state lines only where the ratios are known: given, or
  // recorded by the run. A table of unknown origin gets none.
  f.M_c = opt.M_c.value_or(manifest ? manifest->M_c : NAN);
  f.M_e = opt.M_e.value_or(manifest ? manifest->M_e : NAN);
  f.stress_unit = opt.stress_unit.value_or(manifest ? manifest->stress_unit : "kPa");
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
  // Stage 0 means that no shear stage was chosen, and skips the check.
  if (f.shear_stage != 0) {
    const Column* st = table.find("stage");
    // Stays 0 without a stage column, so any nonzero stage is then refused. With stages 1 to 3,
    // both --stage 4 and --stage -1 are refused.
    double last = 0;
    if (st)
      for (double v : st->values) last = std::max(last, v);
    if (f.shear_stage < 1 || f.shear_stage > last) {
      out << "error: --stage " << f.shear_stage << " is not a stage of " << opt.table
          << " (stages 1 to " << last << ")\n";
      return 1;
    }
  }
  f.table = &table;
  const std::string script = opt.output + ".gp";
  std::string err;
  try {
    std::ofstream gp(script);
    gp << figure_script(f);
  } catch (const std::exception& e) {
    err = e.what();
  }
  // The stream closed with the try block, which flushes the script before gnuplot reads it.
  if (err.empty()) err = run_gnuplot(script);
  if (!err.empty()) {
    out << "error: " << err << "\n";
    return 3;
  }
  out << "figure " << opt.output << ".png and " << opt.output << ".svg (" << family_name(*family)
      << " panels)\n";
  return 0;
}

}  // namespace tervalin::lab
