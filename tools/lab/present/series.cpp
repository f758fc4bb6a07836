/*
 * Turns a set of test curves into the text of one gnuplot script that draws the same panels twice,
 * as PNG and as SVG. series_script takes its panel list from panels_of, gathers each panel's
 * points in memory to choose ranges and key position, and lets gnuplot read the plotted curves
 * from their CSV files. Only the per-cycle maxima are computed here and written into the script,
 * as data blocks ahead of the plots that name them. series_groups and overlay_panels choose the
 * panel set before a request is made.
 */
#include "lab/present/series.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>

#include "lab/present/plot_support.h"

namespace tervalin::lab {

namespace {

// Which curves a panel draws.
enum class Only { all, undrained, drained, oedometer };

// panels_of fills this by position, so the order of the members matters: a flag inserted in the
// middle would shift the ones after it. For example, {..., false, false, true} after the four
// texts means linear x, no critical-state lines, shear stage only.
struct SeriesPanel {
  std::string x, y, xlabel, ylabel;
  bool logx = false;
  bool csl = false;       // the critical-state lines q = M_c p' and q = -M_e p'
  bool shearing = false;  // the curve's shear stage only, strains from its start
  Only only = Only::all;
  bool per_cycle = false;  // y per cycle against the cycle number (x is "cycle")
  bool by_cycle = false;   // one curve coloured by its cycle number
};

// Indexed by the curve's place in the request modulo 8, so a ninth curve takes the first colour
// again.
constexpr std::array<const char*, 8> kColours{"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                              "#9467bd", "#8c564b", "#e377c2", "#17becf"};

// Drained simply means not undrained, so an oedometer curve without the undrained flag matches
// both Only::drained and Only::oedometer.
bool selected(const SeriesCurve& c, Only only) {
  switch (only) {
    case Only::all:
      return true;
    case Only::undrained:
      return c.undrained;
    case Only::drained:
      return !c.undrained;
    case Only::oedometer:
      return c.kind == "oedometer";
  }
  return true;
}

bool any_selected(const SeriesRequest& r, Only only) {
  return std::any_of(r.curves.begin(), r.curves.end(),
                     [&](const SeriesCurve& c) { return selected(c, only); });
}

// The order of the returned panels is their order in the figure, filled row by row. A panel listed
// here may still be dropped by series_script when no curve has points for it.
std::vector<SeriesPanel> panels_of(const SeriesRequest& r) {
  const std::string su = " [" + r.stress_unit + "]";
  std::string eu = " ";  // appended: GCC 12 -O3 warns (-Wrestrict) on " " + string
  eu += strain_unit(r.strain_percent);
  const SeriesPanel q_p{"p", "q_signed", "p'" + su, "q" + su, false, true};
  const SeriesPanel e_lnp{"p", "e", "p'" + su + " (log scale)", "void ratio e [-]", true};
  // The cyclic panels read the drive of the first curve: simple shear on
  // τ-γ, cyclic triaxial on q-ε_a.
  const bool ss =
      !r.curves.empty() && r.curves.front().kind.find("simple_shear") != std::string::npos;
  switch (r.panels) {
    case SeriesPanels::triaxial: {
      std::vector<SeriesPanel> p{
          {"eps_yy", "q_signed", "axial strain ε_a" + eu, "q" + su, false, false, true}, q_p};
      // Δu is drawn for undrained curves and ε_v for drained ones, so tests of one drainage give
      // three panels and a mixed set gives four.
      if (any_selected(r, Only::undrained))
        p.push_back({"eps_yy", "du", "axial strain ε_a" + eu, "excess pore pressure Δu" + su, false,
                     false, true, Only::undrained});
      if (any_selected(r, Only::drained))
        p.push_back({"eps_yy", "eps_v", "axial strain ε_a" + eu, "volumetric strain ε_v" + eu,
                     false, false, true, Only::drained});
      return p;
    }
    case SeriesPanels::compression: {
      std::vector<SeriesPanel> p;
      if (any_selected(r, Only::oedometer))
        p.push_back({"sigma_yy", "e", "vertical effective stress σ'_v" + su + " (log scale)",
                     "void ratio e [-]", true, false, false, Only::oedometer});
      // This panel has no filter, so oedometer curves appear here as well as on their own panel.
      p.push_back(e_lnp);
      return p;
    }
    case SeriesPanels::stress_path:
      return {q_p};
    // The Δu panel is listed unconditionally; with drained curves only, it selects nothing and
    // series_script leaves it out.
    case SeriesPanels::simple_shear:
      return {{"eps_xy", "sigma_xy", "shear strain γ_{xy}" + eu, "shear stress τ_{xy}" + su, false,
               false, true},
              {"sigma_yy", "sigma_xy", "vertical effective stress σ'_v" + su,
               "shear stress τ_{xy}" + su},
              {"eps_xy", "du", "shear strain γ_{xy}" + eu, "excess pore pressure Δu" + su, false,
               false, true, Only::undrained},
              q_p};
    case SeriesPanels::cyclic: {
      // Colouring by cycle replaces the curve's own colour, so it is used only for a single curve;
      // several curves keep their colours to stay distinguishable.
      const bool one = r.curves.size() == 1;
      SeriesPanel loops = ss ? SeriesPanel{"eps_xy", "sigma_xy", "shear strain γ_{xy}" + eu,
                                           "shear stress τ_{xy}" + su}
                             : SeriesPanel{"eps_yy", "q_signed", "axial strain ε_a" + eu, "q" + su};
      SeriesPanel path =
          ss ? SeriesPanel{"sigma_yy", "sigma_xy", "vertical effective stress σ'_v" + su,
                           "shear stress τ_{xy}" + su}
             : q_p;
      // Both are local copies, so setting the flag leaves q_p as it was. In the triaxial case the
      // path keeps the critical-state lines it copied from q_p.
      loops.by_cycle = path.by_cycle = one;
      SeriesPanel du{"cycle", "du", "cycle", "largest Δu in the cycle" + su};
      du.per_cycle = true;
      SeriesPanel ru{"cycle", "ru", "cycle", "largest r_u in the cycle [-]"};
      ru.per_cycle = true;
      return {loops, path, du, ru};
    }
    case SeriesPanels::general:
      break;
  }
  return {{"eps_q", "q_signed", "deviatoric strain ε_q" + eu, "q" + su, false, false, true},
          q_p,
          {"eps_q", "du", "deviatoric strain ε_q" + eu, "excess pore pressure Δu" + su, false,
           false, true, Only::undrained},
          e_lnp};
}

// Per cycle (1, 2, ...) the largest value of `y` over its rows.
std::vector<std::pair<int, double>> per_cycle_max(const Table& t, const std::string& y) {
  // The ordered map returns the cycles in ascending order whatever the row order. Rows with cycle
  // numbers 0, 1, 1, 2 and values 5, 3, 7, 4 give (1, 7) and (2, 4).
  std::map<int, double> m;
  const Column& c = t.at("cycle");
  const Column& v = t.at(y);
  for (std::size_t k = 0; k < t.rows(); ++k) {
    const int n = static_cast<int>(c.values[k]);
    // Rows before the first cycle and non-finite values are passed over, so a cycle without a
    // finite value is absent from the result rather than zero.
    if (n < 1 || !std::isfinite(v.values[k])) continue;
    // emplace leaves an existing entry alone. Starting from the first value instead of 0 keeps the
    // maximum right when the values are all negative: -5 and -3 give -3.
    auto [it, fresh] = m.emplace(n, v.values[k]);
    if (!fresh) it->second = std::max(it->second, v.values[k]);
  }
  return {m.begin(), m.end()};
}

// The first match wins. The critical-state test comes first so that a q-p' panel keeps its own
// rule even when q_from_zero is set and its y is q_signed.
AxisRule y_rule(const SeriesPanel& p, bool q_from_zero) {
  if (p.csl) return AxisRule::stress_path_q;
  if (p.y == "e") return AxisRule::void_ratio;
  if (p.per_cycle) return AxisRule::from_zero;
  if (q_from_zero && (p.y == "q_signed" || p.y == "sigma_xy")) return AxisRule::from_zero;
  return AxisRule::automatic;
}

}  // namespace

std::string series_script(const SeriesRequest& r) {
  if (r.curves.empty()) throw std::runtime_error("a series figure needs at least one curve");
  const std::vector<SeriesPanel> panels = panels_of(r);
  // Both slopes must be finite; if one is not, neither line is drawn.
  const bool lines = std::isfinite(r.M_c) && std::isfinite(r.M_e);
  // Column names of each table, in the order of r.curves, so heads[i] belongs to curve i. They are
  // used to find column numbers in the CSV files.
  std::vector<std::vector<std::string>> heads;
  for (const SeriesCurve& c : r.curves) {
    if (!c.table) throw std::runtime_error("a series curve needs its table");
    std::vector<std::string> h;
    for (const Column& col : c.table->columns) h.push_back(col.name);
    heads.push_back(std::move(h));
  }
  std::ostringstream data;  // the per-cycle values, as data blocks
  // Each panel's commands; a panel none of whose curves has points (a
  // test that ended before its shearing) is left out.
  std::vector<std::string> drawn_panels;
  // Counts on across panels, because the data blocks share one script and need distinct names.
  // With two curves, Δu takes $cycles0 and $cycles1, and r_u takes $cycles2 and $cycles3.
  std::size_t block = 0;
  for (const SeriesPanel& p : panels) {
    std::ostringstream body;
    std::vector<std::string> clauses;
    std::vector<PanelPoints> pts;
    std::vector<const Column*> cycles;
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < r.curves.size(); ++i) {
      const SeriesCurve& c = r.curves[i];
      if (!selected(c, p.only)) continue;
      // Uses the index in the request, not the count drawn so far, so curves skipped on this panel
      // don't change the colours of the others.
      const std::string colour = kColours[i % kColours.size()];
      const std::string title = "title " + gp_literal(c.label);
      if (p.per_cycle) {
        const auto v = per_cycle_max(*c.table, p.y);
        if (v.empty()) continue;
        PanelPoints pp;
        data << "$cycles" << block << " << EOD\n";
        for (const auto& [n, y] : v) {
          data << n << "," << gp_number(y) << "\n";
          pp.x.push_back(n);
          pp.y.push_back(y);
        }
        data << "EOD\n";
        clauses.push_back("$cycles" + std::to_string(block++) +
                          " using 1:2 with linespoints pt 7 lw 2 lc rgb '" + colour + "' " + title);
        pts.push_back(std::move(pp));
      } else {
        const int stage = p.shearing ? c.shear_stage : 0;
        // These points serve the ranges and the key only; gnuplot draws from the CSV. The columns,
        // stage and strain unit passed here must match those given to panel_using below, or the
        // axes would be fitted to other data than the plot shows.
        PanelPoints pp = panel_points(*c.table, p.x, p.y, stage, r.strain_percent);
        if (pp.x.size() < 2) continue;  // no curve: the test ended before these rows
        // An extra column expression that hands the cycle number to the palette; it stays empty on
        // panels with a fixed colour.
        const std::string cyc =
            p.by_cycle ? "(column(" + std::to_string(index_of(heads[i], "cycle", c.csv)) + "))"
                       : "";
        clauses.push_back(
            gp_quoted(c.csv) + " skip 1 using " +
            panel_using(*c.table, heads[i], c.csv, p.x, p.y, stage, r.strain_percent, cyc) +
            (p.by_cycle ? " with lines lw 2 lc palette " + title
                        : " with lines lw 2 lc rgb '" + colour + "' " + title));
        pts.push_back(std::move(pp));
        if (c.table->find("cycle")) cycles.push_back(c.table->find("cycle"));
      }
      ++drawn;
    }
    if (drawn == 0) continue;
    body << "set xlabel " << gp_quoted(p.xlabel) << "\nset ylabel " << gp_quoted(p.ylabel) << "\n";
    // Settings carry over from one plot to the next, so both the on and the off form are written.
    // Otherwise a log axis would leak into the following panel, or into the SVG pass that repeats
    // the same commands.
    body << (p.logx ? "set logscale x\n" : "unset logscale x\n");
    AxisRange xr;
    // Starts at p' = 0, where the two critical-state lines meet.
    if (p.csl) xr = {0.0, std::nullopt};
    // Half a cycle of room keeps the marker of cycle 1 off the axis.
    if (p.per_cycle) xr = {0.5, std::nullopt};
    // Loops keep their size when one cycle runs away: the range of the
    // cycles before it, over every curve that has one.
    if (r.panels == SeriesPanels::cyclic && is_strain_column(p.x) && pts.size() == cycles.size()) {
      // The union of the curves' ranges: -1 to 1 and -2 to 0.5 give -2 to 1. One curve without a
      // range clears it, and the x axis then stays automatic. Points and cycle columns pair by
      // index, which is why their counts are compared first.
      std::optional<AxisRange> all;
      for (std::size_t k = 0; k < pts.size(); ++k) {
        const auto cr = cyclic_strain_range(pts[k].x, cycles[k]->values);
        if (!cr) {
          all.reset();
          break;
        }
        // Both ends are dereferenced unchecked, so a range returned by cyclic_strain_range must
        // have lo and hi set.
        all = all ? AxisRange{std::min(*all->lo, *cr->lo), std::max(*all->hi, *cr->hi)} : *cr;
      }
      if (all) xr = *all;
    }
    // Holds pointers into pts, as avoid does further down, so pts must not grow from here on.
    std::vector<const std::vector<double>*> ys;
    for (const auto& pp : pts) ys.push_back(&pp.y);
    const AxisRange yr = axis_range(y_rule(p, r.q_from_zero), ys);
    body << "set xrange " << range_text(xr) << "\nset yrange " << range_text(yr) << "\n";
    // Cycles are whole numbers: a tick per cycle, none between.
    body << (p.per_cycle ? "set xtics 1\n" : "set xtics autofreq\n");
    if (p.by_cycle) {
      // Starting at 1 keeps the colour range from being empty when no cycle is found. A NaN
      // compares false in std::max and leaves the value unchanged.
      double last = 1;
      for (const Column* c : cycles)
        for (double v : c->values) last = std::max(last, v);
      // Cycle 0 is grey, cycle 1 blue and the last one red. The lower bound of 2 on the last stop
      // keeps the three stops ascending when there is only one cycle.
      body << "set colorbox\nset cblabel 'cycle'\nset cbrange [0:" << gp_number(last) << "]\n"
           << "set palette defined (0 '#999999', 1 '#1f77b4', " << gp_number(std::max(last, 2.0))
           << " '#d62728')\n";
    } else {
      body << "unset colorbox\n";
    }
    // Added before the key is decided, so the lines count as entries: one curve with both lines
    // makes three clauses and gets a key. The extension slope is negated in the plot, but its
    // label shows M_e as given.
    if (p.csl && lines) {
      clauses.push_back(gp_number(r.M_c) + "*x with lines dt 2 lc rgb '#555555' title 'M_c = " +
                        gp_number(r.M_c) + "'");
      clauses.push_back(gp_number(-r.M_e) + "*x with lines dt 3 lc rgb '#555555' title 'M_e = " +
                        gp_number(r.M_e) + "'");
    }
    // A key wherever the figure has curves to tell apart, so a panel that
    // draws one of them still says which (colours are the same in every
    // panel); none on a panel coloured by cycle, whose colour box says it.
    const bool key = (clauses.size() > 1 || r.curves.size() > 1) && !p.by_cycle;
    std::vector<const PanelPoints*> avoid;
    for (const auto& pp : pts) avoid.push_back(&pp);
    PanelPoints all, line;
    for (const auto& pp : pts) {
      all.x.insert(all.x.end(), pp.x.begin(), pp.x.end());
      all.y.insert(all.y.end(), pp.y.begin(), pp.y.end());
    }
    // Needs the y range chosen above. Without lines this stays empty and adds no points for the
    // key to avoid.
    if (p.csl && lines) line = critical_state_lines(all, yr, r.M_c, r.M_e);
    avoid.push_back(&line);
    body << (key ? key_placement(avoid, xr, yr, p.logx) : "unset key\n");
    body << "plot ";
    for (std::size_t k = 0; k < clauses.size(); ++k) body << (k ? ", " : "") << clauses[k];
    body << "\n";
    drawn_panels.push_back(body.str());
  }
  if (drawn_panels.empty()) throw std::runtime_error("no curve to draw");
  // Two columns, rows rounded up: three panels take two rows, and a single panel fills the figure
  // alone.
  const std::size_t n = drawn_panels.size(), rows = (n + 1) / 2;
  std::ostringstream body;
  body << "set multiplot layout " << rows << "," << (n == 1 ? 1 : 2) << " title "
       << gp_literal(r.title) << " font ',13'\n";
  for (const auto& b : drawn_panels) body << b;
  body << "unset multiplot\n";
  // Three panels make two rows, hence 1200 by 920; a single panel is 900 by 640.
  const int h = static_cast<int>((n == 1 ? 640 : 460) * rows);
  const int w = n == 1 ? 900 : 1200;
  std::ostringstream s;
  // The shared settings and data blocks come once, before either terminal, since both passes plot
  // from them.
  s << "# Series figure of a laboratory run\n"
    << "set encoding utf8\nset datafile separator ','\nset grid\nset autoscale\n"
    << "set samples 200\n"
    << data.str();
  s << "set terminal pngcairo enhanced size " << w << "," << h << " font 'Sans,10'\n"
    << "set output " << gp_quoted(r.output + ".png") << "\n"
    << body.str();
  // Repeats the same body for the second format; the closing unset output makes gnuplot finish and
  // close the SVG file.
  s << "set terminal svg enhanced size " << w << "," << h
    << " font 'Sans,10' background rgb 'white'\n"
    << "set output " << gp_quoted(r.output + ".svg") << "\n"
    << body.str() << "unset output\n";
  return s.str();
}

// Names are matched exactly, except for the cyclic kinds, which match by prefix: rfind with
// position 0 tests only the start of the text. Unlisted kinds, such as "path", get the general
// panels.
SeriesPanels overlay_panels(std::string_view kind) {
  if (kind == "triaxial") return SeriesPanels::triaxial;
  if (kind == "isotropic" || kind == "oedometer") return SeriesPanels::compression;
  if (kind == "simple_shear") return SeriesPanels::simple_shear;
  if (kind.rfind("cyclic_", 0) == 0) return SeriesPanels::cyclic;
  return SeriesPanels::general;
}

// A test may join more than one group: two triaxial tests yield both the triaxial and the
// stress-path figure, while one triaxial and one simple shear test yield only the latter. The
// groups hold indices into tests, so they are valid only for that same list.
std::vector<SeriesGroup> series_groups(const std::vector<SeriesMember>& tests) {
  SeriesGroup tx{"series-triaxial", "Triaxial tests together", SeriesPanels::triaxial, {}};
  SeriesGroup comp{
      "series-compression", "Compression tests together", SeriesPanels::compression, {}};
  SeriesGroup path{"series-stress-paths",
                   "Stress paths of the shearing tests, compression and extension together",
                   SeriesPanels::stress_path,
                   {}};
  std::vector<SeriesGroup> cyclic;
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const std::string& k = tests[i].kind;
    if (k == "triaxial") tx.tests.push_back(i);
    if (k == "isotropic" || k == "oedometer") comp.tests.push_back(i);
    if (k == "triaxial" || k == "simple_shear" || k == "path") path.tests.push_back(i);
    // One figure per cyclic test, even when it is alone. The figure's file name contains the test
    // name, so test names must differ for the files to stay apart.
    if (k.rfind("cyclic_", 0) == 0)
      cyclic.push_back({"series-cycles-" + tests[i].name,
                        tests[i].name + ": loops coloured by cycle, Δu and r_u per cycle",
                        SeriesPanels::cyclic,
                        {i}});
  }
  std::vector<SeriesGroup> out;
  // Fixed order: triaxial, compression, stress paths, then the cyclic figures in test order.
  for (SeriesGroup* g : {&tx, &comp, &path})
    if (g->tests.size() >= 2) out.push_back(*g);
  for (auto& g : cyclic) out.push_back(std::move(g));
  return out;
}

}  // namespace tervalin::lab
