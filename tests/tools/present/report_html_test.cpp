// The report page: its text (escaping, inlined figures, nothing outside
// itself) and the page itself opened from disk in a real headless browser,
// which must load it without an error and show every figure.
#include "lab/present/report_html.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/browser_check.h"

namespace tervalin::lab {
namespace {

using namespace tervalin::lab::testing;

namespace fs = std::filesystem;

// A 2×2 red PNG (8-bit RGB, one zlib block), as a figure file would hold it.
std::string png_bytes() {
  static constexpr const char* kHex =
      "89504e470d0a1a0a0000000d4948445200000002000000020802000000fdd49a73000000104944415478"
      "9c63f8cfc000440c100a001fee03fd8b5f14d40000000049454e44ae426082";
  std::string out;
  for (const char* h = kHex; h[0] != '\0' && h[1] != '\0'; h += 2) {
    out += static_cast<char>(std::stoi(std::string(h, 2), nullptr, 16));
  }
  return out;
}

const std::string kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"60\">"
    "<rect width=\"120\" height=\"60\" fill=\"#36c\"/><text x=\"10\" y=\"35\">q–p′</text></svg>";

fs::path fresh_dir(const std::string& name) {
  std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// A page with every section filled, its figures read from files as a run
// would write them.
ReportPage sample_page(const fs::path& dir) {
  write_file(dir / "ciu.png", png_bytes());
  write_file(dir / "series.svg", kSvg);
  ReportPage page;
  page.title = "Soft clay <programme> & \"friends\"";
  page.library_build = "build/release/bin/libtervalin.so (TERVALIN 0.1.0)";
  page.recipe_name = "soft-clay.toml";
  page.recipe_text =
      "title = \"Soft clay\"\n# <script>alert('x')</script>\n[parameters]\nkappa = 0.02\n";
  page.parameters = {{"kappa", "0.02", "-", "slope of the swelling line in e–ln p′"},
                     {"POP", "0", "kPa", "taken off the initial stresses (0: not used)"}};
  page.tests = {
      {"ciu-compression", "triaxial, undrained", TestOutcome::completed, "completed", {}},
      {"cyclic-dss",
       "cyclic_simple_shear",
       TestOutcome::stopped,
       "stopped in cycle 5: strain xy passed the limit 0.15",
       {"parameters.h_l = 2 is above the typical range 0.001 to 1 of clays"}},
      {"oedometer", "oedometer", TestOutcome::failed, "FAILED: step 3 did not converge", {}}};
  page.warnings = {"soft-clay.toml:30: warning: axial_strain = 5 <looks> like a strain in %"};
  page.derived = {{"test", "su peak [kPa]", "E50 [kPa]", "φ′ peak [°]"},
                  {{"ciu-compression", "23.44", "1.2e+04", "30.1"}, {"oedometer", "nan", "", ""}}};
  page.figures = {load_figure(dir / "ciu.png", "ciu-compression: q–ε_a, q–p′, Δu–ε_a"),
                  load_figure(dir / "series.svg", "triaxial series in q–p′")};
  page.convergence = ReportTable{{"test", "StepSize", "max |Δσ| [kPa]"}, {{"ciu", "4", "0.012"}}};
  return page;
}

// ---------------------------------------------------------------------------
// The page's text.

TEST(Base64, KnownVectors) {
  // The test vectors of the base64 standard, one for each padding.
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  EXPECT_EQ(base64_encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode(std::string("\xff\xfe\x00", 3)), "//4A");  // high bytes, a NUL
}

TEST(ReportText, EveryTextIsEscaped) {
  const fs::path dir = fresh_dir("report-text");
  const std::string html = render_report_html(sample_page(dir));
  // The recipe's comment holds a script tag; it must arrive as text.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_NE(html.find("# &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("<title>Soft clay &lt;programme&gt; &amp; &quot;friends&quot;</title>"),
            std::string::npos);
  fs::remove_all(dir);
}

// The values of every attribute `name="..."` in `html`.
std::vector<std::string> attribute_values(const std::string& html, const std::string& name) {
  std::vector<std::string> out;
  const std::string open = " " + name + "=\"";
  for (std::size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
    const std::size_t from = at + open.size();
    out.push_back(html.substr(from, html.find('"', from) - from));
  }
  return out;
}

TEST(ReportText, ReferencesNothingOutsideItself) {
  const fs::path dir = fresh_dir("report-refs");
  const std::string html = render_report_html(sample_page(dir));
  const std::vector<std::string> sources = attribute_values(html, "src");
  EXPECT_EQ(sources.size(), 2u);
  for (const std::string& src : sources) {
    EXPECT_EQ(src.rfind("data:image/", 0), 0u) << src.substr(0, 40);
  }
  for (const std::string& href : attribute_values(html, "href")) {
    EXPECT_EQ(href.front(), '#') << href;
  }
  EXPECT_NE(html.find("data:image/png;base64," + base64_encode(png_bytes()) + "\""),
            std::string::npos);
  EXPECT_NE(html.find("data:image/svg+xml;base64," + base64_encode(kSvg) + "\""),
            std::string::npos);
  fs::remove_all(dir);
}

TEST(ReportText, ConvergenceSectionOnlyWhenItWasRun) {
  const fs::path dir = fresh_dir("report-conv");
  ReportPage page = sample_page(dir);
  EXPECT_NE(render_report_html(page).find("id=\"convergence\""), std::string::npos);
  page.convergence.reset();
  const std::string html = render_report_html(page);
  EXPECT_EQ(html.find("convergence"), std::string::npos);
  fs::remove_all(dir);
}

TEST(ReportText, StatusesAndWarningsAreMarked) {
  const fs::path dir = fresh_dir("report-status");
  const std::string html = render_report_html(sample_page(dir));
  EXPECT_NE(html.find("<td class=\"failed\">FAILED: step 3 did not converge</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<td class=\"stopped\">stopped in cycle 5"), std::string::npos);
  EXPECT_NE(html.find("<span class=\"warning\">parameters.h_l = 2"), std::string::npos);
  // The recipe's warnings in a section of their own, escaped.
  EXPECT_NE(html.find("<li class=\"warning\">soft-clay.toml:30: warning: axial_strain = 5 "
                      "&lt;looks&gt; like"),
            std::string::npos);
  ReportPage quiet = sample_page(dir);
  quiet.warnings.clear();
  EXPECT_EQ(render_report_html(quiet).find("id=\"warnings\""), std::string::npos);
  fs::remove_all(dir);
}

TEST(LoadFigure, RefusesWhatItCannotShow) {
  const fs::path dir = fresh_dir("report-load");
  write_file(dir / "table.csv", "a,b\n");
  EXPECT_THROW(load_figure(dir / "table.csv", "x"), std::runtime_error);
  EXPECT_THROW(load_figure(dir / "missing.png", "x"), std::runtime_error);
  write_file(dir / "UPPER.PNG", png_bytes());
  EXPECT_EQ(load_figure(dir / "UPPER.PNG", "x").media_type, "image/png");
  EXPECT_THROW(write_report(dir / "no-such-dir" / "report.html", ReportPage{}), std::runtime_error);
  fs::remove_all(dir);
}

// ---------------------------------------------------------------------------
// The page in a real browser.

class ReportInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = find_chromium();
    if (chromium_.empty()) {
      GTEST_SKIP() << "no chromium on PATH (scripts/install-deps installs it; or set "
                      "TERVALIN_CHROMIUM)";
    }
    dir_ = fresh_dir("report-browser");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string chromium_;
  fs::path dir_;
};

TEST_F(ReportInBrowser, LoadsWithoutErrorsAndShowsEveryFigure) {
  const ReportPage page = sample_page(dir_);
  write_report(dir_ / "report.html", page);
  const BrowserCheck c =
      open_in_browser(chromium_, instrumented(dir_, read_file(dir_ / "report.html")), dir_);
  EXPECT_EQ(c.images, static_cast<int>(page.figures.size())) << c.text;
  EXPECT_EQ(c.broken, 0) << c.text;
  EXPECT_EQ(c.errors, 0) << c.text;
  EXPECT_EQ(c.console, "");
}

// The check itself: a broken figure, a script error and a load from outside
// the page must each be seen, or the test above proves nothing.
TEST_F(ReportInBrowser, CheckSeesABrokenFigure) {
  ReportPage page = sample_page(dir_);
  page.figures[0].bytes = "\x89PNG but not a picture";
  const BrowserCheck c =
      open_in_browser(chromium_, instrumented(dir_, render_report_html(page)), dir_);
  EXPECT_EQ(c.images, 2) << c.text;
  EXPECT_EQ(c.broken, 1) << c.text;
}

TEST_F(ReportInBrowser, CheckSeesAnErrorAndARefusedLoad) {
  std::string html = render_report_html(sample_page(dir_));
  // A load from outside the page is refused by its policy; a script after
  // the policy is refused too; both are errors of the page.
  html.insert(html.find("</body>"),
              "<img src=\"file:///etc/hostname\"><script>throw new Error('x')</script>");
  const BrowserCheck c = open_in_browser(chromium_, instrumented(dir_, html), dir_);
  EXPECT_GE(c.errors, 2) << c.text;
  EXPECT_NE(c.text.find("policy: img-src"), std::string::npos) << c.text;
  // The refused script's violation event may come after the page has been
  // read; the browser's console has it either way.
  EXPECT_NE(c.console.find("Content Security Policy"), std::string::npos) << c.console;
}

}  // namespace
}  // namespace tervalin::lab
