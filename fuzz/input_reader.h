#pragma once
// Decoding of fuzz inputs: little-endian fields read from the front of the
// input, zero once the input is used up, so that every byte string decodes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tervalin::fuzz {

class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

  bool exhausted() const noexcept { return pos_ >= size_; }

  template <class T>
  T take() noexcept {
    unsigned char bytes[sizeof(T)] = {};
    for (std::size_t i = 0; i < sizeof(T) && pos_ < size_; ++i) bytes[i] = data_[pos_++];
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A real in 9 bytes: a tag and 8 bytes of payload. Most tags give values near
// a realistic base value, so that the fuzzer spends its time on states the
// model can reach; the others give the raw payload and the special values
// every input path must survive.
//   tag % 8: 0 the base value; 1 and 7 the payload as a double; 2 the base
//   plus a uniform fraction in [-1, 1) of the scale; 3 zero (signed like the
//   payload); 4 a quiet NaN; 5 an infinity (signed like the payload); 6 the
//   base (or the scale, for a base of 0) times 10^k, k in [-320, 320].
inline double tagged_real(InputReader& in, double base, double scale) noexcept {
  const auto tag = in.take<std::uint8_t>();
  const auto bits = in.take<std::uint64_t>();
  double raw;
  std::memcpy(&raw, &bits, sizeof raw);
  const bool negative = (bits >> 63) != 0;
  switch (tag % 8) {
    case 0:
      return base;
    case 1:
    case 7:
      return raw;
    case 2: {
      const double u = static_cast<double>(bits >> 11) * 0x1p-52 - 1.0;
      return base + u * scale;
    }
    case 3:
      return negative ? -0.0 : 0.0;
    case 4:
      return std::numeric_limits<double>::quiet_NaN();
    case 5:
      return negative ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity();
    default: {
      const int k = static_cast<int>(bits % 641) - 320;
      return (base != 0 ? base : scale) * std::pow(10.0, k);
    }
  }
}

}  // namespace tervalin::fuzz
