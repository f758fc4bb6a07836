#pragma once
// A stand-in for the GeoMechanics application of Kratos Multiphysics as it
// loads and calls a user-defined soil model, written from that host's
// conventions:
// - it loads the library by its path and resolves the parameter count by
//   the lower-case name getparamcount (then getparamcount_), refusing the
//   library without it; it resolves getstatevarcount (when that is missing
//   it loads the library again at every task 1, 2 or 3 call) and USER_MOD;
//   it calls no other catalogue export;
// - per stress point: task 5, then task 4, at initialisation, with StVar0
//   and StVarEnd null and nStateVars 0; task 1 once, at the stress of the
//   point when it is first used; then in every Newton iteration task 3 and
//   task 2, both from the last converged state, with dStrain the whole
//   increment of the step; never task 6;
// - iPos1 = iPos2 = 0, iUndrained 0, Pw0 0; the Kw of task 3 is discarded;
//   Props holds 50 reals, the first N the material's and the rest 0, N being
//   the parameter count; Sig0 20 reals, dStrain 12, the state arrays of the
//   task-4 count; in 3D 6 components are filled (xx, yy, zz, xy, yz, zx), in
//   plane strain 4 (xx, yy, zz, xy), and all six returned stresses are
//   copied back (returned_stress()); tension positive, engineering shear
//   strains;
// - the stiffness matrix is read column by column (IS_FORTRAN_UDSM true);
//   the last argument (iAbort) is checked after every call and non-zero is
//   an error; the attribute NONSYM = 1 only marks the law anisotropic.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tervalin/host_interface.h"

namespace tervalin::hosts {

using UserModFn = tervalin_user_mod*;
using CountFn = tervalin_model_item_count*;

// A call the host treats as an error: iAbort set, a library it refuses, a
// parameter count that does not match.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The library as the host loads it.
class UdsmLibrary {
 public:
  // Throws HostError when the library cannot be loaded or has no
  // getparamcount (nor getparamcount_) or no USER_MOD.
  explicit UdsmLibrary(std::string path);

  std::int32_t param_count(std::int32_t model) const;
  bool has_state_var_count() const { return getstatevarcount_ != nullptr; }
  // How often the library was loaded: once, unless getstatevarcount is
  // missing.
  int loads() const { return loads_; }

  // USER_MOD, reloading the library first for tasks 1, 2 and 3 when
  // getstatevarcount is missing. Throws HostError when iAbort comes back
  // non-zero.
  void user_mod(std::int32_t task, std::int32_t model, double* Props, double* Sig0, double* StVar0,
                double* dStrain, double* D, double* Kw, double* SigEnd, double* StVarEnd,
                std::int32_t& nStateVars, std::array<std::int32_t, 4>& attributes) const;

 private:
  void load() const;

  std::string path_;
  mutable void* handle_ = nullptr;
  mutable int loads_ = 0;
  mutable UserModFn user_mod_ = nullptr;
  CountFn getparamcount_ = nullptr;
  CountFn getstatevarcount_ = nullptr;
};

enum class Dimension { ThreeD, PlaneStrain };

inline std::size_t components(Dimension d) { return d == Dimension::ThreeD ? 6 : 4; }

// A material of the law: the model number and its parameters in order.
struct UdsmMaterial {
  std::int32_t model = 1;
  std::vector<double> parameters;
};

// One stress point of the law, as the host keeps it: the converged stress
// and state, and the response of the last iteration.
class UdsmPoint {
 public:
  // Initialises the point: checks the parameter count, task 5, task 4.
  UdsmPoint(const UdsmLibrary& lib, Dimension dim, const UdsmMaterial& material);

  // The stress of the point before its first use (an initial-stress phase),
  // host components (6 or 4).
  void set_initial_stress(const std::vector<double>& sigma);

  struct Response {
    std::vector<double> stress;  // host components
    std::vector<double> D;       // components x components, row-major
  };
  // The material response of one iteration: the stress after the strain
  // increment `dstrain` of the step (host components, engineering shear)
  // from the last converged state. Task 1 on the first use; then task 3 and
  // task 2.
  Response calculate(const std::vector<double>& dstrain);
  // The last response becomes the converged state.
  void finalize();

  const std::vector<double>& stress() const { return stress_; }
  const std::vector<double>& state() const { return state_; }
  std::int32_t state_var_count() const { return nStateVars_; }
  // All six stresses task 2 returned last (host sign), as the host copies
  // them back in plane strain too.
  std::array<double, 6> returned_stress() const {
    return {SigEnd_[0], SigEnd_[1], SigEnd_[2], SigEnd_[3], SigEnd_[4], SigEnd_[5]};
  }
  const std::array<std::int32_t, 4>& attributes() const { return attributes_; }
  bool anisotropic() const { return attributes_[0] == 1; }  // NONSYM
  int calls(int task) const { return calls_[static_cast<std::size_t>(task)]; }

 private:
  void call(std::int32_t task, double* StVar0, double* StVarEnd);

  const UdsmLibrary& lib_;
  Dimension dim_;
  std::int32_t model_;
  std::array<double, 50> Props_{};
  std::int32_t nStateVars_ = 0;
  std::array<std::int32_t, 4> attributes_{};
  bool initialised_ = false;
  std::vector<double> stress_;  // converged, host components
  std::vector<double> state_;   // converged state variables
  std::vector<double> trial_stress_, trial_state_;
  std::array<double, 20> Sig0_{};
  std::array<double, 12> dStrain_{};
  std::array<double, 36> D_{};
  std::array<double, 20> SigEnd_{};
  std::array<int, 7> calls_{};
};

// One step of a single point under mixed control, solved by modified
// Newton iterations with the task-3 matrix: each component is either
// strain-controlled (its increment given) or stress-controlled (its
// end-of-step stress given, its increment the unknown).
struct MixedStep {
  std::vector<bool> stress_controlled;
  std::vector<double> dstrain;  // the increments of the strain-controlled components
  std::vector<double> target;   // the stresses of the stress-controlled components
};

struct StepOutcome {
  std::vector<double> dstrain;  // the whole increment, unknowns solved
  int iterations = 0;
  double residual = 0;
};

// Solves the step and makes its end the converged state. Converged when
// every stress-controlled residual is at most `tolerance` (stress units);
// throws HostError after `max_iterations`.
StepOutcome solve_step(UdsmPoint& point, const MixedStep& step, double tolerance,
                       int max_iterations);

}  // namespace tervalin::hosts
