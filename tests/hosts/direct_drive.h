#pragma once
// The library driven directly through its upper-case exports, as the
// laboratory drives it (tools/hostlib): one stress point, task 1 at the
// report point (1, 1), then per step task 3 at the start of the step and
// task 2 from there, in the full six components. Every host array entry the
// library may not read is filled with a sentinel. Stress-controlled
// components are solved by Newton iterations with a finite-difference
// tangent of task 2, to a residual far below the Kratos stand-in's: an
// independent solution of the same step.
#include <array>
#include <string>
#include <vector>

#include "hostlib/host_library.h"

namespace tervalin::hosts {

struct DirectStep {
  std::array<bool, 6> stress_controlled{};
  std::array<double, 6> dstrain{};  // strain-controlled increments
  std::array<double, 6> target{};   // stress-controlled end stresses
};

struct DirectState {
  std::array<double, 6> stress{};
  std::vector<double> state;  // 17
};

class DirectDrive {
 public:
  DirectDrive(const std::string& library, const std::vector<double>& props,
              const std::array<double, 6>& initial_stress);
  // Solves one step to `tolerance` (stress units) and moves to its end.
  void step(const DirectStep& s, double tolerance);
  const DirectState& current() const { return current_; }

 private:
  host::HostCall call_at(const DirectState& from, int task) const;
  DirectState integrate(const std::array<double, 6>& dstrain) const;

  host::HostLibrary lib_;
  std::vector<double> props_;
  DirectState current_;
  std::array<double, 36> Dmat_{};
};

}  // namespace tervalin::hosts
