/*
 * Builds the report page as one HTML string in memory and writes it to disk. load_figure reads
 * image files into the ReportFigure entries that a caller puts on the page; render_report_html
 * then emits the sections in order, with the write_ helpers appending to the same stream. Page
 * texts go through html_escape at the point of output, and image bytes through base64_encode. The
 * navigation links point to the ids of the section headings, so a link and its heading have to
 * change together.
 */
#include "lab/present/report_html.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tervalin::lab {

namespace {

// The page may load images from data URIs and use its own inline style; any
// other load (a script, a style sheet, an image from a file or a server) is
// refused by the browser.
constexpr std::string_view kPolicy = "default-src 'none'; img-src data:; style-src 'unsafe-inline'";

// The rules from completed to interrupted are matched by the text of outcome_name, which
// write_tests uses as the class; an outcome without a rule here keeps the page's plain colour.
constexpr std::string_view kStyle = R"(
body { font-family: sans-serif; margin: 1.5em auto; max-width: 80em; padding: 0 1em; color: #222; }
h1 { margin-bottom: 0.2em; }
nav a { margin-right: 1em; }
table { border-collapse: collapse; margin: 0.5em 0 1.5em; font-size: 0.92em; }
th, td { border: 1px solid #bbb; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }
th { background: #eee; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
.completed { color: #126b12; }
.stopped { color: #8a5a00; }
.failed { color: #b00020; font-weight: bold; }
.not_converged { color: #8a5a00; font-weight: bold; }
.interrupted { color: #b00020; }
.warning { color: #8a5a00; }
figure { margin: 1em 0 2em; }
figure img { max-width: 100%; height: auto; border: 1px solid #ddd; }
figcaption { font-size: 0.92em; color: #444; }
pre { background: #f6f6f6; border: 1px solid #ddd; padding: 0.8em; overflow-x: auto; }
.meta { color: #555; }
)";

// A cell that reads as a number is right-aligned.
bool looks_numeric(std::string_view s) {
  // all_of is true for an empty range, so without this line blank cells would count as numbers.
  if (s.empty()) return false;
  // Looks at characters, not at number syntax: 1.5e-3 passes, while nan or 5 kPa does not. The
  // result decides alignment alone.
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isdigit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
  });
}

// Row lengths are not compared with the header; a short row simply has fewer cells. An empty table
// still yields its header row.
void write_table(std::ostream& out, const ReportTable& table) {
  out << "<table>\n<tr>";
  for (const std::string& h : table.header) out << "<th>" << html_escape(h) << "</th>";
  out << "</tr>\n";
  for (const auto& row : table.rows) {
    out << "<tr>";
    for (const std::string& cell : row) {
      out << (looks_numeric(cell) ? "<td class=\"num\">" : "<td>") << html_escape(cell) << "</td>";
    }
    out << "</tr>\n";
  }
  out << "</table>\n";
}

void write_tests(std::ostream& out, const std::vector<ReportTest>& tests) {
  out << "<table>\n<tr><th>test</th><th>kind</th><th>status</th><th>warnings</th></tr>\n";
  for (const ReportTest& t : tests) {
    // outcome_name is inserted without escaping, so its names must hold no quotes, and no spaces,
    // which would split one class into two.
    out << "<tr><td>" << html_escape(t.name) << "</td><td>"
        << html_escape(t.kind)
        // The outcome's name is its cell's style class.
        << "</td><td class=\"" << outcome_name(t.outcome) << "\">" << html_escape(t.status)
        << "</td><td>";
    for (std::size_t i = 0; i < t.warnings.size(); ++i) {
      out << (i > 0 ? "<br>" : "") << "<span class=\"warning\">" << html_escape(t.warnings[i])
          << "</span>";
    }
    out << "</td></tr>\n";
  }
  out << "</table>\n";
}

void write_parameters(std::ostream& out, const std::vector<ReportParameter>& params) {
  out << "<table>\n<tr><th>parameter</th><th>value</th><th>unit</th><th>meaning</th></tr>\n";
  for (const ReportParameter& p : params) {
    out << "<tr><td><code>" << html_escape(p.key) << "</code></td><td class=\"num\">"
        << html_escape(p.value) << "</td><td>" << html_escape(p.unit) << "</td><td>"
        << html_escape(p.meaning) << "</td></tr>\n";
  }
  out << "</table>\n";
}

void write_figures(std::ostream& out, const std::vector<ReportFigure>& figures) {
  // Numbers follow the order of the vector and start at 1: figures[0] gets the id figure-1 and the
  // label Figure 1.
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const ReportFigure& f = figures[i];
    // Inlined as an image, an SVG figure is drawn without running anything
    // it may contain.
    out << "<figure id=\"figure-" << i + 1 << "\"><img src=\"data:" << html_escape(f.media_type)
        << ";base64," << base64_encode(f.bytes) << "\" alt=\"" << html_escape(f.caption)
        << "\"><figcaption>Figure " << i + 1 << ": " << html_escape(f.caption)
        << "</figcaption></figure>\n";
  }
}

}  // namespace

// Packs three bytes into 24 bits and cuts them into four 6-bit indices: Man is 0x4D616E, which
// gives 19, 22, 5, 46 and so TWFu.
std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The exact output length, rounding up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8
  // characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 3 <= size because size - 3 would wrap around for inputs shorter than three
  // bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the casts, a byte from 0x80 up could be sign-extended where char is signed and
    // overwrite the bits of its neighbours.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes remain, with the missing ones taken as zero and marked by padding: M gives
  // TQ== and Ma gives TWE=.
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// Works in one pass over the input, so the ampersands it inserts are not escaped again. Apply it
// once per text: a second call would turn &lt; into &amp;lt;. Quotes are included because results
// also go into attribute values.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string render_report_html(const ReportPage& page) {
  std::ostringstream out;
  const std::string title = html_escape(page.title.empty() ? "Laboratory report" : page.title);
  // The policy comes before the style because a policy in a meta element does not govern content
  // ahead of it. Its value contains single quotes, so the attribute needs double ones.
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"" << kPolicy << "\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>" << title << "</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n";
  out << "<h1>" << title << "</h1>\n<p class=\"meta\">recipe <code>"
      << html_escape(page.recipe_name) << "</code>; library " << html_escape(page.library_build)
      << "</p>\n";
  out << "<nav><a href=\"#tests\">Tests</a><a href=\"#derived\">Derived quantities</a>"
      << "<a href=\"#figures\">Figures</a><a href=\"#parameters\">Parameters</a>";
  // Same condition as the section further down, so the link appears exactly when its target does.
  if (page.convergence) out << "<a href=\"#convergence\">StepSize convergence</a>";
  out << "<a href=\"#recipe\">Recipe</a></nav>\n";

  out << "<h2 id=\"tests\">Tests</h2>\n";
  write_tests(out, page.tests);
  // Left out when empty, which breaks no link, as the navigation has none to it; the derived and
  // figures headings stay even without content because they are linked.
  if (!page.warnings.empty()) {
    out << "<h2 id=\"warnings\">Warnings of the recipe</h2>\n<ul>\n";
    for (const auto& w : page.warnings)
      out << "<li class=\"warning\">" << html_escape(w) << "</li>\n";
    out << "</ul>\n";
  }
  out << "<h2 id=\"derived\">Derived quantities</h2>\n";
  write_table(out, page.derived);
  out << "<h2 id=\"figures\">Figures</h2>\n";
  write_figures(out, page.figures);
  out << "<h2 id=\"parameters\">Parameters</h2>\n";
  write_parameters(out, page.parameters);
  if (page.convergence) {
    out << "<h2 id=\"convergence\">StepSize convergence</h2>\n";
    write_table(out, *page.convergence);
  }
  out << "<h2 id=\"recipe\">Recipe</h2>\n<pre>" << html_escape(page.recipe_text) << "</pre>\n";
  out << "</body>\n</html>\n";
  return out.str();
}

ReportFigure load_figure(const std::filesystem::path& file, std::string caption) {
  std::string ext = file.extension().string();
  // Lower-cased first, so Plot.PNG is accepted as image/png. The type rests on the extension; the
  // contents are not inspected.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string media_type;
  if (ext == ".png") {
    media_type = "image/png";
  } else if (ext == ".svg") {
    media_type = "image/svg+xml";
  } else {
    // Raised before the file is opened, so an unsupported extension is reported even when the file
    // does not exist.
    throw std::runtime_error(file.string() + ": not a figure the report can show (PNG or SVG)");
  }
  // Binary mode keeps Windows from translating line endings, which would corrupt a PNG.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(file.string() + ": cannot read the figure");
  // The stream-buffer iterators copy whitespace bytes too. The extra parentheses keep the line
  // from being parsed as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error(file.string() + ": cannot read the figure");
  return {std::move(caption), std::move(media_type), std::move(bytes)};
}

void write_report(const std::filesystem::path& file, const ReportPage& page) {
  // Rendered before the file is opened, so an exception while building the page leaves an existing
  // report untouched.
  const std::string html = render_report_html(page);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << html;
  // Pushes buffered text out so that a full disk shows in the check below, which also catches a
  // failed open, since writing to such a stream does nothing.
  out.flush();
  if (!out) throw std::runtime_error(file.string() + ": cannot write the report");
}

}  // namespace tervalin::lab
