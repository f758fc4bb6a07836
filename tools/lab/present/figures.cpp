/*
 * Builds the text of a gnuplot script that draws one laboratory test twice, as PNG and as SVG. The
 * test kind selects a family, and the family selects the panels, each a pair of column names with
 * labels and flags. figure_script checks the kind and the table first, hangs measured data on the
 * panel with the same columns, then turns names into column numbers and writes one block of plot
 * commands per panel. The numbers come from the table in memory while gnuplot reads the CSV, so
 * both must have the same columns in the same order.
 */
#include "lab/present/figures.h"

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tervalin::lab {

namespace {

// One plot of the figure. The labels go to gnuplot in enhanced mode, where "_" makes a subscript,
// so a label built from a column name has to pass through escaped first. The constructor takes
// what differs between the fixed panels; shear_only and overlays are set afterwards.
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
// Lookup by kind and the order of the names in messages both come from this array. Its size must
// match the rows: a spare element would have an empty kind and family Compression, and so would
// match an empty kind string.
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

// The row of a table at the end of the stage before `stage`: the last row
// before the first one of that stage or a later one.
std::optional<std::size_t> row_before_stage(const Table& t, int stage) {
  const Column& st = t.at("stage");
  std::optional<std::size_t> last;
  for (std::size_t k = 0; k < st.values.size(); ++k) {
    // Stopping at the first match relies on stages that do not decrease down the table. With
    // stages 1, 1, 2, 2 and stage 2 the result is row 1; when the very first row already matches,
    // there is no earlier row and the result is empty.
    if (st.values[k] >= stage) break;
    last = k;
  }
  return last;
}

// The column names of a CSV, and in `lines` how many lines up to and with
// the header row (comment lines starting with "#" before it included).
std::vector<std::string> header_of(const std::string& csv, std::size_t* lines = nullptr) {
  std::ifstream in(csv);
  std::string line;
  std::size_t n = 0;
  bool got = false;
  while (in && std::getline(in, line)) {
    ++n;
    // Blank lines are passed over but still counted, because the count becomes gnuplot's "skip",
    // which has to cover them too. Two comment lines and a header give 3.
    if (line.empty() || line[0] == '#') continue;
    got = true;
    break;
  }
  if (!got) throw std::runtime_error("cannot read a header row in " + csv);
  if (lines) *lines = n;
  std::vector<std::string> names;
  for (const auto& c : split_csv(line)) names.push_back(column_name(c));
  return names;
}

std::size_t index_of(const std::vector<std::string>& head, const std::string& name,
                     const std::string& file) {
  for (std::size_t i = 0; i < head.size(); ++i)
    if (head[i] == name) return i + 1;  // gnuplot counts columns from 1
  throw std::runtime_error(file + ": no column '" + name + "'");
}

// A single-quoted gnuplot string has one escape, the doubled quote, so it's becomes 'it''s' and
// backslashes reach the enhanced-text parser unchanged.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A text for gnuplot's enhanced mode shown as it is: "_", "^", "@", "&",
// "{" and "}" would otherwise format it.
std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    // The tilde is in the list as well, since enhanced mode uses it to print one character over
    // another.
    if (c == '_' || c == '^' || c == '@' || c == '&' || c == '{' || c == '}' || c == '~')
      out += '\\';
    out += c;
  }
  return out;
}
std::string literal(const std::string& s) { return quoted(escaped(s)); }

