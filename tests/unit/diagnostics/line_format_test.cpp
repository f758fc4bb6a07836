// Golden strings for every line layout of the two logs.
#include "diagnostics/line_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "diagnostics/trace.h"

namespace tervalin {
namespace {

// One row of the table below. The name becomes the suffix of the generated test name, so it must
// be unique and use only letters, digits and underscores; the expected text includes its leading
// padding.
struct E10Case {
  const char* name;
  double value;
  const char* expected;
};

class ScientificValue : public ::testing::TestWithParam<E10Case> {};

TEST_P(ScientificValue, FillsTenCharacters) {
  EXPECT_EQ(format_e10_3(GetParam().value), GetParam().expected);
}

// The rows cover what can upset a fixed width. Rounding 9.9996 to three decimals gives 10.000, so
// the mantissa returns to 1.000 and the exponent rises to 01. NaN and Infinity are
// right-justified, with seven and two blanks, to fill the same ten characters.
INSTANTIATE_TEST_SUITE_P(
    LineFormat, ScientificValue,
    ::testing::Values(E10Case{"positive", 123.4, " 1.234E+02"},
                      E10Case{"negative_half", -0.5, "-5.000E-01"},
                      E10Case{"one", 1.0, " 1.000E+00"}, E10Case{"zero", 0.0, " 0.000E+00"},
                      E10Case{"rounds_up_a_decade", 9.9996, " 1.000E+01"},
                      E10Case{"small", 1.25e-10, " 1.250E-10"},
                      E10Case{"single_precision_milli", -0.0010000000474974513, "-1.000E-03"},
                      E10Case{"nan", std::nan(""), "       NaN"},
                      E10Case{"infinity", std::numeric_limits<double>::infinity(), "  Infinity"}),
    [](const auto& info) { return std::string(info.param.name); });

// The 68 characters are six fields of ten plus eight blanks: two before the first and fourth
// values, one before each of the others. The wider gap splits the line into two groups of three.
TEST(PrintVectorLayout, SixValuesMakeTheDocumentedLine) {
  const double v[6] = {1, 2, 3, 4, 5, 6};
  const std::string line = print_vector_value_line(v, 6);
  EXPECT_EQ(line, "   1.000E+00  2.000E+00  3.000E+00   4.000E+00  5.000E+00  6.000E+00");
  EXPECT_EQ(line.size(), 68u);
}

// With 21 values there are three full lines and a rest of three, which with the title makes five.
// The title gains one leading blank.
TEST(PrintVectorLayout, TitleThenLinesOfSixWithTheRestLast) {
  std::vector<double> v(21);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i + 1);
  RecordingTrace trace;
  PrintVector(trace, LogUnit::User, " Props...", v.data(), 21);
  const std::vector<std::string> lines = trace.lines(LogUnit::User);
  // Fatal on a wrong count, because the indexing below would otherwise read past the end of the
  // vector.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "  Props...");
  EXPECT_EQ(lines[3], "   1.300E+01  1.400E+01  1.500E+01   1.600E+01  1.700E+01  1.800E+01");
  EXPECT_EQ(lines[4], "   1.900E+01  2.000E+01  2.100E+01");
  EXPECT_TRUE(trace.lines(LogUnit::Error).empty());
}

// Here 17 = 6 + 6 + 5. The minus sign takes the blank column of its field, and the short last line
// keeps the wider gap before its fourth value.
TEST(PrintVectorLayout, SeventeenValuesEndWithALineOfFive) {
  std::vector<double> v(17, -0.5);
  RecordingTrace trace;
  PrintVector(trace, LogUnit::User, " StVar0", v.data(), 17);
  const std::vector<std::string> lines = trace.lines(LogUnit::User);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "  StVar0");
  EXPECT_EQ(lines[3], "  -5.000E-01 -5.000E-01 -5.000E-01  -5.000E-01 -5.000E-01");
}

// A trace that keeps no lines but counts what reaches it: a disabled trace
// must not even be handed a line, so that code embedding the numerics pays
// for no formatting.
class DisabledCountingTrace final : public Trace {
 public:
  bool enabled() const noexcept override { return false; }
  // Only this override counts; the open, restart and flush calls leave the total alone.
  void write_line(LogUnit, std::string_view) noexcept override { ++lines; }
  void ensure_error_log_open() noexcept override {}
  void ensure_user_log_open() noexcept override {}
  void restart_user_log() noexcept override {}
  void end_of_file_user_log() noexcept override {}
  void flush() noexcept override {}
  int lines = 0;
};

