/*
 * Looks up table columns by name and converts between CSV text and names, units and numbers.
 * Header cells are written as name, space and bracketed unit, and the parsing functions split at
 * that same " [". Cells are split first, then read as a header or as numbers.
 */
#include "lab/results/table.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace tervalin::lab {

const Column* Table::find(const std::string& name) const {
  for (const Column& c : columns)
    if (c.name == name) return &c;
  return nullptr;
}

const Column& Table::at(const std::string& name) const {
  if (const Column* c = find(name)) return *c;
  throw std::runtime_error("no column '" + name + "'");
}

std::string header_cell(const Column& c) { return c.name + " [" + c.unit + "]"; }

namespace {

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

}  // namespace

std::string column_name(const std::string& cell) {
  // The space belongs to the separator: "q[kPa]" has none and is kept whole as the name.
  const auto b = cell.find(" [");
  return trimmed(b == std::string::npos ? cell : cell.substr(0, b));
}

std::string column_unit(const std::string& cell) {
  const auto b = cell.find(" [");
  const auto e = cell.rfind(']');
  // The last test keeps the unsigned length e - b - 2 from wrapping when the only "]" stands
  // before the " [".
  if (b == std::string::npos || e == std::string::npos || e < b + 2) return "";
  return cell.substr(b + 2, e - b - 2);
}

bool parse_number(const std::string& cell, double& value) {
  const char* begin = cell.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  if (*begin == '\0') return false;
  char* end = nullptr;
  // strtod, not std::stod: a subnormal number is a number (stod throws on
  // its ERANGE).
  value = std::strtod(begin, &end);
  while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
  return *end == '\0';
}

std::vector<std::string> split_csv(const std::string& line) {
  std::vector<std::string> cells;
  std::string c;
  std::stringstream ss(line);
  // No cell follows a final comma: "1,2," gives two cells, so callers must check the count before
  // indexing.
  while (std::getline(ss, c, ',')) {
    if (!c.empty() && c.back() == '\r') c.pop_back();
    cells.push_back(c);
  }
  return cells;
}

}  // namespace tervalin::lab
