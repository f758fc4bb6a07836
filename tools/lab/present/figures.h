#pragma once
// Figures of a test, drawn by gnuplot from the test's CSV: a generated
// script, a PNG (pngcairo) and an SVG per test. Which panels a test kind
// shows is decided here and nowhere else.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/results/table.h"

namespace tervalin::lab {

// Which panels an engineer expects in the figure of a test.
enum class Family { Compression, Triaxial, SimpleShear, General };

// The panels of a test kind ("triaxial", "oedometer", ...; "general" for a
// table of no particular kind); nullopt for a kind the laboratory does not
// know.
std::optional<Family> figure_family(std::string_view kind);
// The kinds figure_family knows, for messages.
std::string figure_kinds();
std::string family_name(Family f);

struct OverlaySpec {
  std::string file, x, y, label;    // x and y name the laboratory's columns
  double x_scale = 1, y_scale = 1;  // applied to the file's columns
};

struct FigureRequest {
  const Table* table = nullptr;  // the test's table in memory
  std::string csv;               // the same table as written, which gnuplot reads
  std::string output;            // path without extension: output.png and output.svg
  std::string title;
  std::string kind;  // the test kind; must be one figure_family knows
  bool undrained = false;
  // When not 0: the stress-strain panels of triaxial and simple-shear tests
  // show this stage only, with strains counted from its start (the shearing
  // after a consolidation stage).
  int shear_stage = 0;
  double M_c = 0, M_e = 0;  // critical-state lines in the q-p' panel
  std::string stress_unit = "kPa";
  std::vector<OverlaySpec> overlays;
};

// The stage whose stress-strain panels a test's figure isolates: its last
// stage when a triaxial or simple-shear test has more than one, else 0.
int shear_stage_of(std::string_view kind, std::size_t stages);

// The gnuplot script that draws the figure. Throws std::runtime_error when
// a column the panels need is missing from the table, or the kind is
// unknown.
std::string figure_script(const FigureRequest& request);

}  // namespace tervalin::lab
