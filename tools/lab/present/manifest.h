#pragma once
// The record of a run, written beside its tables as manifest.toml: what was
// run (recipe, library, stress unit, the critical-state ratios) and, per
// test, its kind, drainage, table, figure and status. `plot` reads it to
// draw a table as the run drew it; a report page can read it too.
#include <string>
#include <utility>
#include <vector>

#include "lab/foundation/outcome.h"

namespace tervalin::lab {

struct ManifestTest {
  std::string name;
  std::string kind;
  bool undrained = false;
  int shear_stage = 0;  // the stage the stress-strain panels isolate, 0 for none
  std::string table;    // file name of the CSV, in the manifest's folder
  std::string figure;   // file name without extension, empty when none was drawn
  std::string status;
  TestOutcome outcome = TestOutcome::completed;
  // Did not complete.
  bool failed() const {
    return outcome == TestOutcome::failed || outcome == TestOutcome::interrupted;
  }
  std::vector<std::string> warnings;  // what the run noticed besides the status
  bool operator==(const ManifestTest&) const = default;
};

// A figure of several tests (a series), in the manifest's folder.
struct ManifestFigure {
  std::string file;  // without extension
  std::string caption;
  bool operator==(const ManifestFigure&) const = default;
};

struct Manifest {
  std::string title;
  std::string recipe;   // absolute path
  std::string library;  // absolute path
  std::string stress_unit = "kPa";
  double M_c = 0, M_e = 0;
  std::string library_build;  // the build that ran: model name, size, modification time, hash
  // The parameters as the run passed them, by recipe key, in the library's
  // order.
  std::vector<std::pair<std::string, double>> parameters;
  std::string derived;                // file name of the derived-quantities table, empty when none
  std::vector<std::string> warnings;  // the recipe's warnings
  std::vector<ManifestTest> tests;
  std::vector<ManifestFigure> series;
  bool operator==(const Manifest&) const = default;
  // The test whose table is `table_file` (a file name); nullptr when none.
  const ManifestTest* test_of_table(const std::string& table_file) const;
};

inline constexpr const char* kManifestFile = "manifest.toml";

void write_manifest(const std::string& file, const Manifest& m);
// Throws std::runtime_error naming the file and what is wrong.
Manifest read_manifest(const std::string& file);

}  // namespace tervalin::lab
