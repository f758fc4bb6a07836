#pragma once
// The typed programme a recipe describes: tests made of stages, each stage
// a control of the six components, a drainage, an end and its stops. Plain
// data, read by drive/ (which runs it) and by results/ and present/ (which
// label what it ran). Geotechnical sign: compression positive, engineering
// shear strains, tensor shear stresses.
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervalin::lab {

using Vec6 = std::array<double, 6>;

inline constexpr std::array<std::string_view, 6> kComponentNames{"xx", "yy", "zz",
                                                                 "xy", "yz", "zx"};

enum class Control { Strain, Stress };
using Controls = std::array<Control, 6>;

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
// The recipe's name of a measure: "q", "p", "du", "ru", "eps_xx", "sigma_xy".
std::string measure_name(const Measure& m);
// A value of a measure as a message shows it: the number, and " kPa" for the
// stress measures, which the laboratory holds in kPa whatever the recipe's
// stress unit.
std::string measure_amount(const Measure& m, double value);
// The measure a recipe names; nullopt for an unknown name.
std::optional<Measure> measure_of(std::string_view name);

struct Stop {
  Measure measure;
  double target = 0;
};

// A cyclic stage: the driving strain moves by strain_step per step along
// strain_pattern (per unit of the driving component), reversing when the
// amplitude measure reaches centre ± amplitude; a cycle ends back at the
// centre, the measure's value at the stage start.
struct CyclicControl {
  std::size_t drive = 1;
  Vec6 strain_pattern{};
  Measure amplitude_measure;
  double amplitude = 0;
  int cycles = 0;
  double strain_step = 1e-4;
  double max_strain = 0.2;               // limit of |driving strain − its stage-start value|
  std::optional<double> stop_da_strain;  // double-amplitude strain that ends the stage
};

// "Not given" in the stress and strain ends of a stage.
inline constexpr double kHeld = std::numeric_limits<double>::quiet_NaN();

// A controlled combination of stresses: coeff · σ (effective, or total on
// the normal components in the host's route) moves linearly over the stage
// from its value at the stage start to `end`; not a number means: held at
// its stage-start value. Used where a path controls p′, q or q − η·p′
// instead of single components.
// A ratio control: with `ratio_of` not zero the combination is
// (coeff − ratio·ratio_of) · σ, the ratio not a number meaning the ratio
// (coeff · σ)/(ratio_of · σ) at the stage start (q − η·p′ with η held).
struct StressCombination {
  Vec6 coeff{};
  double end = 0;
  Vec6 ratio_of{};
  double ratio = 0;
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
  std::optional<CyclicControl> cyclic;
  // When not empty: the residual of the stress-controlled components is
  // these combinations (as many as there are stress-controlled components)
  // instead of each component's own stress; stress_end is then unused.
  std::vector<StressCombination> combinations;
  // A strain-controlled component whose entry here is a number ends the
  // stage at that strain counted from the start of stage `strain_origin`
  // (the first segment of a path) instead of moving by strain_delta: a
  // path component that an earlier segment left free goes where the path
  // says, whatever strain it reached meanwhile.
  Vec6 strain_goal{kHeld, kHeld, kHeld, kHeld, kHeld, kHeld};
  std::size_t strain_origin = 0;
};

// A measured curve to compare a test with.
struct Overlay {
  std::string file;  // absolute path of a CSV with a header row
  std::string x, y;  // its columns, named as the laboratory's columns
  std::string label;
  double x_scale = 1, y_scale = 1;  // factors that bring the file's columns to the table's
};

struct TestPlan {
  std::string name;
  std::string kind;  // the recipe's test kind ("triaxial", "oedometer", ...)
  bool undrained = false;
  std::size_t du_reference = 0;  // component whose total stress the isochoric route holds
  Vec6 initial_sig{};
  double initial_u = 0;
  // The test's own OCR and POP, replacing the recipe's pair in the
  // parameters the test runs with (a test's initial state may be over-
  // consolidated differently from the recipe's).
  std::optional<double> OCR, POP;
  std::vector<Stage> stages;
  std::size_t history_stages = 0;  // the first stages, of a consolidation history
  std::vector<Overlay> overlays;
};

// The discretisation error a run's accuracy check accepts by default, as a
// fraction of a test's stress scale (its largest effective stress
// component): "a few percent", so that a curve read off a figure or a
// strength read off a table is not misread by more.
inline constexpr double kDefaultAccuracyTolerance = 0.03;

struct SolverSettings {
  enum class Method {
    // Chord iterations with the elastic matrix, then Newton with central
    // differences, then chord iterations again: the laboratory's first
    // solver, kept for comparison ("chord").
    Chord,
    // For piecewise-smooth, direction-dependent responses ("robust"):
    // chord iterations while they contract fast, then Newton with one-sided
    // difference tangents taken in the direction of the correction, kept
    // current by Broyden updates, and Levenberg–Marquardt steps when Newton
    // does not lower the residual.
    Robust,
  };
  Method method = Method::Robust;
  // Convergence: max |stress − target| ≤ tolerance · stress scale, the scale
  // being the largest magnitude of the start stress and the targets, and at
  // least one stress unit.
  double tolerance = 1e-5;
  int max_iterations = 25;
  // A chord iteration with the elastic matrix that reduces the residual by
  // less than this factor counts as slow: from then on the step iterates
  // with a difference tangent of task 2.
  double slow_ratio = 0.1;
  // Perturbation of the difference tangent, relative to the size of the
  // strain increment of the step.
  double fd_step = 1e-4;
  // How often a step that does not converge is halved before the test stops.
  int max_cuts = 8;
  // Task-2 evaluations one step may take, its cuts and tangents included;
  // past it the test fails.
  int max_evaluations = 5000;
  // Wall-clock seconds one test may take; past it the test fails.
  double max_seconds = 600;
};

}  // namespace tervalin::lab
