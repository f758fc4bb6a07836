#pragma once
// Series figures: several tests, or the same test run with several parameter
// sets, drawn together on the panels an engineer compares them on. A run
// groups its tests by kind (series_groups); `compare` and `sweep` overlay
// one test's runs (overlay_panels).
#include <string>
#include <string_view>
#include <vector>

#include "lab/results/table.h"

namespace tervalin::lab {

// One curve of a series figure: a test's table, as written and in memory.
struct SeriesCurve {
  const Table* table = nullptr;
  std::string csv;
  std::string label;
  std::string kind;
  bool undrained = false;
  int shear_stage = 0;  // the stage the stress-strain panels isolate, 0 for none
};

// Which panels a series figure shows.
enum class SeriesPanels {
  triaxial,      // q-ε_a, q-p' (both critical-state lines), Δu-ε_a and/or ε_v-ε_a
  compression,   // e-log σ'_v (oedometer tests) and e-log p'
  stress_path,   // q-p' of every shearing test: compression and extension together
  simple_shear,  // τ-γ, τ-σ'_v, Δu-γ or ε_v-γ
  cyclic,        // τ-γ (or q-ε_a) loops coloured by cycle, Δu and r_u per cycle, stress path
  general,       // q-ε_q, q-p', Δu-ε_q or ε_v-ε_q, e-log p'
};

struct SeriesRequest {
  SeriesPanels panels = SeriesPanels::general;
  std::string title;
  std::string output;  // path without extension: output.png and output.svg
  std::string stress_unit = "kPa";
  double M_c = 0, M_e = 0;  // critical-state lines; not drawn when not finite
  bool strain_percent = true;
  bool q_from_zero = true;
  std::vector<SeriesCurve> curves;
};

// The gnuplot script of the figure. A curve without points on a panel (a
// test that ended before its shearing) is left out of it, a panel without
// curves is left out of the figure. Throws std::runtime_error when a curve
// lacks a column a panel needs, or no panel has a curve.
std::string series_script(const SeriesRequest& request);

// A group of a run's tests drawn as one series figure.
struct SeriesGroup {
  std::string name;     // file name of the figure, without extension ("series-triaxial")
  std::string caption;  // what it shows
  SeriesPanels panels;
  std::vector<std::size_t> tests;  // indices into the run's tests
};
struct SeriesMember {
  std::string kind;
  std::string name;
};
// The groups of a run (pass the tests that have curves to draw): triaxial
// tests together, compression tests together
// and every monotonic shearing test in one stress-path plot, each when it
// has at least two tests; a figure of its cycles for every cyclic test.
std::vector<SeriesGroup> series_groups(const std::vector<SeriesMember>& tests);

// The panels of one test kind when its runs are overlaid.
SeriesPanels overlay_panels(std::string_view kind);

}  // namespace tervalin::lab