// Needs a kind that figure_family knows, since the optional is dereferenced unchecked;
// figure_script tests it beforehand. The column names chosen here must exist in the test's table,
// or index_of throws later.
std::vector<Panel> panels_for(const FigureRequest& f) {
  const std::string su = " [" + f.stress_unit + "]";
  const Panel q_ea{"eps_yy", "q_signed", "axial strain ε_a [-]", "q" + su};
  const Panel q_p{"p", "q_signed", "p'" + su, "q" + su, false, true};
  const Panel e_lnp{"p", "e", "p'" + su + " (log scale)", "void ratio e [-]", true};
  // Marks a stress-strain panel for isolation of the shearing stage, on a copy, so the shared
  // panels stay as they are. With shear_stage 0 the panel comes back unchanged and shows the whole
  // test.
  auto shearing = [&](Panel p) {
    p.shear_only = f.shear_stage > 0;
    if (p.shear_only) p.xlabel += ", from the start of shearing";
    return p;
  };
  switch (*figure_family(f.kind)) {
    case Family::Triaxial:
      return {shearing(q_ea), q_p,
              shearing(f.undrained ? Panel{"eps_yy", "du", "axial strain ε_a [-]",
                                           "excess pore pressure Δu" + su}
                                   : Panel{"eps_yy", "eps_v", "axial strain ε_a [-]",
                                           "volumetric strain ε_v [-]"}),
              e_lnp};
    case Family::SimpleShear:
      return {shearing(Panel{"eps_xy", "sigma_xy", "shear strain γ_{xy} [-]",
                             "shear stress τ_{xy}" + su}),
              Panel{"sigma_yy", "sigma_xy", "vertical effective stress σ'_v" + su,
                    "shear stress τ_{xy}" + su},
              shearing(f.undrained ? Panel{"eps_xy", "du", "shear strain γ_{xy} [-]",
                                           "excess pore pressure Δu" + su}
                                   : Panel{"eps_xy", "eps_v", "shear strain γ_{xy} [-]",
                                           "volumetric strain ε_v [-]"}),
              q_p};
    case Family::Compression:
      // Oedometer compression is drawn against vertical stress, the other kind of this family
      // against p'.
      if (f.kind == "oedometer")
        return {Panel{"sigma_yy", "e", "vertical effective stress σ'_v" + su + " (log scale)",
                      "void ratio e [-]", true},
                Panel{"sigma_yy", "eps_yy", "vertical effective stress σ'_v" + su + " (log scale)",
                      "vertical strain ε_v [-]", true},
                q_p,
                Panel{"sigma_yy", "sigma_xx", "vertical effective stress σ'_v" + su,
                      "horizontal effective stress σ'_h" + su}};
      return {e_lnp,
              Panel{"p", "eps_v", "p'" + su + " (log scale)", "volumetric strain ε_v [-]", true},
              q_p,
              Panel{"sigma_yy", "sigma_xx", "vertical effective stress σ'_v" + su,
                    "horizontal effective stress σ'_h" + su}};
    case Family::General:
      break;
  }
  return {Panel{"eps_q", "q_signed", "deviatoric strain ε_q [-]", "q" + su}, q_p,
          f.undrained
              ? Panel{"eps_q", "du", "deviatoric strain ε_q [-]", "excess pore pressure Δu" + su}
              : Panel{"eps_q", "eps_v", "deviatoric strain ε_q [-]", "volumetric strain ε_v [-]"},
          e_lnp};
}

}  // namespace

