#pragma once
// The dialect of a CSV file the laboratory reads but did not write (a
// measured curve): a spreadsheet in a locale with decimal commas writes
// cells separated by ';' and numbers as 0,015, which a comma-separated
// reading would take for one column.
#include <string>
#include <vector>

namespace tervalin::lab {

// ',' unless the header row holds none and holds ';' or a tab (the first
// of those two that it holds).
char csv_delimiter(const std::string& header);
// "','", "';'", "a tab".
std::string delimiter_name(char delimiter);
// Splits one line at `delimiter` (no quoting).
std::vector<std::string> split_cells(const std::string& line, char delimiter);
// A cell as a number; where the delimiter is not ',' a decimal comma is
// read as a decimal point.
bool parse_cell_number(const std::string& cell, char delimiter, double& value);

}  // namespace tervalin::lab
