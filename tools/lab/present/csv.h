#pragma once
// Tables as CSV files: a header row of "name [unit]" cells, then one row
// per table row. Numbers are written in the shortest form that reads back
// to the same double, so a table read back equals the table written.
#include <string>

#include "lab/results/cycles.h"
#include "lab/results/table.h"

namespace tervalin::lab {

// The shortest text that reads back to v ("nan", "inf" and "-inf" for the
// values that are not finite).
std::string round_trip_number(double v);

void write_table(const std::string& file, const Table& t);
// Reads a table written by write_table (lines starting with "#" before the
// header are skipped); throws std::runtime_error naming the file and line.
Table read_table(const std::string& file);

void write_cycles(const std::string& file, const CycleTable& c, const std::string& stress_unit);

}  // namespace tervalin::lab