TEST(PrintVectorLayout, SilentTraceFormatsNothing) {
  const double v[6] = {1, 2, 3, 4, 5, 6};
  DisabledCountingTrace trace;
  PrintVector(trace, LogUnit::User, " x", v, 6);
  PrintVector(trace, LogUnit::Error, " x", v, 3);
  trace_text(trace, "F > 0. ");
  trace_value(trace, "pm = ", 1.5);
  trace_integer(trace, LogUnit::Error, 2);
  trace_vec3(trace, "sig_ip = ", Vec6{1, 2, 3, 4, 5, 6});
  EXPECT_EQ(trace.lines, 0);
  // The same calls on an enabled trace do write: the count above can fail.
  RecordingTrace recording;
  // A title and one line of six give two user-log lines, while the single value goes to the error
  // log.
  PrintVector(recording, LogUnit::User, " x", v, 6);
  trace_value(recording, "pm = ", 1.5);
  EXPECT_EQ(recording.lines(LogUnit::User).size(), 2u);
  EXPECT_EQ(recording.lines(LogUnit::Error).size(), 1u);
}

// The separator is added even when a text ends in a blank, so "pm = " is followed by two blanks
// before 0.1.
TEST(FreeFormatLine, OneBlankThenItemsSeparatedByBlanks) {
  EXPECT_EQ(FreeFormatLine().text("ERROR DBG").view(), " ERROR DBG");
  EXPECT_EQ(FreeFormatLine().integer(3).view(), " 3");
  EXPECT_EQ(FreeFormatLine().text(" K0nc POP OCR").view(), "  K0nc POP OCR");
  EXPECT_EQ(FreeFormatLine().text("pm = ").real(0.1).integer(-4).view(), " pm =  0.1 -4");
}

// Reading back with strtod must give the identical double, so too few digits would fail. The
// values include 5e-324, the smallest subnormal.
TEST(FreeFormatLine, RealsReadBackExactly) {
  const double values[] = {0.1, -0.0010000000474974513, 1e-5, 123456.789, 5e-324};
  for (double v : values) {
    const std::string s = format_free_real(v);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
  // NaN compares unequal to itself, so its spelling is checked instead of a round trip.
  EXPECT_EQ(format_free_real(std::nan("")), "NaN");
  EXPECT_EQ(format_free_real(-std::numeric_limits<double>::infinity()), "-Infinity");
}

// The last two arguments are the field width and the decimals. With no separator, the gaps are
// only padding inside the fields: 30 in width 8 becomes two blanks and 30.000.
TEST(FixedValueLine, FieldsAreAdjacentWithTheGivenLead) {
  const double k0[3] = {0.5, 20.0, 0.0};
  EXPECT_EQ(fixed_value_line("", k0, 3, 8, 3), "   0.500  20.000   0.000");
  const double p4[4] = {100.0, 30.0, 200.0, 1.0};
  EXPECT_EQ(fixed_value_line("  ", p4, 4, 8, 3), "   100.000  30.000 200.000   1.000");
  const double a2[2] = {-0.0010000000474974513, 0.3};
  EXPECT_EQ(fixed_value_line("", a2, 2, 10, 5), "  -0.00100   0.30000");
}

// 123456.500 needs ten characters in a field of eight, so it is written whole and the next field,
// still eight wide, shifts right by two.
TEST(FixedValueLine, WideValuesWidenTheirField) {
  const double v[2] = {123456.5, -1.0};
  EXPECT_EQ(fixed_value_line("", v, 2, 8, 3), "123456.500  -1.000");
}

// Both words are right-justified in the width of ten, so the 1.00000 after them stays in its
// column.
TEST(FixedValueLine, NonFiniteValuesKeepTheField) {
  const double v[3] = {std::nan(""), std::numeric_limits<double>::infinity(), 1.0};
  EXPECT_EQ(fixed_value_line("", v, 3, 10, 5), "       NaN  Infinity   1.00000");
}

}  // namespace
}  // namespace tervalin
