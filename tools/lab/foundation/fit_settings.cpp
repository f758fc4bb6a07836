/*
 * Finds a key's source line by cutting its last dotted part after each miss, from
 * "fit.budget.seed" to "fit.budget" to "fit".
 */
#include "lab/foundation/fit_settings.h"

namespace tervalin::lab {

int FitSettings::line_of(const std::string& key) const {
  for (std::string k = key;;) {
    if (const auto it = lines.find(k); it != lines.end()) return it->second;
    const auto dot = k.rfind('.');
    if (dot == std::string::npos) return 0;
    k.resize(dot);
  }
}

}  // namespace tervalin::lab
