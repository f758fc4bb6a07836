#pragma once
// Figures of a test, drawn by gnuplot from the test's CSV: a generated
// script run as a child process, a PNG (pngcairo) and an SVG per test.
#include <string>
#include <vector>

#include "lab/test_runner.h"

namespace tervalin::lab {

struct OverlaySpec {
  std::string file, x, y, label;  // x and y name the laboratory's columns
};

struct FigureRequest {
  std::string csv;        // the test's table, header in the first row
  std::string output;     // path without extension: output.png and output.svg
  std::string title;
  Family family = Family::General;
  std::string kind;  // the test kind; an oedometer plots against σ'_v
  bool undrained = false;
  // When not 0: the stress-strain panels of triaxial and simple-shear tests
  // show this stage only, with strains counted from its start (the shearing
  // after a consolidation stage).
  int shear_stage = 0;
  double M_c = 0, M_e = 0;  // critical-state lines in the q-p' panel
  std::string stress_unit = "kPa";
  std::vector<OverlaySpec> overlays;
};

// The gnuplot script that draws the figure. Throws std::runtime_error when
// a column the panels need is missing from the table's header.
std::string figure_script(const FigureRequest& request);

// Runs gnuplot on the script file; returns an empty string on success, else
// what went wrong.
std::string run_gnuplot(const std::string& script_file);

}  // namespace tervalin::lab
