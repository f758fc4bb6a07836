#pragma once
// Every key the recipe reader accepts, table by table. The reader checks
// each table of a recipe against its list here (a key not in it is an
// error naming the key, with a hint), and docs/lab.md lists every table and
// its keys under "Every key" (a test holds the two together). A new key
// goes into its table's list here, is read where the table is read, and
// into that row of docs/lab.md.
#include <string>
#include <string_view>
#include <vector>

namespace tervalin::lab {

struct KeyTable {
  // The table as docs/lab.md names it: "(top level)", "[solver]",
  // "[[test]] triaxial", "[[test.point]] constant_p", ...
  std::string name;
  std::vector<std::string> keys;  // in the order the reader's hints try them
};

// All tables, in the order docs/lab.md lists them.
const std::vector<KeyTable>& recipe_key_tables();

// The keys of the table named `table`; throws std::out_of_range for a name
// that is not in the list (a reader's slip, found by the first recipe that
// reaches it).
const std::vector<std::string>& recipe_keys(std::string_view table);

}  // namespace tervalin::lab
