// The catalogue exports, byte for byte, through the built library.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "abi/model_case.h"

namespace tervalin::testing_support {
namespace {

// The name and unit exports are called without a length argument, so this is the width the tests
// expect them to fill completely. In the counted layout one of these bytes holds the length, which
// leaves 254 for text and blanks.
constexpr std::size_t kBufferLength = 255;
// The buffers handed to the library are longer than it may write, and
// filled with this byte, so that a write past the end shows.
constexpr char kUntouched = '\x7f';
// Buffers come to 255 + 45 = 300 bytes. An overrun shows only while it stays within these 45
// bytes, because nothing behind the array is checked.
constexpr std::size_t kGuard = 45;

using Buffer = std::array<char, kBufferLength + kGuard>;

// Each call gets a newly filled buffer, so text left by an earlier call cannot satisfy a check.
Buffer fresh_buffer() {
  Buffer b;
  b.fill(kUntouched);
  return b;
}

// Counted text: the length byte, the text, blanks up to `length`, and
// nothing written beyond.
void expect_counted(const char* buffer, std::size_t length, const std::string& text,
                    std::size_t guard) {
  // Byte 0 is read next, so the buffer must hold at least the length byte. A failing ASSERT leaves
  // only this helper; the calling test goes on.
  ASSERT_GE(length, 1u);
  // Plain char may be signed, so without the cast a length above 127 would compare as a negative
  // number.
  EXPECT_EQ(static_cast<unsigned char>(buffer[0]), text.size());
  EXPECT_EQ(std::string(buffer + 1, text.size()), text);
  // For "@k#" with length 255, byte 0 is 3, bytes 1 to 3 hold the text, bytes 4 to 254 must be
  // blank and bytes 255 to 299 untouched.
  for (std::size_t i = 1 + text.size(); i < length; ++i) {
    ASSERT_EQ(buffer[i], ' ') << "byte " << i;
  }
  for (std::size_t i = length; i < length + guard; ++i) {
    ASSERT_EQ(buffer[i], kUntouched) << "byte " << i << " written past the buffer";
  }
}

// Uncounted text starts at byte 0 with no length in front: "pm" takes bytes 0 and 1, and blanks
// fill bytes 2 to 254.
void expect_plain(const char* buffer, const std::string& text) {
  EXPECT_EQ(std::string(buffer, text.size()), text);
  for (std::size_t i = text.size(); i < kBufferLength; ++i) ASSERT_EQ(buffer[i], ' ') << i;
  for (std::size_t i = kBufferLength; i < kBufferLength + kGuard; ++i) {
    ASSERT_EQ(buffer[i], kUntouched) << "byte " << i << " written past the buffer";
  }
}

enum class Export { ParamName, ParamUnit, StateVarName };

struct LookupCase {
  const char* name;
  Export which;
  std::int32_t model, index;
  std::string text;
};

class CatalogueLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(CatalogueLookup, WritesTheTextInItsLayout) {
  const LookupCase& c = GetParam();
  const host::HostLibrary& lib = library();
  Buffer buf = fresh_buffer();
  // The exports take their integers by address, so they get local copies that can be compared with
  // the case afterwards.
  std::int32_t model = c.model, index = c.index;
  switch (c.which) {
    case Export::ParamName:
      lib.GETPARAMNAME(&model, &index, buf.data());
      expect_counted(buf.data(), kBufferLength, c.text, kGuard);
      break;
    case Export::ParamUnit:
      lib.GETPARAMUNIT(&model, &index, buf.data());
      expect_counted(buf.data(), kBufferLength, c.text, kGuard);
      break;
    case Export::StateVarName:
      lib.GETSTATEVARNAME(&model, &index, buf.data());
      expect_plain(buf.data(), c.text);
      break;
  }
  EXPECT_EQ(model, c.model);
  EXPECT_EQ(index, c.index);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, CatalogueLookup,
    ::testing::Values(LookupCase{"param_name_alpha0", Export::ParamName, 1, 15, "@a#_0#"},
                      LookupCase{"param_name_first", Export::ParamName, 1, 1, "@k#"},
                      LookupCase{"param_name_last", Export::ParamName, 1, 21, "StepSize"},
                      LookupCase{"param_name_index_0", Export::ParamName, 1, 0, "???"},
                      LookupCase{"param_name_index_22", Export::ParamName, 1, 22, "???"},
                      LookupCase{"param_name_index_negative", Export::ParamName, 1, -5, "???"},
                      LookupCase{"param_name_model_2", Export::ParamName, 2, 1, "N/A"},
                      LookupCase{"param_name_model_0_bad_index", Export::ParamName, 0, 99, "N/A"},
                      LookupCase{"param_unit_pop", Export::ParamUnit, 1, 20, "F/L^2#"},
                      LookupCase{"param_unit_kappa", Export::ParamUnit, 1, 1, "-"},
                      LookupCase{"param_unit_index_22", Export::ParamUnit, 1, 22, "???"},
                      LookupCase{"param_unit_model_2", Export::ParamUnit, 2, 20, "N/A"},
                      LookupCase{"state_var_pm", Export::StateVarName, 1, 8, "pm"},
                      LookupCase{"state_var_first", Export::StateVarName, 1, 1, "alpha_x#"},
                      LookupCase{"state_var_init", Export::StateVarName, 1, 17, "init"},
                      LookupCase{"state_var_index_18", Export::StateVarName, 1, 18, "N/A"},
                      LookupCase{"state_var_index_0", Export::StateVarName, 1, 0, "N/A"},
                      LookupCase{"state_var_model_2", Export::StateVarName, 2, 8, "N/A"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Catalogue, ParameterTableAgreesWithPropsIndexForIndex) {
  // Entry i - 1 belongs to parameter i and follows the order of the Param enum; a parameter that
  // is moved or added there must be changed here too.
  const std::vector<std::string> names{"@k#",  "@n#",  "@l#",     "M_c#", "M_e#",   "N_c#",
                                       "n_y#", "r_y#", "n_p#",    "m_p#", "@m#",    "psi_r#",
                                       "a_r#", "b_r#", "@a#_0#",  "h_l#", "phi_1#", "e_0#",
                                       "OCR",  "POP",  "StepSize"};
  const host::HostLibrary& lib = library();
  std::int32_t model = 1, n = -1;
  lib.GETPARAMCOUNT(&model, &n);
  // The count bounds the loop that indexes names, so a wrong value has to end the test before it
  // reads past the vector.
  ASSERT_EQ(n, 21);
  for (std::int32_t i = 1; i <= n; ++i) {
    Buffer name = fresh_buffer(), unit = fresh_buffer();
    lib.GETPARAMNAME(&model, &i, name.data());
    lib.GETPARAMUNIT(&model, &i, unit.data());
    SCOPED_TRACE("parameter " + std::to_string(i));
    expect_counted(name.data(), kBufferLength, names[static_cast<std::size_t>(i - 1)], kGuard);
    // Parameter 20 is POP, at position 19 of the zero-based Param enum, and is the one entry here
    // expected to carry a unit of pressure.
    expect_counted(unit.data(), kBufferLength, i == 20 ? "F/L^2#" : "-", kGuard);
  }
}

TEST(Catalogue, StateVariableTableAgreesWithTheStateVector) {
  // Same order as the StVar enum, shifted by one: pm is 7 there and variable 8 here.
  const std::vector<std::string> names{
      "alpha_x#",      "alpha_y#", "alpha_z#",   "alpha_xy#", "alpha_yz#", "alpha_zx#",
      "alpha_scalar#", "pm",       "e_current#", "sig_x#",    "sig_y#",    "sig_z#",
      "sig_xy#",       "sig_yz#",  "sig_zx#",    "@g#",       "init"};
  const host::HostLibrary& lib = library();
  std::int32_t model = 1, n = -1;
  lib.GETSTATEVARCOUNT(&model, &n);
  ASSERT_EQ(n, 17);
  for (std::int32_t i = 1; i <= n; ++i) {
    Buffer name = fresh_buffer();
    lib.GETSTATEVARNAME(&model, &i, name.data());
    SCOPED_TRACE("state variable " + std::to_string(i));
    expect_plain(name.data(), names[static_cast<std::size_t>(i - 1)]);
  }
}

TEST(Catalogue, CountsForModelOneAndOthers) {
  const host::HostLibrary& lib = library();
  std::int32_t n = -1;
  lib.GETMODELCOUNT(&n);
  EXPECT_EQ(n, 1);
  for (std::int32_t model : {0, 2, -1}) {
    // Starting from -1 tells a zero written by the library from a variable it never touched.
    std::int32_t params = -1, vars = -1;
    lib.GETPARAMCOUNT(&model, &params);
    lib.GETSTATEVARCOUNT(&model, &vars);
    EXPECT_EQ(params, 0) << model;
    EXPECT_EQ(vars, 0) << model;
  }
}

struct ModelNameCase {
  const char* name;
  std::int32_t model;
  // Passed by value and signed, so zero and negative lengths can be tried as well.
  std::int64_t length;
  std::string expected;  // exactly the bytes written (length of them)
};

class ModelName : public ::testing::TestWithParam<ModelNameCase> {};

TEST_P(ModelName, WritesExactlyTheGivenLength) {
  const ModelNameCase& c = GetParam();
  // 64 bytes exceed the longest length tried, 20, so the rest serves as the guard area.
  std::vector<char> buf(64, kUntouched);
  std::int32_t model = c.model;
  library().GETMODELNAME(&model, buf.data(), c.length);
  // Built from a pointer and a size, so a zero length byte is compared instead of ending the
  // string.
  EXPECT_EQ(std::string(buf.data(), c.expected.size()), c.expected);
  for (std::size_t i = c.expected.size(); i < buf.size(); ++i) {
    ASSERT_EQ(buf[i], kUntouched) << "byte " << i << " written past the given length";
  }
}

// The first case adds up as 1 length byte + 8 letters + 11 blanks = 20, the second as 1 + 10 + 9.
// For lengths 0 and -8 the expected text is empty, so all 64 bytes must stay untouched. The single
// zero byte needs the count constructor, since a literal "\0" would convert to an empty string.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, ModelName,
    ::testing::Values(
        ModelNameCase{"model_1", 1, 20, std::string("\x08TERVALIN") + std::string(11, ' ')},
        ModelNameCase{"other_model", 3, 20, std::string("\x0anot in DLL") + std::string(9, ' ')},
        ModelNameCase{"exact_fit", 1, 9, "\x08TERVALIN"},
        // A buffer too short for the text: the text is cut and the length
        // byte counts what is there.
        ModelNameCase{"cut_text", 1, 5, "\x04TERV"},
        ModelNameCase{"length_byte_only", 1, 1, std::string(1, '\0')},
        ModelNameCase{"zero_length", 1, 0, ""}, ModelNameCase{"negative_length", 1, -8, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervalin::testing_support
