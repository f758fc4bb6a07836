#pragma once
// Where a stalled stress-controlled step could have gone: the stress
// directions the model's response reaches from the step's start, against
// the one the step asks for. In the (σ′h, σ′v) plane of an axisymmetric
// state (σ′h the mean of σ′xx and σ′zz, angles counter-clockwise from the
// σ′h axis) the strain increments of the step's size, in every direction of
// the (ε_h, ε_v) plane, are integrated by task 2 and the directions of the
// stress increments they give form an arc: half the plane where the model
// softens. The gap is how far the asked increment lies from that arc's
// cone, the distance the best strain increment must still miss by.
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "lab/drive/library_model.h"
#include "lab/drive/library_step.h"

namespace tervalin::lab {

struct ReachableDirections {
  double from_deg = 0, to_deg = 0;  // the arc, counter-clockwise from `from` to `to`
  double asked_deg = 0;
  double gap = 0;  // stress units: 0 when the asked direction lies on the arc
};

// (Δσ′h, Δσ′v) of the strain increment (Δε_h, Δε_v) from the step's start.
using PlaneProbe = std::function<std::array<double, 2>(double deps_h, double deps_v)>;

// Probes `directions` strain directions of magnitude `strain_size`.
ReachableDirections reachable_directions(const PlaneProbe& probe, std::array<double, 2> asked,
                                         double strain_size, int directions = 72);

// "reachable from 37.0° to 217.0°, asked 0.0°, gap 107 × the tolerance".
std::string reachable_text(const ReachableDirections& r, double tolerance);

// The directions for a drained step whose normal stresses are all
// stress-controlled (an isotropic or anisotropic consolidation) from an
// axisymmetric state without shear; nullopt for any other step.
std::optional<ReachableDirections> reachable_for_step(const LibraryModel& model, const Props& props,
                                                      const PointState& start,
                                                      const StepRequest& req);

}  // namespace tervalin::lab
