/*
 * Works out the delimiter from the header row, cuts lines into cells at it, and reads cells as
 * numbers with either decimal mark.
 */
#include "lab/results/csv_dialect.h"

#include <algorithm>
#include <sstream>

#include "lab/results/table.h"

namespace tervalin::lab {

char csv_delimiter(const std::string& header) {
  if (header.find(',') != std::string::npos) return ',';
  const auto semi = header.find(';'), tab = header.find('\t');
  if (semi == std::string::npos && tab == std::string::npos) return ',';
  // npos is the largest value, so a delimiter that is absent loses the comparison to the one
  // present.
  return semi < tab ? ';' : '\t';
}

std::string delimiter_name(char delimiter) {
  if (delimiter == '\t') return "a tab";
  return std::string("'") + delimiter + "'";
}

std::vector<std::string> split_cells(const std::string& line, char delimiter) {
  std::vector<std::string> cells;
  std::string c;
  std::stringstream ss(line);
  while (std::getline(ss, c, delimiter)) {
    if (!c.empty() && c.back() == '\r') c.pop_back();
    cells.push_back(c);
  }
  return cells;
}

bool parse_cell_number(const std::string& cell, char delimiter, double& value) {
  if (parse_number(cell, value)) return true;
  // With ';' as delimiter, "0,015" is retried as "0.015"; with ',' no retry is made.
  if (delimiter == ',' || cell.find(',') == std::string::npos) return false;
  std::string dotted = cell;
  std::replace(dotted.begin(), dotted.end(), ',', '.');
  return parse_number(dotted, value);
}

}  // namespace tervalin::lab
