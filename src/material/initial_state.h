#pragma once
// Initialisation of the state variables of one stress point from its initial
// stress (task 1), with the report the first stress point writes.
#include <cstdint>
#include <string_view>

#include "common/vec6.h"
#include "diagnostics/trace.h"
#include "material/parameters.h"
#include "material/state_vector.h"

namespace tervalin {

inline constexpr std::string_view kMsgPmNotCalculable =
    "ERROR: pm not calculable - division by zero";

// Every working value of one initialisation. Stresses in model sign
// (compression positive), shear components as tensor shear stresses.
struct InitialState {
  double K0nc = 0;      // normally consolidated earth-pressure coefficient (reported only)
  Vec6 Sig0_mod{};      // initial stress modified by OCR or POP
  double p_mod = 0;     // mean stress of Sig0_mod
  double q_mod = 0;     // deviatoric stress of Sig0_mod
  double eta_mod = 0;   // q_mod / p_mod
  double pm = 0;        // initial size of the yield surface
  double pdash = 0;     // mean stress of the initial stress as passed
  double q0 = 0;        // deviatoric stress of the initial stress as passed
  double eta = 0;       // q0 / pdash
  double Gamma = 0;     // centre factor
  Vec6 SigC{};          // projection centre
  StateVector StVar{};  // the 17 entries to store, marker included
  // False when pm cannot be formed (zero mean stress of Sig0_mod, or
  // N_c^2 = alpha_0^2); the values from pm on are then not formed.
  bool pm_calculable = false;
};

// The initial state of a stress point with initial stress Sig0 (host sign,
// tension positive) and the working parameters prm. The consistency checks
// are not run here. Non-finite values (tensile stress, r_y <= 0, M_c = 0,
// N_c = 0, ...) are kept as they come.
InitialState compute_initial_state(const Parameters& prm, const double* Sig0) noexcept;

enum class InitialiseResult {
  Initialised,         // StVar0 written, report written at the report point
  AlreadyInitialised,  // the marker was set: nothing written, the call ends
  Failed,              // a check failed: nothing stored; the caller stops the process
};

struct InitialiseOutcome {
  InitialiseResult result = InitialiseResult::Initialised;
  std::string_view message;  // the stop message when result is Failed
};

// Task 1 for one stress point. Writes the task-code line to the error log,
// opens the user log, and, unless StVar0[16] already holds the marker, runs
// the checks and stores the 17 state variables in StVar0. The stress point
// (iPos1, iPos2) = (1, 1) restarts the user log and writes the report. Props
// is the raw parameter vector (reported as passed), prm its working values.
// On failure nothing is stored and the message is returned, not written:
// the caller writes it and stops the process.
InitialiseOutcome InitialiseStressPoint(const Parameters& prm, const double* Props,
                                        const double* Sig0, double* StVar0, std::int32_t iPos1,
                                        std::int32_t iPos2, Trace& trace) noexcept;

}  // namespace tervalin
