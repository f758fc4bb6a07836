/*
 * Maps each test outcome to its manifest name and back; the lookup by name runs through
 * outcome_name, so the spellings stand in one place.
 */
#include "lab/foundation/outcome.h"

namespace tervalin::lab {

std::string_view outcome_name(TestOutcome o) {
  switch (o) {
    case TestOutcome::completed:
      return "completed";
    case TestOutcome::stopped:
      return "stopped";
    case TestOutcome::failed:
      return "failed";
    case TestOutcome::not_converged:
      return "not_converged";
    case TestOutcome::interrupted:
      return "interrupted";
  }
  return "failed";
}

std::optional<TestOutcome> outcome_of_name(std::string_view name) {
  // An outcome left out of this list would still have a name, but that name would read back as
  // nullopt.
  for (TestOutcome o : {TestOutcome::completed, TestOutcome::stopped, TestOutcome::failed,
                        TestOutcome::not_converged, TestOutcome::interrupted})
    if (outcome_name(o) == name) return o;
  return std::nullopt;
}

}  // namespace tervalin::lab
