#include "diagnostics/line_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tervalin {

void FreeFormatLine::put(char c) noexcept {
  if (len_ < buf_.size()) buf_[len_++] = c;
}

void FreeFormatLine::put(std::string_view s) noexcept {
  const std::size_t n = std::min(s.size(), buf_.size() - len_);
  if (n > 0) std::memcpy(buf_.data() + len_, s.data(), n);
  len_ += n;
}

void FreeFormatLine::separate() noexcept {
  if (!first_item_) put(' ');
  first_item_ = false;
}

FreeFormatLine& FreeFormatLine::text(std::string_view s) noexcept {
  separate();
  put(s);
  return *this;
}

FreeFormatLine& FreeFormatLine::integer(std::int64_t v) noexcept {
  separate();
  char tmp[32];
  auto res = std::to_chars(tmp, tmp + sizeof tmp, v);
  put(std::string_view(tmp, static_cast<std::size_t>(res.ptr - tmp)));
  return *this;
}

namespace {
// Writes the shortest round-trip form of v into out; returns its length.
std::size_t write_free_real(double v, char* out, std::size_t cap) noexcept {
  if (std::isnan(v)) {
    std::memcpy(out, "NaN", 3);
    return 3;
  }
  if (std::isinf(v)) {
    if (v < 0) {
      std::memcpy(out, "-Infinity", 9);
      return 9;
    }
    std::memcpy(out, "Infinity", 8);
    return 8;
  }
  auto res = std::to_chars(out, out + cap, v);
  return res.ec == std::errc() ? static_cast<std::size_t>(res.ptr - out) : 0;
}
}  // namespace

FreeFormatLine& FreeFormatLine::real(double v) noexcept {
  separate();
  // The shortest form of a double takes at most 24 characters: formatted in
  // place when that fits, through a scratch buffer near the end of the line.
  if (buf_.size() - len_ >= 64) {
    len_ += write_free_real(v, buf_.data() + len_, 64);
  } else {
    char tmp[64];
    put(std::string_view(tmp, write_free_real(v, tmp, sizeof tmp)));
  }
  return *this;
}

FreeFormatLine& FreeFormatLine::reals(const double* v, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) real(v[i]);
  return *this;
}

std::string format_free_real(double v) {
  char tmp[64];
  return std::string(tmp, write_free_real(v, tmp, sizeof tmp));
}

std::string format_e10_3(double v) {
  char tmp[64];
  if (std::isnan(v)) return "       NaN";
  if (std::isinf(v)) return v < 0 ? " -Infinity" : "  Infinity";
  // printf's %E gives one digit before the point; a zero prints 0.000E+00.
  std::snprintf(tmp, sizeof tmp, "%.3E", v);
  std::string s(tmp);
  if (s.size() < 10) s.insert(0, 10 - s.size(), ' ');
  return s;
}

std::string format_fixed(double v, int width, int decimals) {
  if (!std::isfinite(v)) {
    std::string s = format_free_real(v);
    if (s.size() < static_cast<std::size_t>(width)) {
      s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
    }
    return s;
  }
  // The largest finite double has 309 digits before the point.
  char tmp[400];
  std::snprintf(tmp, sizeof tmp, "%*.*f", width, decimals, v);
  return std::string(tmp);
}

std::string fixed_value_line(std::string_view lead, const double* values, std::size_t n, int width,
                             int decimals) {
  std::string line(lead);
  for (std::size_t i = 0; i < n; ++i) line += format_fixed(values[i], width, decimals);
  return line;
}

std::string print_vector_value_line(const double* values, std::size_t n) {
  std::string line = " ";
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 3) line += ' ';
    line += ' ';
    line += format_e10_3(values[i]);
  }
  return line;
}

void PrintVector(Trace& trace, LogUnit unit, std::string_view title, const double* values,
                 std::size_t n) noexcept {
  if (!trace.enabled(unit)) return;
  try {
    trace.write_line(unit, FreeFormatLine().text(title).view());
    for (std::size_t start = 0; start < n; start += 6) {
      const std::size_t count = n - start < 6 ? n - start : 6;
      trace.write_line(unit, print_vector_value_line(values + start, count));
    }
  } catch (...) {
    // Out of memory while formatting: the lines are dropped, as with a log
    // that cannot be written.
  }
}

void format_values_line(FreeFormatLine& line, bool has_label, std::string_view label,
                        const double* values, std::size_t n) noexcept {
  if (has_label) line.text(label);
  line.reals(values, n);
}

namespace {
// A line of a label and reals: kept as values where the trace can, else
// formatted here.
void trace_values(Trace& trace, bool has_label, std::string_view label, const double* values,
                  std::size_t n) noexcept {
  if (!trace.enabled(LogUnit::Error)) return;
  if (trace.write_values(has_label, label, values, n)) return;
  FreeFormatLine line;
  format_values_line(line, has_label, label, values, n);
  trace.write_line(LogUnit::Error, line.view());
}
}  // namespace

void trace_text(Trace& trace, std::string_view label) noexcept {
  trace_values(trace, true, label, nullptr, 0);
}

void trace_value(Trace& trace, std::string_view label, double value) noexcept {
  trace_values(trace, true, label, &value, 1);
}

void trace_integer(Trace& trace, LogUnit unit, std::int64_t value) noexcept {
  if (!trace.enabled(unit)) return;
  if (trace.write_integer(unit, value)) return;
  trace.write_line(unit, FreeFormatLine().integer(value).view());
}

// The first three components (xx, yy, zz) of a vector, after a label when
// the label is not empty.
void trace_vec3(Trace& trace, std::string_view label, const Vec6& v) noexcept {
  trace_values(trace, !label.empty(), label, v.data(), 3);
}

}  // namespace tervalin
