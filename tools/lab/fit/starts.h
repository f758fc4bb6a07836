#pragma once
// The starting points of a fit: a Latin hypercube in the scaled parameter
// space, the same for a seed on every platform.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace tervalin::lab::fit {

// Uniform numbers from the 64-bit Mersenne twister, whose output the
// standard fixes; the standard's distributions and std::shuffle are left to
// each library, so they are not used: a seed gives the same starts with any
// compiler.
class UniformSequence {
 public:
  explicit UniformSequence(std::uint64_t seed) : engine_(seed) {}

  // In [0, 1), from the top 53 bits of one draw.
  double next() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

  // In [0, n), without the bias of a plain remainder.
  std::uint64_t below(std::uint64_t n);

 private:
  std::mt19937_64 engine_;
};

// `count` points in [0, 1)^dimensions: along each dimension each of the
// `count` equal slices holds exactly one point, at a random place in it,
// the slices matched across dimensions at random.
std::vector<std::vector<double>> latin_hypercube(std::size_t count, std::size_t dimensions,
                                                 std::uint64_t seed);

}  // namespace tervalin::lab::fit
