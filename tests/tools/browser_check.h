#pragma once
// A report page opened from disk in a real headless browser (Debian's
// chromium): a check script put first into the page counts its images, the
// broken ones and the errors; the browser's log gives its console.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace tervalin::lab::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The browser to test with: $TERVALIN_CHROMIUM, else chromium on PATH.
inline std::string find_chromium() {
  if (const char* env = std::getenv("TERVALIN_CHROMIUM"); env != nullptr && *env != '\0') {
    return env;
  }
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string d; std::getline(dirs, d, ':');) {
    for (const char* name : {"chromium", "chromium-browser"}) {
      const fs::path p = fs::path(d) / name;
      if (access(p.c_str(), X_OK) == 0) return p.string();
    }
  }
  return {};
}

// Put first into the page's head (before its security policy, which would
// refuse it): collects load errors of any element, policy violations and
// console errors from the start, and at the load event writes into the page
// how many images it has, how many are broken (not loaded, or of no width)
// and the errors.
constexpr std::string_view kCheckScript = R"(<script>
(function () {
  var errors = [];
  window.addEventListener('error', function (e) {
    errors.push('error: ' + (e.message || (e.target && e.target.tagName)));
  }, true);
  document.addEventListener('securitypolicyviolation', function (e) {
    errors.push('policy: ' + e.violatedDirective + ' ' + e.blockedURI);
  });
  var original = console.error;
  console.error = function () {
    errors.push('console: ' + Array.prototype.join.call(arguments, ' '));
    original.apply(console, arguments);
  };
  window.addEventListener('load', function () {
    var images = document.images, broken = 0;
    for (var i = 0; i < images.length; i++) {
      if (!images[i].complete || images[i].naturalWidth === 0) broken++;
    }
    var out = document.createElement('pre');
    out.id = 'report-check';
    out.textContent = 'images=' + images.length + ' broken=' + broken + ' errors=' +
        errors.length + (errors.length ? ' ' + errors.join(' | ') : '');
    document.body.appendChild(out);
  });
})();
</script>)";

struct BrowserCheck {
  int images = -1, broken = -1, errors = -1;
  std::string text;     // the whole check line, for messages
  std::string console;  // the page's console messages as the browser logged them
};

// Opens `page` (a file) in headless chromium and returns what the check
// script wrote, or fails the test.
inline BrowserCheck open_in_browser(const std::string& chromium, const fs::path& page,
                                    const fs::path& work) {
  const fs::path profile = work / "profile";
  fs::create_directories(profile);
  // The flags keep the browser off the network (nothing but the page is
  // loaded) and out of the user's profile; without a sandbox only as root,
  // where chromium refuses to start with one.
  std::string cmd = "timeout 120 '" + chromium +
                    "' --headless --disable-gpu --disable-quic --no-first-run"
                    " --disable-background-networking --disable-component-update --disable-sync"
                    " --enable-logging=stderr --v=0"
                    " --user-data-dir='" +
                    profile.string() + "'";
  if (geteuid() == 0) cmd += " --no-sandbox";
  cmd += " --dump-dom 'file://" + fs::absolute(page).string() + "' > '" +
         (work / "dom.html").string() + "' 2> '" + (work / "browser.log").string() + "'";
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << cmd << "\n" << read_file(work / "browser.log");
  const std::string dom = read_file(work / "dom.html");
  // Every console message of the page, whatever its level, is logged as a
  // line with ":CONSOLE"; the check script itself writes none.
  std::stringstream log(read_file(work / "browser.log"));
  BrowserCheck c;
  for (std::string l; std::getline(log, l);) {
    if (l.find(":CONSOLE") != std::string::npos) c.console += l + "\n";
  }
  const std::string open = "<pre id=\"report-check\">";
  const std::size_t at = dom.find(open);
  if (at == std::string::npos) {
    ADD_FAILURE() << "the page's check did not run; DOM:\n" << dom.substr(0, 2000);
    return c;
  }
  const std::size_t from = at + open.size();
  c.text = dom.substr(from, dom.find("</pre>", from) - from);
  if (std::sscanf(c.text.c_str(), "images=%d broken=%d errors=%d", &c.images, &c.broken,
                  &c.errors) != 3) {
    ADD_FAILURE() << "unreadable check: " << c.text;
  }
  return c;
}

// The report with the check script put first into its head.
inline fs::path instrumented(const fs::path& dir, std::string html) {
  const std::size_t head = html.find("<head>");
  EXPECT_NE(head, std::string::npos);
  html.insert(head + 6, kCheckScript);
  const fs::path p = dir / "report-checked.html";
  write_file(p, html);
  return p;
}

}  // namespace tervalin::lab::testing
