/*
 * Converts between tables held by column and CSV files laid out by row. Writing picks the r-th
 * value of every column for each line; reading creates the columns from the header and then
 * appends one value to each per line, so they stay equally long. Files that cannot be opened and
 * malformed rows end in a std::runtime_error.
 */
#include "lab/present/csv.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace tervalin::lab {

// to_chars without a precision gives the shortest exact form, 0.1 as "0.1", whatever the locale.
// It adds no terminating zero, so the string is built from the end pointer. 32 bytes suffice: a
// double needs at most 24 characters.
std::string round_trip_number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char b[32];
  const auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

void write_table(const std::string& file, const Table& t) {
  std::ofstream out(file);
  if (!out) throw std::runtime_error("cannot write " + file);
  for (std::size_t c = 0; c < t.columns.size(); ++c)
    out << (c ? "," : "") << header_cell(t.columns[c]);
  out << "\n";
  for (std::size_t r = 0; r < t.rows(); ++r) {
    // Every column must hold at least t.rows() values, as they are indexed unchecked.
    for (std::size_t c = 0; c < t.columns.size(); ++c)
      out << (c ? "," : "") << round_trip_number(t.columns[c].values[r]);
    out << "\n";
  }
  if (!out) throw std::runtime_error("cannot write " + file);
}

Table read_table(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file);
  std::string line;
  int lineno = 0;
  Table t;
  // Skips blank and "#" lines until one yields columns. Skipped lines still count, so that error
  // messages give the line an editor shows.
  while (t.columns.empty() && std::getline(in, line)) {
    ++lineno;
    if (line.empty() || line[0] == '#') continue;
    for (const auto& cell : split_csv(line))
      t.columns.push_back({column_name(cell), column_unit(cell), {}});
  }
  if (t.columns.empty()) throw std::runtime_error(file + ": no header row");
  while (std::getline(in, line)) {
    ++lineno;
    if (line.empty() || line[0] == '#') continue;
    const auto cells = split_csv(line);
    // Checked before anything is appended: a short row would shift the columns against each other.
    if (cells.size() != t.columns.size())
      throw std::runtime_error(file + ":" + std::to_string(lineno) + ": " +
                               std::to_string(cells.size()) + " cells in a table of " +
                               std::to_string(t.columns.size()) + " columns");
    for (std::size_t c = 0; c < cells.size(); ++c) {
      double v = 0;
      if (!parse_number(cells[c], v))
        throw std::runtime_error(file + ":" + std::to_string(lineno) + ": column " +
                                 t.columns[c].name + " is not a number: '" + cells[c] + "'");
      t.columns[c].values.push_back(v);
    }
  }
  return t;
}

void write_cycles(const std::string& file, const CycleTable& c, const std::string& su) {
  std::ofstream out(file);
  if (!out) throw std::runtime_error("cannot write " + file);
  out << "cycle [-]," << c.peak << "_max [" << su << "]," << c.peak << "_min [" << su
      << "],du_max [" << su << "],du_end [" << su << "]," << c.strain << "_min [-]," << c.strain
      << "_max [-],da_strain [-]\n";
  for (const auto& r : c.cycles)
    out << r.cycle << "," << round_trip_number(r.peak_max) << "," << round_trip_number(r.peak_min)
        << "," << round_trip_number(r.du_max) << "," << round_trip_number(r.du_end) << ","
        << round_trip_number(r.strain_min) << "," << round_trip_number(r.strain_max) << ","
        << round_trip_number(r.da_strain()) << "\n";
}

}  // namespace tervalin::lab
