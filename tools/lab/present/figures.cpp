#include "lab/present/figures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "lab/present/plot_support.h"
#include "lab/results/misfit.h"

namespace tervalin::lab {

namespace {

struct Panel {
  Panel(std::string x_, std::string y_, std::string xl, std::string yl, bool log = false,
        bool lines = false)
      : x(std::move(x_)),
        y(std::move(y_)),
        xlabel(std::move(xl)),
        ylabel(std::move(yl)),
        logx(log),
        csl(lines) {}
  std::string x, y;  // column names
  std::string xlabel, ylabel;
  bool logx = false;
  bool csl = false;                   // draw q = M_c p' and q = -M_e p'
  bool shear_only = false;            // only the shearing stage, strains from its start
  std::vector<std::string> overlays;  // plot clauses of measured data
};

struct KindRow {
  std::string_view kind;
  Family family;
};
constexpr std::array<KindRow, 8> kKindPanels{{
    {"isotropic", Family::Compression},
    {"oedometer", Family::Compression},
    {"triaxial", Family::Triaxial},
    {"cyclic_triaxial", Family::Triaxial},
    {"simple_shear", Family::SimpleShear},
    {"cyclic_simple_shear", Family::SimpleShear},
    {"path", Family::General},
    {"general", Family::General},
}};

bool is_cyclic(std::string_view kind) { return kind.rfind("cyclic_", 0) == 0; }

std::vector<Panel> panels_for(const FigureRequest& f) {
  const std::string su = " [" + f.stress_unit + "]";
  std::string eu = " ";  // appended: GCC 12 -O3 warns (-Wrestrict) on " " + string
  eu += strain_unit(f.strain_percent);
  const Panel q_ea{"eps_yy", "q_signed", "axial strain ε_a" + eu, "q" + su};
  const Panel q_p{"p", "q_signed", "p'" + su, "q" + su, false, true};
  const Panel e_lnp{"p", "e", "p'" + su + " (log scale)", "void ratio e [-]", true};
  auto shearing = [&](Panel p) {
    p.shear_only = f.shear_stage > 0;
    if (p.shear_only) p.xlabel += ", from the start of shearing";
    return p;
  };
  if (!f.columns.empty()) {
    std::vector<Panel> chosen;
    for (const auto& [x, y] : f.columns) {
      const auto label = [&](const std::string& c) {
        return gp_escaped(c) + (is_strain_column(c) ? eu : "");
      };
      chosen.push_back(Panel{x, y, label(x), label(y), false, x == "p" && y == "q_signed"});
    }
    return chosen;
  }
  switch (*figure_family(f.kind)) {
    case Family::Triaxial:
      return {shearing(q_ea), q_p,
              shearing(f.undrained ? Panel{"eps_yy", "du", "axial strain ε_a" + eu,
                                           "excess pore pressure Δu" + su}
                                   : Panel{"eps_yy", "eps_v", "axial strain ε_a" + eu,
                                           "volumetric strain ε_v" + eu}),
              e_lnp};
    case Family::SimpleShear:
      return {shearing(Panel{"eps_xy", "sigma_xy", "shear strain γ_{xy}" + eu,
                             "shear stress τ_{xy}" + su}),
              Panel{"sigma_yy", "sigma_xy", "vertical effective stress σ'_v" + su,
                    "shear stress τ_{xy}" + su},
              shearing(f.undrained ? Panel{"eps_xy", "du", "shear strain γ_{xy}" + eu,
                                           "excess pore pressure Δu" + su}
                                   : Panel{"eps_xy", "eps_v", "shear strain γ_{xy}" + eu,
                                           "volumetric strain ε_v" + eu}),
              q_p};
    case Family::Compression:
      if (f.kind == "oedometer")
        return {Panel{"sigma_yy", "e", "vertical effective stress σ'_v" + su + " (log scale)",
                      "void ratio e [-]", true},
                Panel{"sigma_yy", "eps_yy", "vertical effective stress σ'_v" + su + " (log scale)",
                      "vertical strain ε_v" + eu, true},
                q_p,
                Panel{"sigma_yy", "sigma_xx", "vertical effective stress σ'_v" + su,
                      "horizontal effective stress σ'_h" + su}};
      return {e_lnp,
              Panel{"p", "eps_v", "p'" + su + " (log scale)", "volumetric strain ε_v" + eu, true},
              q_p,
              Panel{"sigma_yy", "sigma_xx", "vertical effective stress σ'_v" + su,
                    "horizontal effective stress σ'_h" + su}};
    case Family::General:
      break;
  }
  // A path after a consolidation history: its stress-strain panels from the
  // end of the history.
  return {shearing(Panel{"eps_q", "q_signed", "deviatoric strain ε_q" + eu, "q" + su}), q_p,
          shearing(f.undrained ? Panel{"eps_q", "du", "deviatoric strain ε_q" + eu,
                                       "excess pore pressure Δu" + su}
                               : Panel{"eps_q", "eps_v", "deviatoric strain ε_q" + eu,
                                       "volumetric strain ε_v" + eu}),
          e_lnp};
}

// The rule for a panel's y axis.
AxisRule y_rule(const Panel& p, bool q_from_zero) {
  if (p.csl) return AxisRule::stress_path_q;
  if (p.y == "e") return AxisRule::void_ratio;
  if (q_from_zero && (p.y == "q_signed" || p.y == "q" || p.y == "sigma_xy"))
    return AxisRule::from_zero;
  return AxisRule::automatic;
}

}  // namespace

std::string figure_script(const FigureRequest& f) {
  if (!figure_family(f.kind))
    throw std::runtime_error("unknown test kind '" + f.kind + "'; known kinds: " + figure_kinds());
  if (!f.table) throw std::runtime_error("a figure needs its table");
  std::vector<std::string> head;
  for (const Column& c : f.table->columns) head.push_back(c.name);
  std::vector<Panel> panels = panels_for(f);
  // The measured points of each panel, as drawn, for the key to avoid.
  std::vector<PanelPoints> measured(panels.size());
  for (const auto& o : f.overlays) {
    std::size_t skip = 1;
    const auto mhead = header_of(o.file, &skip);
    // The file's columns brought to the table's (its scale factors), then
    // shown as the table is (strains in %).
    auto col = [&](const std::string& name, double scale) {
      const std::string i = std::to_string(index_of(mhead, name, o.file));
      const double s = scale * display_scale(name, f.strain_percent);
      return s == 1.0 ? i : "(column(" + i + ")*" + gp_number(s) + ")";
    };
    const std::string clause = gp_quoted(o.file) + " skip " + std::to_string(skip) + " using " +
                               col(o.x, o.x_scale) + ":" + col(o.y, o.y_scale) +
                               " with points pt 7 ps 0.6 lc rgb '#d62728' title " +
                               gp_literal(o.label);
    std::size_t at = 0;
    while (at < panels.size() && !(panels[at].x == o.x && panels[at].y == o.y)) ++at;
    if (at == panels.size()) {
      panels.push_back(Panel{o.x, o.y, gp_escaped(o.x), gp_escaped(o.y)});
      measured.emplace_back();
    }
    panels[at].overlays.push_back(clause);
    const Series m = read_series(o.file, o.x, o.y);
    for (std::size_t k = 0; k < m.x.size(); ++k) {
      measured[at].x.push_back(m.x[k] * o.x_scale * display_scale(o.x, f.strain_percent));
      measured[at].y.push_back(m.y[k] * o.y_scale * display_scale(o.y, f.strain_percent));
    }
  }
  const std::size_t rows = (panels.size() + 1) / 2;
  const bool lines = std::isfinite(f.M_c) && std::isfinite(f.M_e);
  std::ostringstream body;
  body << "set multiplot layout " << rows << ",2 title " << gp_literal(f.title) << " font ',13'\n";
  for (std::size_t pi = 0; pi < panels.size(); ++pi) {
    const Panel& p = panels[pi];
    const int stage = p.shear_only ? f.shear_stage : 0;
    const std::string using_clause =
        panel_using(*f.table, head, f.csv, p.x, p.y, stage, f.strain_percent);
    const PanelPoints pts = panel_points(*f.table, p.x, p.y, stage, f.strain_percent);
    body << "set xlabel " << gp_quoted(p.xlabel) << "\nset ylabel " << gp_quoted(p.ylabel) << "\n";
    body << (p.logx ? "set logscale x\n" : "unset logscale x\n");
    AxisRange xr;
    if (p.csl) xr = {0.0, std::nullopt};
    // A cyclic test's loops keep their size when one cycle runs away.
    const Column* cyc = f.table->find("cycle");
    bool clipped = false;
    if (is_cyclic(f.kind) && is_strain_column(p.x) && cyc && stage == 0)
      if (auto r = cyclic_strain_range(pts.x, cyc->values)) {
        xr = *r;
        clipped = true;
      }
    const AxisRange yr = axis_range(y_rule(p, f.q_from_zero), {&pts.y});
    body << "set xrange " << range_text(xr) << "\n";
    body << (clipped ? "set label 1 'the last cycle runs beyond the axis' at graph 0.02,0.95\n"
                     : "unset label 1\n");
    body << "set yrange " << range_text(yr) << "\n";
    // A key only where there is more than one curve to tell apart.
    const bool key = (p.csl && lines) || !p.overlays.empty();
    // The key avoids the curve, the measured points and the corner the
    // critical-state line runs into.
    PanelPoints line;
    if (p.csl && lines) line = critical_state_lines(pts, yr, f.M_c, f.M_e);
    body << (key ? key_placement({&pts, &measured[pi], &line}, xr, yr, p.logx) : "unset key\n");
    body << "plot " << gp_quoted(f.csv) << " skip 1 using " << using_clause
         << " with lines lw 2 lc rgb '#1f77b4' title 'TERVALIN'";
    if (p.csl && lines) {
      body << ", " << f.M_c << "*x with lines dt 2 lc rgb '#555555' title 'M_c = " << f.M_c << "', "
           << -f.M_e << "*x with lines dt 3 lc rgb '#555555' title 'M_e = " << f.M_e << "'";
    }
    for (const auto& o : p.overlays) body << ", " << o;
    body << "\n";
  }
  body << "unset multiplot\n";
  const int h = static_cast<int>(460 * rows);
  std::ostringstream s;
  s << "# Figure of a laboratory test, drawn from " << f.csv << "\n"
    << "set encoding utf8\nset datafile separator ','\nset grid\nset autoscale\n"
    << "set samples 200\n";
  s << "set terminal pngcairo enhanced size 1200," << h << " font 'Sans,10'\n"
    << "set output " << gp_quoted(f.output + ".png") << "\n"
    << body.str();
  s << "set terminal svg enhanced size 1200," << h << " font 'Sans,10' background rgb 'white'\n"
    << "set output " << gp_quoted(f.output + ".svg") << "\n"
    << body.str() << "unset output\n";
  return s.str();
}

std::optional<Family> figure_family(std::string_view kind) {
  for (const KindRow& row : kKindPanels)
    if (row.kind == kind) return row.family;
  return std::nullopt;
}

std::string figure_kinds() {
  std::string s;
  for (const KindRow& row : kKindPanels) s += (s.empty() ? "" : ", ") + std::string(row.kind);
  return s;
}

std::string family_name(Family f) {
  switch (f) {
    case Family::Compression:
      return "compression";
    case Family::Triaxial:
      return "triaxial";
    case Family::SimpleShear:
      return "simple_shear";
    case Family::General:
      return "general";
  }
  return "general";
}

int shear_stage_of(std::string_view kind, std::size_t stages) {
  const auto fam = figure_family(kind);
  if (stages > 1 && fam && (*fam == Family::Triaxial || *fam == Family::SimpleShear))
    return static_cast<int>(stages);
  return 0;
}

}  // namespace tervalin::lab
