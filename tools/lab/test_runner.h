#pragma once
// A laboratory test as a sequence of stages on one stress point, and the
// runner that drives it as the host drives a stress point: task 1 once,
// then per step task 3 at the start-of-step state and task 2 with that Dmat
// and Kw, the state vector carried from step to step.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lab/library_model.h"
#include "lab/step_solver.h"

namespace tervalin::lab {

// How the pore fluid takes part in a stage.
enum class Drainage {
  Drained,    // effective stress control, iUndrained = 0
  Isochoric,  // undrained by strain control at constant volume, iUndrained = 0
  Host,       // the host's route: iUndrained = 1, Kw, total-stress control
};

// A quantity a stop condition or a cyclic reversal watches.
struct Measure {
  enum class Kind { Strain, Stress, P, Q, QSigned, Du, Ru } kind = Kind::Q;
  std::size_t component = 0;  // for Strain and Stress
};
std::string measure_name(const Measure& m);

struct Stop {
  Measure measure;
  double target = 0;
};

struct Stage {
  std::string name;
  Drainage drainage = Drainage::Drained;
  Controls control{};
  // Strain change over the stage of the strain-controlled components.
  Vec6 strain_delta{};
  // End stress of the stress-controlled components (total stress in the
  // host's route); not a number means: held at its value at the stage start.
  Vec6 stress_end{};
  int steps = 1;
  std::vector<Stop> stops;  // the stage ends where one is reached

  // Cyclic stages: the driving strain moves by strain_step per step along
  // strain_pattern (per unit of the driving component), reversing when the
  // amplitude measure reaches centre ± amplitude; a cycle ends back at the
  // centre. The centre is the measure's value at the stage start.
  bool cyclic = false;
  std::size_t drive = 1;
  Vec6 strain_pattern{};
  Measure amplitude_measure;
  double amplitude = 0;
  int cycles = 0;
  double strain_step = 1e-4;
  double max_strain = 0.2;  // limit of |driving strain − its stage-start value|
  std::optional<double> stop_da_strain;  // double-amplitude strain that ends the stage
};

// Which panels an engineer expects in the figure of a test.
enum class Family { Compression, Triaxial, SimpleShear, General };

struct Overlay {
  std::string file;  // absolute path of a CSV with a header row
  std::string x, y;  // its columns, named as the laboratory's columns
  std::string label;
};

struct TestPlan {
  std::string name;
  std::string kind;
  Family family = Family::General;
  bool undrained = false;     // for the figure: a Δu panel
  std::size_t du_reference = 0;  // component whose total stress the isochoric route holds
  Vec6 initial_sig{};
  double initial_u = 0;
  std::vector<Stage> stages;
  std::vector<Overlay> overlays;
};

struct Row {
  long step = 0;
  int stage = 0;
  int cycle = 0;
  PointState state;
  double du = 0;  // excess pore pressure since the test start, compression positive
  double ru = 0;  // du over the reference effective stress at the first undrained stage
  int iterations = 0, fd_tangents = 0, cut_level = 0;
  double residual = 0;
  long substeps = 0;
};

struct CycleRecord {
  int cycle = 0;
  double peak_max = 0, peak_min = 0;  // of the amplitude measure (q or τ)
  double du_max = 0, du_end = 0;
  double strain_min = 0, strain_max = 0;  // of the driving strain
  double da_strain() const { return strain_max - strain_min; }
};

struct TestResult {
  std::string name;
  std::vector<Row> rows;
  std::vector<CycleRecord> cycles;
  std::string status = "completed";
  bool failed = false;
  long calls = 0;  // USER_MOD calls of the test
};

// The value of a measure at a row.
double measure_value(const Measure& m, const PointState& s, double du, double ru);

using Progress = std::function<void(double fraction)>;

// Runs the plan on a fresh stress point. Never throws for a step that does
// not converge or a call that breaks the buffer contract: the result says
// failed, with the reason, and keeps the rows up to there.
TestResult run_test(const LibraryModel& model, const Props& props, const TestPlan& plan,
                    const SolverSettings& set, bool report_point, const Progress& progress = {});

}  // namespace tervalin::lab
