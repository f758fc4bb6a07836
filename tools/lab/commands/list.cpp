#include "lab/commands/commands.h"
#include "lab/present/text_tables.h"
#include "lab/recipe/parameter_guide.h"

namespace tervalin::lab {

void list_library(const LibraryModel& model, std::ostream& out) {
  print_catalogue(model.path(), model.catalogue(), out);
  // What each parameter means and its typical range, from the parameter
  // guide (docs/parameters.md has the reasoning).
  out << "\nwhat the parameters mean (typical range from soft to stiff clays; "
         "docs/parameters.md):\n";
  for (const ParameterGuideRow& g : kParameterGuide) {
    std::string key(g.key);
    key.resize(std::max<std::size_t>(key.size() + 1, 10), ' ');
    out << "  " << key << g.meaning;
    if (const std::string r = typical_range(g); !r.empty()) out << " [typical " << r << "]";
    out << "\n" << std::string(12, ' ') << "fixed by: " << g.fixed_by << "\n";
  }
}

}  // namespace tervalin::lab
