/*
 * Turns a Manifest into TOML text and back, so a later command gets the texts and numbers the run
 * had. write_manifest prints the file by hand: root keys first, then a [[test]] block per test,
 * then a [[series]] block per figure, with strings passed through quoted and doubles through real.
 * read_manifest parses with toml++ and rebuilds the struct; text_of and real_of fetch required
 * keys and throw when one is absent, while optional keys fall back to defaults. The two sides
 * share no list of keys, so a key added to one needs its counterpart in the other.
 */
#include "lab/present/manifest.h"

#include <toml++/toml.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lab/present/csv.h"

namespace tervalin::lab {

namespace {

// A TOML basic string.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up are not negative, which would pass the c < 0x20
  // test; they are copied unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A TOML float that reads back to the same double.
std::string real(double v) {
  std::string s = round_trip_number(v);
  // A bare 5 would be a TOML integer, so it becomes 5.0; 0.5 and 1e-07 already read as floats.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // "nan" and "inf" stay
  return s;
}

// A missing key and a value that is not a string give the same error; an empty string counts as
// present.
std::string text_of(const toml::table& t, const char* key, const std::string& file) {
  const auto v = t[key].value<std::string>();
  if (!v) throw std::runtime_error(file + ": manifest has no text '" + key + "'");
  return *v;
}

// Also accepts a TOML integer that a double holds exactly, so a hand-edited M_c = 1 still reads.
double real_of(const toml::table& t, const char* key, const std::string& file) {
  const auto v = t[key].value<double>();
  if (!v) throw std::runtime_error(file + ": manifest has no number '" + key + "'");
  return *v;
}

}  // namespace

// Compares the whole string, so pass the name without its folder. The first match wins, and the
// pointer goes stale once tests is resized or the Manifest is gone.
const ManifestTest* Manifest::test_of_table(const std::string& table_file) const {
  for (const auto& t : tests)
    if (t.table == table_file) return &t;
  return nullptr;
}

void write_manifest(const std::string& file, const Manifest& m) {
  std::ofstream out(file);
  if (!out) throw std::runtime_error("cannot write " + file);
  // Root keys have to precede the first [[test]]: in TOML a key after a table header belongs to
  // that table.
  out << "# What tervalin-lab ran; `tervalin-lab plot` reads it.\n"
      << "title = " << quoted(m.title) << "\n"
      << "recipe = " << quoted(m.recipe) << "\n"
      << "library = " << quoted(m.library) << "\n"
      << "stress_unit = " << quoted(m.stress_unit) << "\n"
      << "M_c = " << real(m.M_c) << "\n"
      << "M_e = " << real(m.M_e) << "\n"
      << "library_build = " << quoted(m.library_build) << "\n"
      << "derived = " << quoted(m.derived) << "\n"
      << "warnings = [";
  for (std::size_t i = 0; i < m.warnings.size(); ++i)
    out << (i ? ", " : "") << quoted(m.warnings[i]);
  out << "]\n";
  // An array, not a table: it keeps the library's order.
  out << "parameters = [\n";
  // The comma after the last entry is valid in a TOML array, so the loop needs no separator logic.
  for (const auto& [key, value] : m.parameters)
    out << "  { key = " << quoted(key) << ", value = " << real(value) << " },\n";
  out << "]\n";
  for (const auto& t : m.tests) {
    // The failed line repeats what outcome implies; read_manifest consults it only when there is
    // no outcome text, so editing it alone changes nothing.
    out << "\n[[test]]\n"
        << "name = " << quoted(t.name) << "\n"
        << "kind = " << quoted(t.kind) << "\n"
        << "undrained = " << (t.undrained ? "true" : "false") << "\n"
        << "shear_stage = " << t.shear_stage << "\n"
        << "table = " << quoted(t.table) << "\n"
        << "figure = " << quoted(t.figure) << "\n"
        << "status = " << quoted(t.status) << "\n"
        << "outcome = " << quoted(std::string(outcome_name(t.outcome))) << "\n"
        << "failed = " << (t.failed() ? "true" : "false") << "\n"
        << "warnings = [";
    for (std::size_t i = 0; i < t.warnings.size(); ++i)
      out << (i ? ", " : "") << quoted(t.warnings[i]);
    out << "]\n";
  }
  for (const auto& f : m.series)
    out << "\n[[series]]\n"
        << "file = " << quoted(f.file) << "\n"
        << "caption = " << quoted(f.caption) << "\n";
  if (!out) throw std::runtime_error("cannot write " + file);
}

Manifest read_manifest(const std::string& file) {
  toml::table root;
  try {
    // toml++ also reports a file it cannot open as a parse_error, so a missing manifest ends in
    // the same message.
    root = toml::parse_file(file);
  } catch (const toml::parse_error& e) {
    throw std::runtime_error(file + ": not a manifest: " + std::string(e.description()));
  }
  Manifest m;
  m.title = text_of(root, "title", file);
  m.recipe = text_of(root, "recipe", file);
  m.library = text_of(root, "library", file);
  m.stress_unit = text_of(root, "stress_unit", file);
  m.M_c = real_of(root, "M_c", file);
  m.M_e = real_of(root, "M_e", file);
  // Written since the report page: a manifest of an older run has none.
  m.library_build = root["library_build"].value_or(std::string());
  m.derived = root["derived"].value_or(std::string());
  // as_array gives null for an absent key, which leaves the list empty. An entry that is not a
  // string becomes an empty warning and keeps its place.
  if (const toml::array* w = root["warnings"].as_array())
    for (const auto& n : *w) m.warnings.push_back(n.value_or(std::string()));
  if (const toml::array* p = root["parameters"].as_array())
    for (const auto& node : *p) {
      const toml::table* t = node.as_table();
      if (!t) throw std::runtime_error(file + ": a parameter of the manifest is not a table");
      m.parameters.emplace_back(text_of(*t, "key", file), real_of(*t, "value", file));
    }
  if (const toml::array* tests = root["test"].as_array()) {
    for (const auto& node : *tests) {
      const toml::table* t = node.as_table();
      if (!t) throw std::runtime_error(file + ": a [[test]] of the manifest is not a table");
      ManifestTest mt;
      mt.name = text_of(*t, "name", file);
      mt.kind = text_of(*t, "kind", file);
      mt.undrained = (*t)["undrained"].value_or(false);
      // TOML integers are 64-bit, hence the cast; without the key the stage is 0, which isolates
      // none.
      mt.shear_stage = static_cast<int>((*t)["shear_stage"].value_or(std::int64_t{0}));
      mt.table = text_of(*t, "table", file);
      mt.figure = text_of(*t, "figure", file);
      mt.status = text_of(*t, "status", file);
      if (const auto o = (*t)["outcome"].value<std::string>()) {
        // An unknown name is an error and does not fall through to the guess from failed and
        // status below.
        const auto outcome = outcome_of_name(*o);
        if (!outcome)
          throw std::runtime_error(file + ": test '" + mt.name + "' has an unknown outcome '" + *o +
                                   "'");
        mt.outcome = *outcome;
      } else {
        // A manifest written before runs recorded the outcome: what its
        // failed flag and status said.
        mt.outcome = (*t)["failed"].value_or(false) ? TestOutcome::failed
                     : mt.status == "completed"     ? TestOutcome::completed
                                                    : TestOutcome::stopped;
      }
      if (const toml::array* w = (*t)["warnings"].as_array())
        for (const auto& n : *w) mt.warnings.push_back(n.value_or(std::string()));
      m.tests.push_back(std::move(mt));
    }
  }
  if (const toml::array* series = root["series"].as_array())
    for (const auto& node : *series) {
      const toml::table* t = node.as_table();
      if (!t) throw std::runtime_error(file + ": a [[series]] of the manifest is not a table");
      // Filled by position, so the order must follow the members of ManifestFigure: file, then
      // caption.
      m.series.push_back({text_of(*t, "file", file), text_of(*t, "caption", file)});
    }
  return m;
}

}  // namespace tervalin::lab
