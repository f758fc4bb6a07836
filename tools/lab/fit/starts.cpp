/*
 * Builds the Latin hypercube one dimension at a time, shuffling the slice numbers and then placing
 * each point within its slice; the order of the draws is part of what a seed means.
 */
#include "lab/fit/starts.h"

#include <limits>
#include <numeric>
#include <utility>

namespace tervalin::lab::fit {

std::uint64_t UniformSequence::below(std::uint64_t n) {
  // Draws above the largest multiple of n are drawn again.
  const std::uint64_t limit =
      std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % n;
  for (;;) {
    const std::uint64_t draw = engine_();
    if (draw < limit) return draw % n;
  }
}

std::vector<std::vector<double>> latin_hypercube(std::size_t count, std::size_t dimensions,
                                                 std::uint64_t seed) {
  std::vector<std::vector<double>> points(count, std::vector<double>(dimensions));
  if (count == 0) return points;
  UniformSequence uniform(seed);
  std::vector<std::size_t> slice(count);
  for (std::size_t d = 0; d < dimensions; ++d) {
    std::iota(slice.begin(), slice.end(), std::size_t{0});
    // A Fisher-Yates shuffle, in which an element may stay in place; count - 1 relies on the early
    // return for zero.
    for (std::size_t i = count - 1; i > 0; --i) std::swap(slice[i], slice[uniform.below(i + 1)]);
    // With count = 4, slice 2 and a draw of 0.5, the coordinate is 2.5 / 4 = 0.625.
    for (std::size_t i = 0; i < count; ++i)
      points[i][d] = (static_cast<double>(slice[i]) + uniform.next()) / static_cast<double>(count);
  }
  return points;
}

}  // namespace tervalin::lab::fit
