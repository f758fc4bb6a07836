#pragma once
// How a test ended, decided where the test is run (drive/) and carried as
// this value, never read back from a status text.
#include <optional>
#include <string_view>

namespace tervalin::lab {

enum class TestOutcome {
  completed,  // every stage ran to its end
  stopped,    // a stop condition of a stage ended it: the status says which
  failed,     // did not complete: a step failed, or zero effective stress
  // Ran to its end (or its stop), but the run's accuracy check estimates a
  // discretisation error above its tolerance: "completed, not converged".
  not_converged,
  interrupted,  // abandoned at a Ctrl-C (or not run after one): did not complete
};

// "completed", "stopped", "failed", "not_converged", "interrupted": the name
// the run manifest records.
std::string_view outcome_name(TestOutcome o);
// The outcome of a name; nullopt for an unknown name.
std::optional<TestOutcome> outcome_of_name(std::string_view name);

}  // namespace tervalin::lab
