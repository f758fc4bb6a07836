#pragma once
// What a model library says about itself through its catalogue exports, and
// a parameter set in the library's own order: read by drive/ from the
// library it loads, labelled by results/ and present/.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lab/foundation/parameters.h"

namespace tervalin::lab {

// The parameters in the library's own order, as USER_MOD reads them.
using Props = std::array<double, 21>;

inline constexpr std::size_t kNumProps = 21;
inline constexpr std::size_t kMaxStateVars = 50;  // the host's state arrays
static_assert(kNumProps == kNumParams, "one library parameter per recipe parameter");

// What the library's catalogue says about model 1.
struct Catalogue {
  std::int32_t model_count = 0;
  std::string model_name;
  std::vector<std::string> param_names;  // raw text, with the host's markup
  std::vector<std::string> param_units;
  std::vector<std::string> state_names;
};

}  // namespace tervalin::lab
