#pragma once
// The report page of a laboratory run: one self-contained HTML file with the
// recipe and its parameters, the library build that ran it, the tests with
// their statuses and warnings, the derived quantities, every figure and the
// StepSize convergence when it was run. It references nothing outside
// itself (figures are inlined as data URIs, the style is inline, there is
// no script), so it opens from disk in any browser without a network, and
// its content security policy forbids the page any other load.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/foundation/outcome.h"

namespace tervalin::lab {

struct ReportParameter {
  std::string key;    // recipe key
  std::string value;  // as the run used it
  std::string unit;
  std::string meaning;  // one line, from the parameter guide
};

struct ReportTest {
  std::string name;
  std::string kind;
  TestOutcome outcome = TestOutcome::completed;
  std::string status;  // the status line of the summary
  std::vector<std::string> warnings;
};

// A table of text cells: the derived quantities, the convergence table.
struct ReportTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

struct ReportFigure {
  std::string caption;
  std::string media_type;  // "image/png" or "image/svg+xml"
  std::string bytes;       // the file's contents
};

struct ReportPage {
  std::string title;
  std::string library_build;  // which library ran the tests (path, build)
  std::string recipe_name;    // the recipe's file name
  std::string recipe_text;    // the recipe as read
  std::vector<ReportParameter> parameters;
  std::vector<ReportTest> tests;
  std::vector<std::string> warnings;  // the recipe's: what looks wrong but may be meant
  ReportTable derived;
  std::vector<ReportFigure> figures;
  std::optional<ReportTable> convergence;  // when `converge` was run
};

// The page as HTML text. Every text of the page is escaped, so nothing in a
// recipe, a status or a caption can become markup.
std::string render_report_html(const ReportPage& page);

// Base64 of `bytes` (the standard alphabet, with padding).
std::string base64_encode(std::string_view bytes);
// `text` with &, <, >, " and ' replaced by character references.
std::string html_escape(std::string_view text);

// Reads a figure file; its media type comes from the extension (.png,
// .svg). Throws std::runtime_error naming the file when it cannot be read
// or is of another type.
ReportFigure load_figure(const std::filesystem::path& file, std::string caption);

// Writes the page to `file`; throws std::runtime_error naming the file when
// it cannot be written.
void write_report(const std::filesystem::path& file, const ReportPage& page);

}  // namespace tervalin::lab
