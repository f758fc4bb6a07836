#pragma once
// What the gnuplot scripts of a test's figure and of a series figure share:
// quoting for gnuplot, the columns of a CSV, strains shown in %, the rows a
// panel draws and the axis ranges that show a curve at its true scale.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "lab/results/table.h"

namespace tervalin::lab {

// A gnuplot single-quoted string.
std::string gp_quoted(const std::string& s);
// A text for gnuplot's enhanced mode shown as it is ("_", "^", "@", ... would
// otherwise format it).
std::string gp_escaped(const std::string& s);
std::string gp_literal(const std::string& s);

// The column names of a CSV, and in `lines` how many lines up to and with
// the header row (comment lines starting with "#" before it included).
std::vector<std::string> header_of(const std::string& csv, std::size_t* lines = nullptr);
// The gnuplot column number (from 1) of `name`; throws naming the file.
std::size_t index_of(const std::vector<std::string>& head, const std::string& name,
                     const std::string& file);

// Strain columns are the laboratory's "eps_*" columns; the tables keep them
// as fractions, figures may show them in %.
bool is_strain_column(const std::string& name);
double display_scale(const std::string& name, bool strain_percent);
// "[%]" or "[-]".
std::string strain_unit(bool strain_percent);

// The row of a table at the end of the stage before `stage`: the last row
// before the first one of that stage or a later one.
std::optional<std::size_t> row_before_stage(const Table& t, int stage);

// The points a panel draws of a table, as the figure shows them: scaled for
// display and, with `shear_stage` > 0, only the rows of that stage (from the
// last row before it), strains counted from its start.
struct PanelPoints {
  std::vector<double> x, y;
};
PanelPoints panel_points(const Table& t, const std::string& x, const std::string& y,
                         int shear_stage, bool strain_percent);

// The gnuplot `using` expression of those points for the CSV of `t` whose
// header is `head`, with `extra` (a column expression) as a third column
// when not empty.
std::string panel_using(const Table& t, const std::vector<std::string>& head,
                        const std::string& csv, const std::string& x, const std::string& y,
                        int shear_stage, bool strain_percent, const std::string& extra = "");

// An axis range: unset bounds are left to gnuplot.
struct AxisRange {
  std::optional<double> lo, hi;
};
std::string range_text(const AxisRange& r);

// How a panel's axes are chosen from the points it draws.
enum class AxisRule {
  automatic,
  // The range includes 0: q (or τ) from zero, so softening is not
  // exaggerated by a range that starts near the peak.
  from_zero,
  // A void ratio: a range of at least 2 % of the value, so that the tiny
  // change of an undrained test is drawn flat rather than stretched.
  void_ratio,
  // The q of a q-p' panel: the side of the deviatoric plane the curves
  // never reach is not drawn (only a margin), so a compression path does
  // not leave half the panel empty.
  stress_path_q,
};
AxisRange axis_range(AxisRule rule, const std::vector<const std::vector<double>*>& values);

// The strain range of a cyclic panel when one cycle runs away: when the
// last cycle spans more than three times the strain range of all the cycles
// before it, the range of those cycles with a margin (so their loops are
// not squashed); nullopt otherwise.
std::optional<AxisRange> cyclic_strain_range(const std::vector<double>& strain,
                                             const std::vector<double>& cycle);

// The gnuplot command that puts a panel's key into the corner its curves
// leave emptiest: of the four corner boxes (40 % of the width, 30 % of the
// height, on the axes as drawn: `x`, `y` the ranges, unset bounds from the
// points, log x on a log scale), the one with the fewest points, ties to
// the top left.
std::string key_placement(const std::vector<const PanelPoints*>& points, const AxisRange& x,
                          const AxisRange& y, bool logx);

// Points along the critical-state lines q = M_c p' and q = -M_e p' as a
// panel shows them (p' from 0 to the points' largest, q inside `y`), so a
// key keeps off them.
PanelPoints critical_state_lines(const PanelPoints& points, const AxisRange& y, double M_c,
                                 double M_e);

// A number as gnuplot reads it back to the same double.
std::string gp_number(double v);

}  // namespace tervalin::lab
