// Every key the recipe reader accepts is documented: docs/lab.md lists, under
// "Every key", each table of a recipe with exactly the keys the reader's
// list for that table holds (recipe/keys.h), and the reader reads each
// table against that list.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "lab/foundation/programme.h"
#include "lab/recipe/keys.h"
#include "lab/recipe/recipe.h"
#include "tools/lab_test_support.h"

namespace tervalin::lab {
namespace {

// The text between backquotes in `cell`, each a key.
std::set<std::string> quoted(const std::string& cell) {
  std::set<std::string> out;
  for (std::size_t at = cell.find('`'); at != std::string::npos;) {
    const std::size_t end = cell.find('`', at + 1);
    if (end == std::string::npos) break;
    out.insert(cell.substr(at + 1, end - at - 1));
    at = cell.find('`', end + 1);
  }
  return out;
}

// The rows of the table under "## Every key" in docs/lab.md: the table's
// name (its first cell, without backquotes) and the keys of its second.
std::map<std::string, std::set<std::string>> documented_keys() {
  std::ifstream in(TERVALIN_DOCS_DIR "/lab.md");
  std::map<std::string, std::set<std::string>> rows;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      inside = line == "## Every key";
      continue;
    }
    if (!inside || line.rfind("| ", 0) != 0) continue;
    const std::size_t bar = line.find(" | ", 2);
    if (bar == std::string::npos) continue;
    const std::set<std::string> name = quoted(line.substr(0, bar));
    if (name.size() != 1) continue;  // the header row
    rows[*name.begin()] = quoted(line.substr(bar + 3));
  }
  return rows;
}

std::string joined(const std::set<std::string>& keys) {
  std::string s;
  for (const auto& k : keys) s += (s.empty() ? "" : ", ") + k;
  return s;
}

TEST(RecipeKeys, EveryKeyTheReaderAcceptsIsInDocsLabMd) {
  const auto documented = documented_keys();
  ASSERT_FALSE(documented.empty()) << "no table under '## Every key' in docs/lab.md";
  for (const KeyTable& table : recipe_key_tables()) {
    const auto row = documented.find(table.name);
    if (row == documented.end()) {
      ADD_FAILURE() << "docs/lab.md, 'Every key', has no row for `" << table.name << "`";
      continue;
    }
    const std::set<std::string> accepted(table.keys.begin(), table.keys.end());
    std::set<std::string> missing, extra;
    std::set_difference(accepted.begin(), accepted.end(), row->second.begin(), row->second.end(),
                        std::inserter(missing, missing.end()));
    std::set_difference(row->second.begin(), row->second.end(), accepted.begin(), accepted.end(),
                        std::inserter(extra, extra.end()));
    EXPECT_TRUE(missing.empty()) << "`" << table.name
                                 << "`: keys the reader accepts that docs/lab.md does not list: "
                                 << joined(missing);
    EXPECT_TRUE(extra.empty()) << "`" << table.name
                               << "`: keys docs/lab.md lists that the reader refuses: "
                               << joined(extra);
  }
  for (const auto& [name, keys] : documented) {
    const auto& tables = recipe_key_tables();
    EXPECT_TRUE(std::any_of(tables.begin(), tables.end(),
                            [&](const KeyTable& t) { return t.name == name; }))
        << "docs/lab.md lists a table `" << name << "` the reader does not know";
  }
}

// A stop is read by its measure's name, not against the list: the list
// must hold exactly names the measures know.
TEST(RecipeKeys, TheStopKeysAreTheMeasures) {
  for (const std::string& key : recipe_keys("[[test]] stop"))
    EXPECT_TRUE(measure_of(key).has_value()) << key;
  EXPECT_FALSE(measure_of("da_strain").has_value());  // the cyclic stages' own
}

TEST(RecipeKeys, AKeyOutsideItsTableIsRefusedWithAHintFromTheList) {
  // Each table of the list is the one the reader reads: a key of another
  // table in [solver] is refused, a misspelt key of its own gets a hint.
  const std::string recipe =
      std::string(testing::kParameterTables) +
      "[solver]\ntolerence = 1e-5\n[[test]]\nkind = \"isotropic\"\np = 200\n";
  try {
    parse_recipe(recipe, "r.toml");
    FAIL() << "a misspelt key was accepted";
  } catch (const RecipeError& e) {
    EXPECT_NE(std::string(e.what()).find("unknown key 'solver.tolerence' (did you mean "
                                         "'tolerance'?)"),
              std::string::npos)
        << e.what();
  }
}

TEST(RecipeKeys, ATableNotInTheListIsAReadersSlip) {
  EXPECT_THROW(recipe_keys("[no such table]"), std::out_of_range);
}

}  // namespace
}  // namespace tervalin::lab
