/*
 * Reads two named columns of a measured CSV, takes the same pair from a simulated table, and
 * reduces the two curves to one root-mean-square difference. The reader settles delimiter and
 * column positions once, from the header, and applies them to each later row.
 */
#include "lab/results/misfit.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "lab/results/csv_dialect.h"

namespace tervalin::lab {

Series read_series(const std::string& file, const std::string& x, const std::string& y) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file);
  std::string line;
  int lineno = 0;
  std::vector<std::string> head;
  // A spreadsheet in a locale with decimal commas separates its cells by
  // ';': the header row tells.
  char delimiter = ',';
  // Blank lines and '#' lines are skipped but still counted, so errors name the real line. Without
  // a header, head stays empty and the first find throws.
  while (head.empty() && std::getline(in, line)) {
    ++lineno;
    if (line.empty() || line[0] == '#') continue;
    delimiter = csv_delimiter(line);
    head = split_cells(line, delimiter);
  }
  auto find = [&](const std::string& name) {
    std::string names;
    for (std::size_t i = 0; i < head.size(); ++i) {
      if (column_name(head[i]) == name) return i;
      names += (i ? ", " : "") + std::string("'") + column_name(head[i]) + "'";
    }
    throw std::runtime_error(file + ":" + std::to_string(lineno) + ": no column '" + name +
                             "' in the header (cells separated by " + delimiter_name(delimiter) +
                             ": " + names + ")");
  };
  const std::size_t ix = find(x), iy = find(y);
  Series s;
  while (std::getline(in, line)) {
    ++lineno;
    if (line.empty() || line[0] == '#') continue;
    const auto cells = split_cells(line, delimiter);
    // Only the further of the two columns must exist; a row may be short beyond it.
    if (cells.size() <= std::max(ix, iy))
      throw std::runtime_error(file + ":" + std::to_string(lineno) + ": the row has too few cells");
    double vx = 0, vy = 0;
    if (!parse_cell_number(cells[ix], delimiter, vx) ||
        !parse_cell_number(cells[iy], delimiter, vy))
      throw std::runtime_error(file + ":" + std::to_string(lineno) + ": a value is not a number");
    s.x.push_back(vx);
    s.y.push_back(vy);
  }
  return s;
}

Series series_of(const Table& t, const std::string& x, const std::string& y) {
  return Series{t.at(x).values, t.at(y).values};
}

Rmse rmse(const Series& sim, const Series& meas) {
  Rmse r;
  double sum = 0;
  for (std::size_t k = 0; k < meas.x.size(); ++k) {
    const double xm = meas.x[k];
    for (std::size_t i = 0; i + 1 < sim.x.size(); ++i) {
      const double a = sim.x[i], b = sim.x[i + 1];
      // Both directions are tested because x may fall along the curve, as in unloading.
      if (!((a <= xm && xm <= b) || (b <= xm && xm <= a))) continue;
      // With a = 2, b = 4 and xm = 3, t is 0.5. A segment of zero length takes its first y instead
      // of dividing by zero.
      const double t = b == a ? 0.0 : (xm - a) / (b - a);
      const double ys = sim.y[i] + t * (sim.y[i + 1] - sim.y[i]);
      sum += (ys - meas.y[k]) * (ys - meas.y[k]);
      ++r.points;
      break;
    }
  }
  // Without an overlapping point the result is NaN, since 0 would read as a perfect fit.
  r.value = r.points ? std::sqrt(sum / static_cast<double>(r.points)) : NAN;
  return r;
}

}  // namespace tervalin::lab
