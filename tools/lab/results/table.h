#pragma once
// A results table in memory: named columns of numbers, one row per
// accepted step. The same table is written as CSV, drawn, and compared
// with measured curves, so none of them reads back what another wrote.
#include <string>
#include <vector>

namespace tervalin::lab {

// The stress unit of a recipe: the library computes in kPa, tables and
// figures show the recipe's unit.
struct StressUnit {
  std::string name = "kPa";
  double kpa_per_unit = 1.0;
  double from_kpa(double v) const { return v / kpa_per_unit; }
};

struct Column {
  std::string name;  // "sigma_xx", "e", "pm"
  std::string unit;  // "kPa", "-"
  std::vector<double> values;
};

struct Table {
  std::vector<Column> columns;
  std::size_t rows() const { return columns.empty() ? 0 : columns.front().values.size(); }
  // The column of that name; nullptr when there is none.
  const Column* find(const std::string& name) const;
  // The column of that name; throws std::runtime_error naming it.
  const Column& at(const std::string& name) const;
};

// The header cell of a column, "name [unit]".
std::string header_cell(const Column& c);
// The name part of a header cell ("q [kPa]" gives "q").
std::string column_name(const std::string& header_cell);
// The unit part of a header cell ("q [kPa]" gives "kPa"; "" without one).
std::string column_unit(const std::string& header_cell);
// Reads a whole cell as a number, subnormal values included; false when
// the cell holds anything else.
bool parse_number(const std::string& cell, double& value);
// Splits one CSV line into cells (no quoting: the laboratory writes none).
std::vector<std::string> split_csv(const std::string& line);

}  // namespace tervalin::lab
