#pragma once
// The derived quantities of a run as a table: derived.csv (one row per test,
// strains as fractions), derived-cycles.csv (one row per cycle of each
// cyclic test) and the lines the run prints. A cell is empty where the
// quantity does not apply to the test, "nan" where it applies but the curve
// does not determine it, "not reached" for a failure criterion never met.
#include <ostream>
#include <string>
#include <vector>

#include "lab/results/derived_table.h"

namespace tervalin::lab {

struct TextTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

inline constexpr const char* kDerivedFile = "derived.csv";
inline constexpr const char* kDerivedCyclesFile = "derived-cycles.csv";

TextTable derived_table(const std::vector<DerivedRow>& rows, const std::string& stress_unit);
TextTable derived_cycles_table(const std::vector<DerivedRow>& rows, const std::string& stress_unit);

// Writes a text table as CSV (no quoting: no cell holds a comma). Throws
// std::runtime_error naming the file when it cannot be written.
void write_text_table(const std::string& file, const TextTable& t);
// Reads a CSV written by write_text_table.
TextTable read_text_table(const std::string& file);

// Per test one line of the quantities that apply, strains in %.
void print_derived(const std::vector<DerivedRow>& rows, std::ostream& out,
                   const std::string& stress_unit);

}  // namespace tervalin::lab
