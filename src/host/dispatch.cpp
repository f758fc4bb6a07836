/*
 * Carries out one host call by task code, passing the host's arrays to the numerical routines and
 * writing results back through the same pointers. Task 1 runs ahead of the switch because its
 * outcome decides whether the call goes on, returns early or ends the process.
 */
#include "host/dispatch.h"

#include "diagnostics/line_format.h"
#include "diagnostics/process_stop.h"
#include "integration/substep.h"
#include "material/elasticity.h"
#include "material/initial_state.h"
#include "material/parameters.h"

namespace tervalin {

namespace {

void write_task_code(Trace& trace, Task task) noexcept {
  trace_integer(trace, LogUnit::Error, static_cast<std::int32_t>(task));
}

}  // namespace

void run_user_mod(const UserModArgs& a, Trace& trace) noexcept {
  const Parameters prm = unpack_parameters(a.Props);
  trace.ensure_error_log_open();

  // Task has a fixed underlying type, so any 32-bit code is a valid value here and an unknown one
  // reaches the default branch.
  const auto task = static_cast<Task>(*a.iTask);
  if (task == Task::Initialise) {
    const InitialiseOutcome out =
        InitialiseStressPoint(prm, a.Props, a.Sig0, a.StVar0, *a.iPos1, *a.iPos2, trace);
    // This return also skips the end-of-file step below.
    if (out.result == InitialiseResult::AlreadyInitialised) return;
    if (out.result == InitialiseResult::Failed) {
      stop_process(trace, out.message, StopLogLine::UserLog);
    }
  }

  // Placed after task 1 so that what initialisation wrote to the user log is on disk before the
  // call returns.
  trace.end_of_file_user_log();

  switch (task) {
    case Task::Initialise:
      break;
    case Task::Integrate:
      write_task_code(trace, task);
      IntegrateStep(prm,
                    StepInput{*a.iUndrained, a.Sig0, *a.Pw0, a.StVar0, a.dStrain, a.Dmat, *a.Kw,
                              *a.nStateVars},
                    StepOutput{a.SigEnd, a.PwEnd, a.StVarEnd, a.iPlastic}, trace);
      break;
    case Task::Stiffness:
    case Task::StiffnessAgain: {
      // Task 6 shares this branch but logs its own code, 6.
      write_task_code(trace, task);
      const ElasticStiffness el =
          elastic_stiffness(prm, a.Sig0, a.StVar0[idx(StVar::e_current)], *a.iUndrained);
      for (std::size_t i = 0; i < el.Dmat.size(); ++i) a.Dmat[i] = el.Dmat[i];
      *a.Kw = el.Kw;
      break;
    }
    case Task::StateVarCount:
      write_task_code(trace, task);
      *a.nStateVars = kStateVarCount;
      break;
    case Task::MatrixAttributes:
      write_task_code(trace, task);
      *a.iAttr1 = kMatrixAttributes.iAttr1;
      *a.iAttr2 = kMatrixAttributes.iAttr2;
      *a.iAttr3 = kMatrixAttributes.iAttr3;
      *a.iAttr4 = kMatrixAttributes.iAttr4;
      break;
    default:
      // Not an error: the host gets its call back with no argument written.
      break;
  }
}

}  // namespace tervalin
