// The parameter guide: its rows name the library's own parameters in the
// library's order, and its range warnings.
#include "lab/recipe/parameter_guide.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "hostlib/host_library.h"

namespace tervalin::lab {
namespace {

// The recipe key of a catalogue name: the Greek letters of the host's markup
// spelt out, the closing '#' dropped ("@a#_0#" is alpha_0, "M_c#" is M_c).
std::string key_of_catalogue_name(std::string name) {
  // Each key carries the '#' that closes its letter's markup, so replacing the key removes that
  // mark too and leaves any '#' further on for the last step.
  static const std::map<std::string, std::string> greek{
      {"@k#", "kappa"}, {"@n#", "nu"}, {"@l#", "lambda"}, {"@m#", "mu"}, {"@a#", "alpha"}};
  // Only a prefix at position 0 is replaced. Once one has been, the name starts with a plain
  // letter instead of '@', so no later entry can match and the map's order does not matter.
  for (const auto& [markup, word] : greek) {
    if (name.rfind(markup, 0) == 0) name = word + name.substr(markup.size());
  }
  // This has to follow the replacement: dropping the last '#' first would turn "@k#" into "@k",
  // which no entry matches. In order, "@a#_0#" becomes "alpha_0#" and then "alpha_0".
  if (!name.empty() && name.back() == '#') name.pop_back();
  return name;
}

TEST(ParameterGuide, RowsAreTheLibrarysParametersInItsOrder) {
  const host::HostLibrary lib(TERVALIN_LIBRARY);
  std::int32_t model = 1, count = 0;
  lib.GETPARAMCOUNT(&model, &count);
  // The count must match before the loop starts, because the loop indexes the guide by the
  // library's count and a larger one would read past its end.
  ASSERT_EQ(static_cast<std::size_t>(count), kParameterGuide.size());
  // The library numbers parameters from 1 and takes its arguments by pointer; the guide's rows
  // start at 0, hence i - 1 below.
  for (std::int32_t i = 1; i <= count; ++i) {
    std::array<char, 255> name{};
    std::array<char, 255> unit{};
    lib.GETPARAMNAME(&model, &i, name.data());
    lib.GETPARAMUNIT(&model, &i, unit.data());
    const ParameterGuideRow& row = kParameterGuide[static_cast<std::size_t>(i - 1)];
    EXPECT_EQ(row.key, key_of_catalogue_name(host::counted_text(name.data()))) << "index " << i;
    // The one stress-valued parameter is the one the catalogue gives a unit.
    EXPECT_EQ(row.is_stress, host::counted_text(unit.data()) != "-") << row.key;
    EXPECT_FALSE(row.meaning.empty());
    EXPECT_FALSE(row.fixed_by.empty());
    // Compares addresses: the lookup must return the table's own row. A key held by two rows would
    // fail here for one of them.
    EXPECT_EQ(find_parameter_guide(row.key), &row);
  }
  EXPECT_EQ(find_parameter_guide("kapa"), nullptr);
}

struct WarningCase {
  const char* name;
  const char* key;
  double value;
  const char* unit;
  const char* warning;  // "" for none; else a part the warning must contain
};
// GoogleTest finds this overload through the argument's namespace and prints the case's name in
// place of the struct's raw bytes.
void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class RangeWarning : public ::testing::TestWithParam<WarningCase> {};

TEST_P(RangeWarning, WarnsOutsideTheTypicalRangeOnly) {
  const auto& c = GetParam();
  const std::string w = range_warning(c.key, c.value, c.unit);
  // No warning needs a test of its own, since an empty text is found in every string and the
  // search below would pass whatever was returned.
  if (std::string(c.warning).empty()) {
    EXPECT_EQ(w, "");
  } else {
    EXPECT_NE(w.find(c.warning), std::string::npos) << w;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, RangeWarning,
    ::testing::Values(
        WarningCase{"inside", "kappa", 0.02, "kPa", ""},
        WarningCase{"at_the_bounds", "lambda", 0.45, "kPa", ""},
        WarningCase{"above", "kappa", 0.2, "kPa",
                    "parameters.kappa = 0.2 is above the typical range 0.005 to 0.06 of clays"},
        WarningCase{"below", "M_c", 0.5, "kPa", "is below the typical range 0.8 to 1.5"},
        WarningCase{"says_what_fixes_it", "M_c", 0.5, "kPa", "fixed by: q/p′ at large strain"},
        WarningCase{"zero_is_the_default", "alpha_0", 0, "kPa", ""},
        WarningCase{"zero_is_not_used", "OCR", 0, "kPa", ""},
        WarningCase{"ocr_below_one", "OCR", 0.5, "kPa", "is below the typical range 1 to 10"},
        WarningCase{"any_pop", "POP", 20, "kPa", "parameters.POP = 20: usually 0 kPa"},
        WarningCase{"pop_in_mpa", "POP", 0.02, "MPa", "parameters.POP = 0.02 MPa: usually 0"},
        WarningCase{"pop_in_an_unknown_unit", "POP", 20, "psf", ""},
        WarningCase{"no_range_for_step_size", "StepSize", -1000, "kPa", ""},
        WarningCase{"not_a_parameter", "kapa", 1e9, "kPa", ""},
        WarningCase{"not_a_number", "nu", std::nan(""), "kPa", "parameters.nu = nan"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervalin::lab
