// What the catalogue exports do with wrong model numbers, wrong indices and
// model-name buffer lengths, through the shared library. Every buffer is
// filled with a byte the library never writes, so a test sees exactly what
// was written.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "robustness_support.h"

namespace tervalin::robustness {
namespace {

// Compares whole buffers, so that the text, its padding and the bytes left alone are checked
// together. A lookup case goes through ask(), which makes one call on a freshly marked buffer and
// returns all 255 bytes, to be matched with a text built by counted() or plain(). The model-name
// cases pass a length as well and expect the marker byte everywhere beyond it. No test relies on a
// call made by another.
constexpr std::size_t kBuffer = 255;
constexpr char kUntouched = '\x7f';
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// Needs text.size() + 1 <= length, because replace() would otherwise lengthen the string beyond
// the buffer. "N/A" with 255 gives the byte 3, the three characters and 251 spaces.
std::string counted(const std::string& text, std::size_t length) {
  std::string out(length, ' ');
  out[0] = static_cast<char>(text.size());
  out.replace(1, text.size(), text);
  return out;
}

// No count byte here: "N/A" is followed by 252 spaces.
std::string plain(const std::string& text, std::size_t length) {
  std::string out(length, ' ');
  out.replace(0, text.size(), text);
  return out;
}

enum class Export { ParamName, ParamUnit, StateVarName };

std::string ask(Export e, std::int32_t model, std::int32_t index) {
  std::string buffer(kBuffer, kUntouched);
  // An enumerator without a case would return the buffer still full of the marker byte, and its
  // comparison would fail.
  switch (e) {
    case Export::ParamName:
      library().GETPARAMNAME(&model, &index, buffer.data());
      break;
    case Export::ParamUnit:
      library().GETPARAMUNIT(&model, &index, buffer.data());
      break;
    case Export::StateVarName:
      library().GETSTATEVARNAME(&model, &index, buffer.data());
      break;
  }
  return buffer;
}

struct LookupCase {
  const char* name;
  Export which;
  std::int32_t model, index;
  std::string expected;  // the whole buffer
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the case as
// raw bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class WrongModelOrIndex : public ::testing::TestWithParam<LookupCase> {};

TEST_P(WrongModelOrIndex, GivesTheFallBackText) {
  const auto& c = GetParam();
  EXPECT_EQ(ask(c.which, c.model, c.index), c.expected);
}

const std::string kNA = counted("N/A", kBuffer);
const std::string kUnknown = counted("???", kBuffer);
const std::string kPlainNA = plain("N/A", kBuffer);

INSTANTIATE_TEST_SUITE_P(
    BadInput, WrongModelOrIndex,
    ::testing::Values(
        LookupCase{"param_name_model_0", Export::ParamName, 0, 1, kNA},
        LookupCase{"param_name_model_2", Export::ParamName, 2, 1, kNA},
        LookupCase{"param_name_model_int_min", Export::ParamName, kIntMin, 1, kNA},
        LookupCase{"param_name_wrong_model_and_index", Export::ParamName, -1, 99, kNA},
        LookupCase{"param_name_index_0", Export::ParamName, 1, 0, kUnknown},
        LookupCase{"param_name_index_22", Export::ParamName, 1, 22, kUnknown},
        LookupCase{"param_name_index_int_min", Export::ParamName, 1, kIntMin, kUnknown},
        LookupCase{"param_name_index_int_max", Export::ParamName, 1, kIntMax, kUnknown},
        LookupCase{"param_unit_model_int_max", Export::ParamUnit, kIntMax, 20, kNA},
        LookupCase{"param_unit_index_minus_1", Export::ParamUnit, 1, -1, kUnknown},
        LookupCase{"state_var_model_2", Export::StateVarName, 2, 8, kPlainNA},
        LookupCase{"state_var_index_0", Export::StateVarName, 1, 0, kPlainNA},
        LookupCase{"state_var_index_18", Export::StateVarName, 1, 18, kPlainNA},
        LookupCase{"state_var_index_int_min", Export::StateVarName, 1, kIntMin, kPlainNA}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WrongModelCounts, AreZero) {
  for (std::int32_t model : {0, 2, -1, kIntMin, kIntMax}) {
    // -5 cannot be a count, so a call that leaves n alone fails. It is set again before the second
    // call, or the first zero would hide that.
    std::int32_t n = -5;
    library().GETPARAMCOUNT(&model, &n);
    EXPECT_EQ(n, 0) << "model " << model;
    n = -5;
    library().GETSTATEVARCOUNT(&model, &n);
    EXPECT_EQ(n, 0) << "model " << model;
  }
}

struct ModelNameCase {
  const char* name;
  std::int32_t model;
  std::int64_t length;
  // Count byte included: length 12 expects the byte 8, eight letters and three spaces.
  std::string expected;  // the first max(length, 0) bytes; the rest stays untouched
};

void PrintTo(const ModelNameCase& c, std::ostream* os) { *os << c.name; }

class ModelNameLength : public ::testing::TestWithParam<ModelNameCase> {};

TEST_P(ModelNameLength, WritesExactlyTheLengthItIsGiven) {
  const auto& c = GetParam();
  // The largest length used is 12, so at least 52 marker bytes follow the text.
  std::string buffer(64, kUntouched);
  std::int32_t model = c.model;
  library().GETMODELNAME(&model, buffer.data(), c.length);
  std::string expected = c.expected;
  expected.resize(buffer.size(), kUntouched);
  EXPECT_EQ(buffer, expected);
}

// The case of length 1 builds its string from a count and a character, since the literal "\0"
// would convert to an empty string.
INSTANTIATE_TEST_SUITE_P(
    BadInput, ModelNameLength,
    ::testing::Values(ModelNameCase{"zero", 1, 0, ""}, ModelNameCase{"minus_one", 1, -1, ""},
                      ModelNameCase{"int64_min", 1, std::numeric_limits<std::int64_t>::min(), ""},
                      ModelNameCase{"wrong_model_zero", 3, 0, ""},
                      // A buffer too short for the name holds its first length - 1
                      // characters, and the length byte counts those, so that a host
                      // reading that many characters stays inside its buffer.
                      ModelNameCase{"one", 1, 1, std::string(1, '\0')},
                      ModelNameCase{"four", 1, 4, "\x03TER"},
                      ModelNameCase{"exactly_the_name", 1, 9, "\x08TERVALIN"},
                      ModelNameCase{"wrong_model_short", 3, 5, "\x04not "},
                      ModelNameCase{"longer", 1, 12, "\x08TERVALIN   "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervalin::robustness
