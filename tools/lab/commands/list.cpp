#include "lab/commands/commands.h"
#include "lab/present/text_tables.h"

namespace tervalin::lab {

void list_library(const LibraryModel& model, std::ostream& out) {
  print_catalogue(model.path(), model.catalogue(), out);
}

}  // namespace tervalin::lab
