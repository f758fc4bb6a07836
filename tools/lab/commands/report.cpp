/*
 * Gathers a run's output folder into one HTML page. The manifest is read first, because it names
 * the recipe, the derived table and the figures that are loaded next. Tables pass through
 * report_table for rounding, and the derived one is then transposed by per_quantity. Any standard
 * exception on the way becomes a printed error and a return value of 1.
 */
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lab/commands/command.h"
#include "lab/commands/command_line.h"
#include "lab/commands/commands.h"
#include "lab/present/derived_report.h"
#include "lab/present/manifest.h"
#include "lab/present/report_html.h"
#include "lab/present/text_tables.h"
#include "lab/recipe/parameter_guide.h"

namespace tervalin::lab {

namespace fs = std::filesystem;

namespace {

// The page shows numbers to 4 significant digits (the CSV keeps every digit).
ReportTable report_table(const TextTable& t) {
  // Works on a copy, so the caller's table keeps its full digits.
  ReportTable r{t.header, t.rows};
  for (auto& row : r.rows)
    for (auto& c : row) {
      double v = 0;
      // Only numbers written with a point or an exponent are shortened: 0.123456 is cut to four
      // digits, while a count such as 123456 stays whole. Words that contain an e fail to parse
      // and are left alone.
      if (parse_number(c, v) && c.find_first_of(".eE") != std::string::npos) c = short_number(v, 4);
    }
  return r;
}

// The derived quantities as the page shows them: one row per quantity and
// one column per test (27 quantities across would not fit a page), leaving
// out the quantities no test has.
ReportTable per_quantity(const ReportTable& t) {
  // For example, the header (test, a, b) with rows (t1, 1, empty) and (t2, 3, empty) becomes the
  // header (quantity, t1, t2) with the single row (a, 1, 3); b is dropped because no test has it.
  ReportTable out;
  if (t.header.empty()) return out;
  out.header.push_back("quantity");
  for (const auto& r : t.rows) out.header.push_back(r.empty() ? "" : r[0]);
  // Starts at 1 because column 0 holds the test names, which already form the new header.
  for (std::size_t c = 1; c < t.header.size(); ++c) {
    std::vector<std::string> row{t.header[c]};
    bool any = false;
    for (const auto& r : t.rows) {
      // A row shorter than the header gets an empty cell, so later tests stay under their own
      // names.
      row.push_back(c < r.size() ? r[c] : "");
      any = any || !row.back().empty();
    }
    if (any) out.rows.push_back(std::move(row));
  }
  return out;
}

// Returns an empty string both for a file that cannot be opened and for an empty one; the caller
// shows the same notice for either.
std::string text_of_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int write_report_page(const std::string& dir, std::ostream& out) {
  const fs::path d(dir);
  try {
    const Manifest m = read_manifest((d / kManifestFile).string());
    ReportPage page;
    page.title = m.title;
    page.library_build = m.library_build.empty() ? m.library : m.library_build;
    page.recipe_name = fs::path(m.recipe).filename().string();
    // The recipe is opened at the path the manifest recorded, not relative to the output folder,
    // so it may have moved since the run.
    page.recipe_text = text_of_file(m.recipe);
    if (page.recipe_text.empty())
      page.recipe_text = "(the recipe " + m.recipe + " could not be read when the report was made)";
    for (const auto& [key, value] : m.parameters) {
      // Null for a key the guide does not list; the parameter is then still shown, with no unit or
      // meaning from the guide.
      const ParameterGuideRow* g = find_parameter_guide(key);
      // The parameters as the library got them: a stress (POP) in kPa.
      ReportParameter p{key, short_number(value, 6), g && g->is_stress ? "kPa" : "-",
                        g ? std::string(g->meaning) : ""};
      // The comparison with itself is false only for NaN, so a guide row whose lower bound is NaN
      // gets no typical range.
      if (g && g->typical_low == g->typical_low)
        p.meaning += " (typical " + typical_range(*g) + ")";
      const std::string w = range_warning(key, value, "kPa");
      if (!w.empty()) p.meaning += "; " + w;
      page.parameters.push_back(std::move(p));
    }
    for (const ManifestTest& t : m.tests)
      page.tests.push_back(
          {t.name, t.kind + (t.undrained ? ", undrained" : ""), t.outcome, t.status, t.warnings});
    page.warnings = m.warnings;
    // The derived table is optional: the page is still written if the manifest names none or the
    // file is gone.
    if (!m.derived.empty() && fs::exists(d / m.derived))
      page.derived = per_quantity(report_table(read_text_table((d / m.derived).string())));
    for (const ManifestTest& t : m.tests)
      if (!t.figure.empty())
        page.figures.push_back(
            load_figure(d / (t.figure + ".png"),
                        t.name + " (" + t.kind + (t.undrained ? ", undrained" : "") + ")"));
    for (const ManifestFigure& f : m.series)
      page.figures.push_back(load_figure(d / (f.file + ".png"), f.caption));
    // converge writes below the run's folder by default.
    const fs::path conv = d / "convergence" / "convergence.csv";
    if (fs::exists(conv)) page.convergence = report_table(read_text_table(conv.string()));
    // Written last, so an exception while gathering the contents leaves an earlier report.html as
    // it was.
    write_report(d / "report.html", page);
    out << "report page " << (d / "report.html").string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    out << "error: report page not written: " << e.what() << "\n";
    return 1;
  }
}

namespace {

class ReportCommand : public Command {
 public:
  std::string_view name() const override { return "report"; }
  std::string_view description() const override {
    return "write the report page (one self-contained HTML file) of a run's output folder";
  }
  void add_options(CLI::App& app) override {
    app.add_option("output_dir", dir_, "the output folder of a run")
        ->required()
        ->check(CLI::ExistingDirectory);
  }
  int run(const GlobalOptions&, std::ostream& out) override {
    return write_report_page(absolute(dir_), out);
  }

 private:
  std::string dir_;
};

}  // namespace

std::unique_ptr<Command> make_report_command() { return std::make_unique<ReportCommand>(); }

}  // namespace tervalin::lab
