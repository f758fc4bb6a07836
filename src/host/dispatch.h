#pragma once
// The main routine behind USER_MOD: the prologue every call runs and the
// branch on the task code.
#include <cstdint>

#include "diagnostics/trace.h"
#include "tervalin/host_interface.h"

namespace tervalin {

// Task codes of USER_MOD, as the host passes them (their meanings are in
// the host interface).
enum class Task : std::int32_t {
  Initialise = TERVALIN_TASK_INITIALISE,
  Integrate = TERVALIN_TASK_INTEGRATE,
  Stiffness = TERVALIN_TASK_STIFFNESS,
  StateVarCount = TERVALIN_TASK_STATE_VAR_COUNT,
  MatrixAttributes = TERVALIN_TASK_MATRIX_ATTRIBUTES,
  StiffnessAgain = TERVALIN_TASK_STIFFNESS_AGAIN,
};

// The 31 references of one USER_MOD call that the library reads or writes
// (arguments 4, 5, 8 to 12 and 29 to 31 are never dereferenced and are not
// carried).
struct UserModArgs {
  const std::int32_t* iTask;
  const std::int32_t* iUndrained;
  const std::int32_t* iPos1;
  const std::int32_t* iPos2;
  const double* Props;    // 21
  const double* Sig0;     // 6, host sign
  const double* Pw0;      // 1
  double* StVar0;         // 17; written by task 1
  const double* dStrain;  // 6, host sign, engineering shear strains
  double* Dmat;           // 36, column by column
  double* Kw;             // 1
  double* SigEnd;         // 6
  double* PwEnd;          // 1
  double* StVarEnd;       // 17
  std::int32_t* iPlastic;
  std::int32_t* nStateVars;
  std::int32_t* iAttr1;
  std::int32_t* iAttr2;
  std::int32_t* iAttr3;
  std::int32_t* iAttr4;
};

// Runs one call whose model number has been checked: unpacks the
// parameters, opens the error log, runs task 1, performs the end-of-file
// step of the user log and runs the other tasks. A task code outside 1 to 6
// runs the prologue and the end-of-file step only. Stops the process when
// task 1 finds an inconsistent parameter set or cannot form pm.
void run_user_mod(const UserModArgs& args, Trace& trace) noexcept;

}  // namespace tervalin
