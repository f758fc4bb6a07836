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
  }
  return "failed";
}

std::optional<TestOutcome> outcome_of_name(std::string_view name) {
  for (TestOutcome o : {TestOutcome::completed, TestOutcome::stopped, TestOutcome::failed})
    if (outcome_name(o) == name) return o;
  return std::nullopt;
}

}  // namespace tervalin::lab
