#include "lab/commands/batch_support.h"

#include <algorithm>
#include <filesystem>
#include <iomanip>

namespace tervalin::lab {

namespace fs = std::filesystem;

std::vector<TestPlan> selected_tests(const Recipe& recipe, const RunOptions& opt) {
  std::vector<TestPlan> out;
  for (const TestPlan& p : recipe.tests)
    if (opt.only.empty() || std::find(opt.only.begin(), opt.only.end(), p.name) != opt.only.end())
      out.push_back(p);
  return out;
}

BatchProgress BatchBars::callback() {
  return [this](std::size_t test, double f) {
    if (f < 0.0) {
      bar_.reset();
      return;
    }
    if (!bar_ || test != current_) {
      current_ = test;
      bar_ = std::make_unique<ProgressBar>(on_, labels_.at(test));
    }
    (*bar_)(f);
  };
}

void report_logs(const std::string& dir, std::ostream& out) {
  const fs::path logs = library_log_folder(dir);
  std::error_code ec;
  const auto size = fs::file_size(logs / "errdbg.cwy", ec);
  out << "library logs in " << logs.string();
  if (!ec)
    out << " (error log " << std::setprecision(3) << static_cast<double>(size) / 1e6 << " MB)";
  out << "\n";
}

TestResult unfinished(const TestPlan& plan, const std::string& why) {
  TestResult r;
  r.name = plan.name;
  r.failed = true;
  r.status = "FAILED: " + why;
  return r;
}

}  // namespace tervalin::lab
