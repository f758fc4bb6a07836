#pragma once
// The model library as the laboratory drives it: loaded from its file, its
// catalogue read through the catalogue exports, and USER_MOD called with
// host-sized arrays exactly as the host calls it for one stress point.
//
// Everything here is in geotechnical sign (compression positive, engineering
// shear strains, tensor shear stresses); the change to the host's sign
// happens in this file only.
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hostlib/host_library.h"
#include "lab/drive/substep_meter.h"
#include "lab/foundation/catalogue.h"
#include "lab/foundation/parameters.h"
#include "lab/foundation/programme.h"

namespace tervalin::lab {

// The state of one stress point between steps.
struct PointState {
  Vec6 sig{};                  // effective stress
  double u = 0;                // pore pressure (compression positive), the host's -Pw
  std::vector<double> statev;  // the state variables the host keeps
  Vec6 eps{};                  // total strain since the start of the test
};

// The stiffness of tasks 3 and 6 at a start-of-step state.
struct Stiffness {
  std::array<double, 36> Dmat{};  // host layout: column by column, host sign pairs
  double Kw = 0;
  double D(std::size_t i, std::size_t j) const { return Dmat[i + 6 * j]; }
};

// A call that broke the host's buffer contract: wrote where the library may
// not, or left unwritten what it must write.
class BufferContractError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LibraryModel {
 public:
  // Loads the library and reads its catalogue; throws std::runtime_error
  // when the file cannot be loaded or lacks an export.
  explicit LibraryModel(const std::string& path);

  const std::string& path() const { return lib_.path(); }
  const Catalogue& catalogue() const { return catalogue_; }
  // The number of state variables the catalogue names; the first
  // initialisation checks that task 4 reports the same.
  std::int32_t state_count() const { return n_state_; }
  // The parameter set in the library's order, each value placed by its
  // catalogue name.
  Props props_of(const ParameterSet& set) const;
  // Sets one parameter, by its catalogue name, in a parameter set in the
  // library's order.
  void set_param(Props& props, Param p, double value) const {
    props[param_slot_[static_cast<std::size_t>(p)]] = value;
  }
  double param(const Props& props, Param p) const {
    return props[param_slot_[static_cast<std::size_t>(p)]];
  }
  // The index of the state variable whose catalogue name reads `ascii_name`
  // in ASCII ("e_current", "pm"); -1 when the library names none so.
  int state_index(std::string_view ascii_name) const;

  // From now on, reads the library's error log at `path` after every call
  // and counts the sub-steps each task-2 call traced; see SubstepMeter.
  // keep_earlier: see SubstepMeter.
  void meter_substeps(const std::string& path, bool keep_log, bool keep_earlier = false) const;

  // Task 1 for a fresh stress point (state variables all 0, the host's
  // initial value) at the given initial effective stress.
  PointState initialise(const Props& props, const Vec6& sig, double u, bool report_point) const;
  // Task 3 at the state: the elastic stiffness and the pore-fluid modulus.
  Stiffness stiffness(const Props& props, const PointState& state, bool undrained) const;
  // Task 2 over the strain increment deps from `start`, with the stiffness
  // task 3 gave at `start`; the strain of the result is start.eps + deps.
  // `substeps` receives the library's sub-steps of the call, counted in its
  // error log, or -1 when no meter is set or the log cannot be read.
  PointState integrate(const Props& props, const PointState& start, const Stiffness& k,
                       const Vec6& deps, bool undrained, long* substeps = nullptr) const;

  // USER_MOD calls made so far.
  long calls() const { return calls_; }

 private:
  void guarded_call(tervalin::host::HostCall& call, int task) const;
  void check_state_count() const;

  tervalin::host::HostLibrary lib_;
  Catalogue catalogue_;
  std::int32_t n_state_ = 0;
  mutable long calls_ = 0;
  mutable bool task4_checked_ = false;
  std::array<std::size_t, kNumParams> param_slot_{};  // library index of each Param
  mutable std::unique_ptr<SubstepMeter> meter_;
  mutable long last_substeps_ = -1;
};

}  // namespace tervalin::lab
