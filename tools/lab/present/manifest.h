#pragma once
// The record of a run, written beside its tables as manifest.toml: what was
// run (recipe, library, stress unit, the critical-state ratios) and, per
// test, its kind, drainage, table, figure and status. `plot` reads it to
// draw a table as the run drew it; a report page can read it too.
#include <string>
#include <vector>

namespace tervalin::lab {

struct ManifestTest {
  std::string name;
  std::string kind;
  bool undrained = false;
  int shear_stage = 0;  // the stage the stress-strain panels isolate, 0 for none
  std::string table;    // file name of the CSV, in the manifest's folder
  std::string figure;   // file name without extension, empty when none was drawn
  std::string status;
  bool failed = false;
  bool operator==(const ManifestTest&) const = default;
};

struct Manifest {
  std::string title;
  std::string recipe;   // absolute path
  std::string library;  // absolute path
  std::string stress_unit = "kPa";
  double M_c = 0, M_e = 0;
  std::vector<ManifestTest> tests;
  bool operator==(const Manifest&) const = default;
  // The test whose table is `table_file` (a file name); nullptr when none.
  const ManifestTest* test_of_table(const std::string& table_file) const;
};

inline constexpr const char* kManifestFile = "manifest.toml";

void write_manifest(const std::string& file, const Manifest& m);
// Throws std::runtime_error naming the file and what is wrong.
Manifest read_manifest(const std::string& file);

}  // namespace tervalin::lab
