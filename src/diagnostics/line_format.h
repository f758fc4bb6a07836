#pragma once
// Line formats of the two logs, as pure functions, and the small helpers the
// integration writes its error-log lines with.
//
// Free-format line: one blank, then the items separated by single blanks. A
// text item is written as it is (its own leading and trailing blanks kept),
// an integer in plain decimal, a real in the shortest form that reads back as
// the same double (std::to_chars), so the log loses no digit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/vec6.h"
#include "diagnostics/trace.h"

namespace tervalin {

// Builds one free-format line in a fixed buffer; no allocation. Items that
// would overflow the buffer are cut off.
class FreeFormatLine {
 public:
  FreeFormatLine() noexcept { put(' '); }
  FreeFormatLine& text(std::string_view s) noexcept;
  FreeFormatLine& integer(std::int64_t v) noexcept;
  FreeFormatLine& real(double v) noexcept;
  FreeFormatLine& reals(const double* v, std::size_t n) noexcept;
  std::string_view view() const noexcept { return {buf_.data(), len_}; }

 private:
  void separate() noexcept;
  void put(char c) noexcept;
  void put(std::string_view s) noexcept;
  // Left uninitialised: only the first len_ characters are ever read.
  std::array<char, 1024> buf_;
  std::size_t len_ = 0;
  bool first_item_ = true;
};

// The error-log line of a label (when has_label) and n reals, as the
// integration's helpers below write it.
void format_values_line(FreeFormatLine& line, bool has_label, std::string_view label,
                        const double* values, std::size_t n) noexcept;

// Shortest round-trip decimal form of a real, as free-format lines write it.
std::string format_free_real(double v);

// One value of a titled vector: scientific form with one non-zero digit
// before the point and three decimals, in a field of 10 characters
// (" 1.234E+02", "-5.000E-01"). Exponents beyond two digits widen the field.
std::string format_e10_3(double v);

// Fixed-point value with `decimals` decimals, right-aligned in `width`
// characters (the field widens for a value that does not fit). A value that
// is not finite is written as the free-format lines write it ("NaN",
// "Infinity", "-Infinity"), right-aligned in the same field.
std::string format_fixed(double v, int width, int decimals);

// A value line of the initialisation report: `lead` (for example two
// blanks), then the n values in fixed point, each `width` characters wide
// with `decimals` decimals, adjacent with no separator.
std::string fixed_value_line(std::string_view lead, const double* values, std::size_t n, int width,
                             int decimals);

// Writes a titled vector: the title as a free-format line, then the values in
// lines of six, each line " " + 3 x (" " + value) + " " + 3 x (" " + value).
void PrintVector(Trace& trace, LogUnit unit, std::string_view title, const double* values,
                 std::size_t n) noexcept;

// The value lines of a titled vector without the title (one string per line).
std::string print_vector_value_line(const double* values, std::size_t n);

// Error-log helpers of the integration; each writes one free-format line and
// formats nothing when the trace is not enabled.
void trace_text(Trace& trace, std::string_view label) noexcept;
void trace_value(Trace& trace, std::string_view label, double value) noexcept;
void trace_integer(Trace& trace, LogUnit unit, std::int64_t value) noexcept;
// The first three components (xx, yy, zz) of a vector, after a label when
// the label is not empty.
void trace_vec3(Trace& trace, std::string_view label, const Vec6& v) noexcept;

}  // namespace tervalin