std::string figure_script(const FigureRequest& f) {
  if (!figure_family(f.kind))
    throw std::runtime_error("unknown test kind '" + f.kind + "'; known kinds: " + figure_kinds());
  if (!f.table) throw std::runtime_error("a figure needs its table");
  std::vector<std::string> head;
  for (const Column& c : f.table->columns) head.push_back(c.name);
  std::vector<Panel> panels = panels_for(f);
  for (const auto& o : f.overlays) {
    // header_of overwrites this with the number of lines up to the header. The measured file may
    // therefore start with comments, unlike the test's own CSV, which is read with a fixed "skip
    // 1".
    std::size_t skip = 1;
    const auto mhead = header_of(o.file, &skip);
    std::ostringstream cols;
    cols.precision(17);
    cols << "(column(" << index_of(mhead, o.x, o.file) << ")*" << o.x_scale << "):(column("
         << index_of(mhead, o.y, o.file) << ")*" << o.y_scale << ")";
    // For columns 1 and 3 with scales 1 and 0.5 the clause reads "(column(1)*1):(column(3)*0.5)".
    // Measured values are scaled but neither shifted nor filtered by stage, so on a shearing panel
    // their strains must already count from the start of shearing.
    const std::string clause = quoted(o.file) + " skip " + std::to_string(skip) + " using " +
                               cols.str() + " with points pt 7 ps 0.6 lc rgb '#d62728' title " +
                               literal(o.label);
    bool placed = false;
    // The first panel with the same column pair takes the data. Without a match a new panel is
    // appended, and a later overlay of the same pair then finds that one.
    for (auto& p : panels)
      if (p.x == o.x && p.y == o.y) {
        p.overlays.push_back(clause);
        placed = true;
        break;
      }
    if (!placed) {
      Panel p{o.x, o.y, escaped(o.x), escaped(o.y)};
      p.overlays.push_back(clause);
      panels.push_back(p);
    }
  }
  // Two panels per row, rounded up: four panels need 2 rows, five need 3 and leave the last cell
  // empty.
  const std::size_t rows = (panels.size() + 1) / 2;
  std::ostringstream body;
  body << "set multiplot layout " << rows << ",2 title " << literal(f.title) << " font ',13'\n";
  for (const auto& p : panels) {
    const std::size_t xi = index_of(head, p.x, f.csv), yi = index_of(head, p.y, f.csv);
    std::string using_clause = std::to_string(xi) + ":" + std::to_string(yi);
    if (p.shear_only) {
      // Rows of the shearing stage only, strains counted from its start;
      // the excess pore pressure is already counted from the test start.
      const std::size_t si = index_of(head, "stage", f.csv);
      const auto before = row_before_stage(*f.table, f.shear_stage);
      // Only strain columns are shifted, on either axis; stresses and du keep their values. The
      // column number is gnuplot's, counted from 1, hence the minus one for the vector.
      auto offset = [&](std::size_t col, const std::string& name) {
        return name.rfind("eps_", 0) == 0 && before ? f.table->columns[col - 1].values[*before]
                                                    : 0.0;
      };
      std::ostringstream u;
      u.precision(17);
      // From the last row before the stage on, so the curve starts at 0.
      const double step0 = before ? f.table->at("step").values[*before] : 0.0;
      const std::size_t st = index_of(head, "step", f.csv);
      // With stage in column 2, step in column 1, stage 2, a preceding step of 10 and a strain
      // offset of 0.25 in column 5, x becomes "column(2) >= 2 || column(1) == 10 ? column(5) -
      // (0.25) : NaN". The NaN drops the other rows. The 17 digits matter because the step is
      // compared for equality.
      u << "(column(" << si << ") >= " << f.shear_stage << " || column(" << st << ") == " << step0
        << " ? column(" << xi << ") - (" << offset(xi, p.x) << ") : NaN):(column(" << yi << ") - ("
        << offset(yi, p.y) << "))";
      using_clause = u.str();
    }
    body << "set xlabel " << quoted(p.xlabel) << "\nset ylabel " << quoted(p.ylabel) << "\n";
    // Settings persist from one panel to the next, and from the PNG pass into the SVG pass, so
    // scale and range are written out for each panel in both cases.
    body << (p.logx ? "set logscale x\n" : "unset logscale x\n");
    body << (p.csl ? "set xrange [0:*]\n" : "set xrange [*:*]\n");
    body << "set key below\n";
    body << "plot " << quoted(f.csv) << " skip 1 using " << using_clause
         << " with lines lw 2 lc rgb '#1f77b4' title 'TERVALIN'";
    // One slope that is NaN or infinite leaves out both lines. M_e is given as a positive number
    // and negated here for the extension side.
    if (p.csl && std::isfinite(f.M_c) && std::isfinite(f.M_e)) {
      body << ", " << f.M_c << "*x with lines dt 2 lc rgb '#555555' title 'M_c = " << f.M_c << "', "
           << -f.M_e << "*x with lines dt 3 lc rgb '#555555' title 'M_e = " << f.M_e << "'";
    }
    for (const auto& o : p.overlays) body << ", " << o;
    body << "\n";
  }
  body << "unset multiplot\n";
  // Each row gets 460 units of height, so three rows make 1380 and added panels do not squeeze the
  // others.
  const int h = static_cast<int>(460 * rows);
  std::ostringstream s;
  s << "# Figure of a laboratory test, drawn from " << f.csv << "\n"
    << "set encoding utf8\nset datafile separator ','\nset grid\nset autoscale\n"
    << "set samples 200\n";
  s << "set terminal pngcairo enhanced size 1200," << h << " font 'Sans,10'\n"
    << "set output " << quoted(f.output + ".png") << "\n"
    << body.str();
  // The same body is replayed for the second terminal, so both images show the same panels. The
  // closing "unset output" makes gnuplot finish the SVG file.
  s << "set terminal svg enhanced size 1200," << h << " font 'Sans,10' background rgb 'white'\n"
    << "set output " << quoted(f.output + ".svg") << "\n"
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
  // Stages count from 1, so the last stage's number equals the count: 2 stages give 2. A single
  // stage gives 0, which panels_for reads as no isolation.
  if (stages > 1 && fam && (*fam == Family::Triaxial || *fam == Family::SimpleShear))
    return static_cast<int>(stages);
  return 0;
}

}  // namespace tervalin::lab
