/*
 * Turns result tables into the pieces of a gnuplot script: quoted text, column expressions, axis
 * ranges and the place of the key. A panel is described twice, as text by panel_using for gnuplot
 * to evaluate on the CSV, and as numbers by panel_points for the decisions made here. Both take
 * their scale, offset and row selection from the same helpers and must stay in step, or ranges and
 * key would be chosen for other points than those drawn. The functions keep no state between
 * calls.
 */
#include "lab/present/plot_support.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lab/present/csv.h"

namespace tervalin::lab {

// Inside single quotes gnuplot treats only the quote itself specially, and a doubled one stands
// for one: it's becomes 'it''s'.
std::string gp_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Puts a backslash before each character that enhanced mode acts on: eps_q becomes eps\_q, which
// would otherwise show the q as a subscript.
std::string gp_escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '_' || c == '^' || c == '@' || c == '&' || c == '{' || c == '}' || c == '~')
      out += '\\';
    out += c;
  }
  return out;
}

// Relies on single quotes: gnuplot leaves backslashes in them alone, so the escapes reach the
// enhanced-text step. Double quotes would process them first.
std::string gp_literal(const std::string& s) { return gp_quoted(gp_escaped(s)); }

// Blank lines are skipped but still counted, so two comment lines, a blank one and the header give
// 4. A file that cannot be opened ends in the same exception as one without a header, and `lines`
// is then left untouched.
std::vector<std::string> header_of(const std::string& csv, std::size_t* lines) {
  std::ifstream in(csv);
  std::string line;
  std::size_t n = 0;
  bool got = false;
  while (in && std::getline(in, line)) {
    ++n;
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
  // With duplicate names the first column wins.
  for (std::size_t i = 0; i < head.size(); ++i)
    if (head[i] == name) return i + 1;  // gnuplot counts columns from 1
  throw std::runtime_error(file + ": no column '" + name + "'");
}

bool is_strain_column(const std::string& name) { return name.rfind("eps_", 0) == 0; }

double display_scale(const std::string& name, bool strain_percent) {
  return strain_percent && is_strain_column(name) ? 100.0 : 1.0;
}

std::string strain_unit(bool strain_percent) { return strain_percent ? "[%]" : "[-]"; }

// With stages 1, 1, 2, 2, 3 and `stage` 2 the result is row 1. It is empty when the table has no
// rows or its first row is already at that stage or beyond.
std::optional<std::size_t> row_before_stage(const Table& t, int stage) {
  const Column& st = t.at("stage");
  std::optional<std::size_t> last;
  for (std::size_t k = 0; k < st.values.size(); ++k) {
    if (st.values[k] >= stage) break;
    last = k;
  }
  return last;
}

namespace {

// The offset a shear-stage panel takes off a column: the strain at the row
// before the stage (stresses and Δu count from the test start).
double stage_offset(const Table& t, const std::string& name, std::optional<std::size_t> before) {
  return is_strain_column(name) && before ? t.at(name).values[*before] : 0.0;
}

}  // namespace

// A column the table lacks gives an empty result here, where panel_using throws through index_of.
PanelPoints panel_points(const Table& t, const std::string& x, const std::string& y,
                         int shear_stage, bool strain_percent) {
  PanelPoints pts;
  const Column* xc = t.find(x);
  const Column* yc = t.find(y);
  if (!xc || !yc) return pts;
  std::optional<std::size_t> before;
  double step0 = 0;
  if (shear_stage > 0) {
    before = row_before_stage(t, shear_stage);
    // Without an earlier row the step falls back to 0, and stage_offset then takes nothing off.
    step0 = before ? t.at("step").values[*before] : 0.0;
  }
  const double sx = display_scale(x, strain_percent), sy = display_scale(y, strain_percent);
  const double ox = shear_stage > 0 ? stage_offset(t, x, before) : 0.0;
  const double oy = shear_stage > 0 ? stage_offset(t, y, before) : 0.0;
  for (std::size_t k = 0; k < t.rows(); ++k) {
    // The second condition lets in the row just before the stage, which becomes the starting point
    // of the curve. Exact comparison works because step0 was read from this same column. Rows of
    // later stages pass too.
    if (shear_stage > 0 &&
        !(t.at("stage").values[k] >= shear_stage || t.at("step").values[k] == step0))
      continue;
    // The offset comes off before scaling, as both are fractions: a strain of 0.05 with 0.02 at
    // the start is drawn as 3 in percent.
    const double xv = (xc->values[k] - ox) * sx, yv = (yc->values[k] - oy) * sy;
    // A point is dropped as a whole when either value is not finite, which keeps x and y the same
    // length.
    if (!std::isfinite(xv) || !std::isfinite(yv)) continue;
    pts.x.push_back(xv);
    pts.y.push_back(yv);
  }
  return pts;
}

std::string gp_number(double v) { return round_trip_number(v); }

std::string panel_using(const Table& t, const std::vector<std::string>& head,
                        const std::string& csv, const std::string& x, const std::string& y,
                        int shear_stage, bool strain_percent, const std::string& extra) {
  const std::size_t xi = index_of(head, x, csv), yi = index_of(head, y, csv);
  const double sx = display_scale(x, strain_percent), sy = display_scale(y, strain_percent);
  std::ostringstream u;
  if (shear_stage <= 0) {
    // An unscaled column 3 stays the plain number 3; a scaled one becomes an expression in
    // column(3).
    auto col = [](std::size_t i, double s) {
      return s == 1.0 ? std::to_string(i)
                      : "(column(" + std::to_string(i) + ")*" + gp_number(s) + ")";
    };
    u << col(xi, sx) << ":" << col(yi, sy);
  } else {
    // Rows of the shearing stage only, from the last row before it, so the
    // curve starts at 0; strains counted from its start.
    const std::size_t si = index_of(head, "stage", csv), st = index_of(head, "step", csv);
    const auto before = row_before_stage(t, shear_stage);
    const double step0 = before ? t.at("step").values[*before] : 0.0;
    // Only the x expression carries the row condition: gnuplot skips a point whose x is NaN, so y
    // needs none. The step can be compared exactly because gp_number writes a text that reads back
    // to the same double.
    u << "(column(" << si << ") >= " << shear_stage << " || column(" << st
      << ") == " << gp_number(step0) << " ? (column(" << xi << ") - ("
      << gp_number(stage_offset(t, x, before)) << "))*" << gp_number(sx) << " : NaN):((column("
      << yi << ") - (" << gp_number(stage_offset(t, y, before)) << "))*" << gp_number(sy) << ")";
  }
  if (!extra.empty()) u << ":" << extra;
  return u.str();
}

std::string key_placement(const std::vector<const PanelPoints*>& points, const AxisRange& x,
                          const AxisRange& y, bool logx) {
  // Positions are measured in the logarithm on a log axis, as the eye sees them; the base cancels
  // in the ratio below. A value of zero or less becomes NaN, which widens no x range and falls in
  // no corner.
  auto tx = [&](double v) { return logx ? (v > 0 ? std::log(v) : NAN) : v; };
  double xlo = INFINITY, xhi = -INFINITY, ylo = INFINITY, yhi = -INFINITY;
  for (const PanelPoints* p : points)
    for (std::size_t k = 0; k < p->x.size(); ++k) {
      const double xv = tx(p->x[k]);
      if (std::isfinite(xv)) {
        xlo = std::min(xlo, xv);
        xhi = std::max(xhi, xv);
      }
      ylo = std::min(ylo, p->y[k]);
      yhi = std::max(yhi, p->y[k]);
    }
  // Bounds that are set replace those of the points, since they decide where a corner lies on the
  // drawn panel.
  if (x.lo) xlo = tx(*x.lo);
  if (x.hi) xhi = tx(*x.hi);
  if (y.lo) ylo = *y.lo;
  if (y.hi) yhi = *y.hi;
  // Corners in the order of preference: top left, top right, bottom left,
  // bottom right.
  constexpr std::array<const char*, 4> kCorners{"top left", "top right", "bottom left",
                                                "bottom right"};
  std::array<std::size_t, 4> count{};
  // Without an extent in both directions no fraction can be formed; the counts stay zero and the
  // key goes top left.
  if (xhi > xlo && yhi > ylo)
    for (const PanelPoints* p : points)
      for (std::size_t k = 0; k < p->x.size(); ++k) {
        // u and v run from 0 to 1 across the panel. On axes from 0 to 10, the point (3, 8) has u =
        // 0.3 and v = 0.8 and counts for the top left.
        const double u = (tx(p->x[k]) - xlo) / (xhi - xlo), v = (p->y[k] - ylo) / (yhi - ylo);
        const bool left = u<0.4, right = u> 0.6, top = v > 0.7, bottom = v < 0.3;
        if (top && left) ++count[0];
        if (top && right) ++count[1];
        if (bottom && left) ++count[2];
        if (bottom && right) ++count[3];
      }
  std::size_t best = 0;
  // The strict comparison keeps the earlier corner on a tie, and so the order of preference.
  for (std::size_t c = 1; c < 4; ++c)
    if (count[c] < count[best]) best = c;
  return std::string("set key inside ") + kCorners[best] + " opaque box\n";
}

PanelPoints critical_state_lines(const PanelPoints& points, const AxisRange& y, double M_c,
                                 double M_e) {
  PanelPoints c;
  // Also guards the max_element below, whose result must not be dereferenced for an empty range.
  if (points.x.empty()) return c;
  const double xmax = *std::max_element(points.x.begin(), points.x.end());
  // Takes 21 evenly spaced positions with both ends. For M_c = 1.2 and a largest p' of 100, k = 10
  // gives x = 50 and q = 60 on the upper line.
  for (int k = 0; k <= 20; ++k) {
    const double x = xmax * k / 20.0;
    for (double q : {M_c * x, -M_e * x})
      if ((!y.lo || q >= *y.lo) && (!y.hi || q <= *y.hi)) {
        c.x.push_back(x);
        c.y.push_back(q);
      }
  }
  return c;
}

// An unset bound becomes "*", gnuplot's sign for autoscaling, so two unset bounds give [*:*].
std::string range_text(const AxisRange& r) {
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict, a false
  // positive) on "literal" + std::string temporaries.
  std::string s = "[";
  s += r.lo ? gp_number(*r.lo) : "*";
  s += ':';
  s += r.hi ? gp_number(*r.hi) : "*";
  s += ']';
  return s;
}

AxisRange axis_range(AxisRule rule, const std::vector<const std::vector<double>*>& values) {
  double lo = INFINITY, hi = -INFINITY;
  for (const auto* v : values)
    for (double x : *v) {
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
  // Without values lo stays above hi, and both bounds are left to gnuplot.
  if (rule == AxisRule::automatic || !(lo <= hi)) return {};
  switch (rule) {
    case AxisRule::from_zero:
    case AxisRule::stress_path_q: {
      const double a = std::min(lo, 0.0), b = std::max(hi, 0.0);
      const double span = b - a > 0 ? b - a : 1.0;
      // A side the curves do reach gets a margin of 8 %; the side of zero
      // they do not reach starts at zero (with a small margin on a q-p'
      // panel, so the critical-state line of that side shows where it is).
      const double m = 0.08 * span;
      const double edge = rule == AxisRule::stress_path_q ? 0.04 * span : 0.0;
      // Values from 20 to 100 have a span of 100: from_zero gives 0 to 108, stress_path_q -4 to
      // 108. Values from -50 to 100 reach both sides and get -62 to 112 under either rule.
      return {lo < 0 ? a - m : -edge, hi > 0 ? b + m : edge};
    }
    case AxisRule::void_ratio: {
      // A void ratio between 0.799 and 0.801 has half = 0.001, below least = 0.008, and is drawn
      // from 0.792 to 0.808. A wider spread is left to gnuplot.
      const double mid = 0.5 * (lo + hi), half = 0.5 * (hi - lo);
      const double least = 0.01 * std::abs(mid);
      if (half >= least) return {};
      return {mid - least, mid + least};
    }
    case AxisRule::automatic:
      break;
  }
  return {};
}

std::optional<AxisRange> cyclic_strain_range(const std::vector<double>& strain,
                                             const std::vector<double>& cycle) {
  if (strain.size() != cycle.size() || strain.empty()) return std::nullopt;
  double last = -INFINITY;
  for (double c : cycle) last = std::max(last, c);
  // A comparison needs an earlier cycle, so nothing is decided until cycle 2 is reached.
  if (last < 2) return std::nullopt;
  double blo = INFINITY, bhi = -INFINITY, llo = INFINITY, lhi = -INFINITY;
  for (std::size_t k = 0; k < strain.size(); ++k) {
    if (!std::isfinite(strain[k])) continue;
    if (cycle[k] == last) {
      llo = std::min(llo, strain[k]);
      lhi = std::max(lhi, strain[k]);
    } else {
      blo = std::min(blo, strain[k]);
      bhi = std::max(bhi, strain[k]);
    }
  }
  const double before = bhi - blo;
  // Written so that the infinities left by a group without finite strains fail too; a constant
  // strain before the last cycle also ends here.
  if (!(before > 0) || !(lhi >= llo)) return std::nullopt;
  // The extent compared is that of all cycles together. Earlier cycles from -1 to 1 and a last one
  // from -1 to 9 give 10 against a limit of 6, so the range becomes -1.5 to 1.5.
  const double all = std::max(bhi, lhi) - std::min(blo, llo);
  if (all <= 3 * before) return std::nullopt;
  return AxisRange{blo - 0.25 * before, bhi + 0.25 * before};
}

}  // namespace tervalin::lab
