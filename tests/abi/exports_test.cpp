// The export table of the built library: the eight entry points, found by
// name, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "abi/model_case.h"

namespace tervalin::testing_support {
namespace {

const std::set<std::string> kExports{"USER_MOD",         "GETMODELCOUNT",  "GETMODELNAME",
                                     "GETPARAMCOUNT",    "GETPARAMNAME",   "GETPARAMUNIT",
                                     "GETSTATEVARCOUNT", "GETSTATEVARNAME"};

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

TEST(Exports, DynamicSymbolTableHoldsExactlyTheEightExports) {
  const std::set<std::string> names = dynamic_symbols(TERVALIN_LIBRARY);
  ASSERT_FALSE(names.empty()) << "nm found no symbol in " << TERVALIN_LIBRARY;
  EXPECT_EQ(names, kExports);
}
#endif

}  // namespace
}  // namespace tervalin::testing_support
