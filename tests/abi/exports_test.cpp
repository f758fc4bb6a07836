// The export table of the built library: the eight entry points and the two
// lower-case aliases of the counts, found by name, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "abi/export_lookup.h"
#include "abi/model_case.h"

namespace tervalin::testing_support {
namespace {

const std::set<std::string> kExports{
    "USER_MOD",     "GETMODELCOUNT",    "GETMODELNAME",    "GETPARAMCOUNT", "GETPARAMNAME",
    "GETPARAMUNIT", "GETSTATEVARCOUNT", "GETSTATEVARNAME", "getparamcount", "getstatevarcount"};

TEST(Exports, EveryEntryPointIsFoundByItsUndecoratedName) {
  // The host stand-in resolves all eight by name and throws when one is missing.
  const host::HostLibrary& lib = library();
  EXPECT_NE(lib.USER_MOD, nullptr);
  EXPECT_NE(lib.GETMODELCOUNT, nullptr);
  EXPECT_NE(lib.GETMODELNAME, nullptr);
  EXPECT_NE(lib.GETPARAMCOUNT, nullptr);
  EXPECT_NE(lib.GETPARAMNAME, nullptr);
  EXPECT_NE(lib.GETPARAMUNIT, nullptr);
  EXPECT_NE(lib.GETSTATEVARCOUNT, nullptr);
  EXPECT_NE(lib.GETSTATEVARNAME, nullptr);
}

// The aliases are the upper-case functions themselves, so a host that finds
// either name calls the same code with the same arguments.
struct AliasCase {
  const char* alias;
  const char* upper;
};

std::ostream& operator<<(std::ostream& os, const AliasCase& c) { return os << c.alias; }

class CountAlias : public ::testing::TestWithParam<AliasCase> {};

TEST_P(CountAlias, IsTheUpperCaseExportAndCountsAlike) {
  const auto alias = find_export_as<host::ModelCountFn>(GetParam().alias);
  const auto upper = find_export_as<host::ModelCountFn>(GetParam().upper);
  ASSERT_NE(alias, nullptr);
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(alias), reinterpret_cast<void*>(upper));
  for (std::int32_t model : {1, 0, 2, -1}) {
    std::int32_t m = model, n_alias = -5, n_upper = -5;
    alias(&m, &n_alias);
    upper(&m, &n_upper);
    EXPECT_EQ(n_alias, n_upper) << "model " << model;
    EXPECT_EQ(m, model);
  }
}

INSTANTIATE_TEST_SUITE_P(Library, CountAlias,
                         ::testing::Values(AliasCase{"getparamcount", "GETPARAMCOUNT"},
                                           AliasCase{"getstatevarcount", "GETSTATEVARCOUNT"}),
                         [](const ::testing::TestParamInfo<AliasCase>& i) {
                           return std::string(i.param.alias);
                         });

#if !defined(_WIN32)
// The names of the defined symbols of the library's dynamic symbol table.
std::set<std::string> dynamic_symbols(const std::string& path) {
  const std::string cmd =
      std::string(TERVALIN_NM) + " -D --defined-only --format=posix '" + path + "'";
  std::set<std::string> names;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream in(line);
    std::string name;
    if (in >> name) names.insert(name);
  }
  pclose(pipe);
  return names;
}

TEST(Exports, DynamicSymbolTableHoldsExactlyTheExports) {
  const std::set<std::string> names = dynamic_symbols(TERVALIN_LIBRARY);
  ASSERT_FALSE(names.empty()) << "nm found no symbol in " << TERVALIN_LIBRARY;
  EXPECT_EQ(names, kExports);
}
#endif

}  // namespace
}  // namespace tervalin::testing_support
