#pragma once
// A number in a message: `digits` significant digits, as the summaries
// print numbers. Standard library only, so that every stage's messages can
// use it.
#include <cstddef>
#include <sstream>
#include <string>

namespace tervalin::lab {

inline std::string significant(double v, int digits = 4) {
  std::ostringstream o;
  o.precision(digits);
  o << v;
  return o.str();
}

// A count with its noun in the right number: "1 point", "3 points" (the
// plural by an "s").
inline std::string counted(std::size_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// A fraction as a percentage in two significant digits: "2.3 %".
inline std::string percent(double fraction) { return significant(100.0 * fraction, 2) + " %"; }

}  // namespace tervalin::lab
