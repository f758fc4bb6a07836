#pragma once
// Measured curves and the misfit of a test against them. A measured file
// is a CSV with a header row, two of whose columns are named like the
// laboratory's columns; the simulated curve comes from the test's table in
// memory.
#include <string>
#include <vector>

#include "lab/results/table.h"

namespace tervalin::lab {

struct Series {
  std::vector<double> x, y;
};

// Reads columns x and y (matched by name, units in brackets ignored) of a
// CSV; throws std::runtime_error naming the file and the line.
Series read_series(const std::string& file, const std::string& x, const std::string& y);

// Columns x and y of a table; throws std::runtime_error naming a missing
// column.
Series series_of(const Table& t, const std::string& x, const std::string& y);

struct Rmse {
  double value = 0;
  std::size_t points = 0;  // measured points inside the simulated range
};

// The root-mean-square difference between the measured y and the
// simulated curve, interpolated linearly at each measured x on the first
// simulated segment that spans it. Measured points outside the simulated
// range are left out.
Rmse rmse(const Series& simulated, const Series& measured);

}  // namespace tervalin::lab
