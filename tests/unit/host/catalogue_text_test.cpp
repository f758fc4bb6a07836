// The two layouts of catalogue text, byte for byte: counted text (a length
// byte, the text without its trailing blanks, blanks to the end) and plain
// text (the text, blanks to the end), written into exactly the length given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/catalogue.h"

namespace tervalin {
namespace {

// Bytes beyond the declared length keep this value.
constexpr char kUntouched = '\x7f';
constexpr std::size_t kGuard = 8;

struct TextCase {
  const char* name;
  std::string text;
  std::int64_t length;
  std::string expected;  // the `length` bytes written
};

std::ostream& operator<<(std::ostream& os, const TextCase& c) { return os << c.name; }

std::string written(void (*write)(std::string_view, char*, std::int64_t), const TextCase& c) {
  const std::size_t n = c.length > 0 ? static_cast<std::size_t>(c.length) : 0;
  std::vector<char> buffer(n + kGuard, kUntouched);
  write(c.text, buffer.data(), c.length);
  for (std::size_t i = n; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kUntouched) << "byte " << i << " written past the buffer";
  }
  return std::string(buffer.data(), n);
}

std::string counted(std::size_t n, const std::string& body, std::size_t length) {
  return std::string(1, static_cast<char>(n)) + body + std::string(length - 1 - body.size(), ' ');
}

class CountedText : public ::testing::TestWithParam<TextCase> {};

TEST_P(CountedText, LengthByteTextThenBlanksToTheLength) {
  EXPECT_EQ(written(write_counted_text, GetParam()), GetParam().expected);
}

const std::string k300(300, 'x');

INSTANTIATE_TEST_SUITE_P(
    Catalogue, CountedText,
    ::testing::Values(TextCase{"model_name", "TERVALIN", 20, counted(8, "TERVALIN", 20)},
                      // The length byte counts the text without its trailing blanks; the
                      // blanks are padding like the rest.
                      TextCase{"trailing_blanks_not_counted", "@k#  ", 10, counted(3, "@k#", 10)},
                      TextCase{"inner_blank_counted", "F/L^2# x", 12, counted(8, "F/L^2# x", 12)},
                      // A text that fills the buffer exactly, and one byte too long for it.
                      TextCase{"fills_the_buffer", "ABCD", 5, counted(4, "ABCD", 5)},
                      TextCase{"cut_to_the_buffer", "ABCDE", 5, counted(4, "ABCD", 5)},
                      TextCase{"length_byte_only", "TERVALIN", 1, std::string(1, '\0')},
                      TextCase{"empty_text", "", 4, counted(0, "", 4)},
                      TextCase{"zero_length_writes_nothing", "TERVALIN", 0, ""},
                      TextCase{"negative_length_writes_nothing", "TERVALIN", -3, ""},
                      // The byte counts at most 255 characters.
                      TextCase{"long_text_counted_to_255", k300, 300,
                               counted(255, k300.substr(0, 255), 300)},
                      TextCase{"catalogue_buffer", "@a#_0#", 255, counted(6, "@a#_0#", 255)}),
    [](const auto& info) { return std::string(info.param.name); });

class PlainText : public ::testing::TestWithParam<TextCase> {};

TEST_P(PlainText, TextThenBlanksToTheLength) {
  EXPECT_EQ(written(write_plain_text, GetParam()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, PlainText,
                         ::testing::Values(TextCase{"state_variable", "alpha_x", 10, "alpha_x   "},
                                           TextCase{"fills_the_buffer", "pm", 2, "pm"},
                                           TextCase{"cut_to_the_buffer", "Gamma", 3, "Gam"},
                                           TextCase{"empty_text", "", 3, "   "},
                                           TextCase{"zero_length_writes_nothing", "pm", 0, ""},
                                           TextCase{"catalogue_buffer", "N/A", 255,
                                                    "N/A" + std::string(252, ' ')}),
                         [](const auto& info) { return std::string(info.param.name); });

// The tables behind the exports, with their fall-backs.
TEST(CatalogueTables, TextsAndCountsWithFallBacks) {
  EXPECT_EQ(model_name_text(1), "TERVALIN");
  EXPECT_EQ(model_name_text(3), "not in DLL");
  EXPECT_EQ(param_count(1), 21);
  EXPECT_EQ(param_count(2), 0);
  EXPECT_EQ(state_var_count(1), 17);
  EXPECT_EQ(state_var_count(2), 0);
  EXPECT_EQ(param_name_text(1, 1), "@k#");
  EXPECT_EQ(param_unit_text(1, 20), "F/L^2#");
  EXPECT_EQ(state_var_name_text(1, 8), "pm");
  EXPECT_EQ(state_var_name_text(1, 18), "N/A");
  EXPECT_EQ(state_var_name_text(1, 0), "N/A");
  EXPECT_EQ(param_name_text(1, 22), "???");
  EXPECT_EQ(param_unit_text(1, 0), "???");
  EXPECT_EQ(param_name_text(2, 1), "N/A");
  EXPECT_EQ(param_unit_text(0, 1), "N/A");
}

}  // namespace
}  // namespace tervalin
