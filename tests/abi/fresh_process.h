#pragma once
// Runs part of a test in a fresh process, for what depends on the
// library's process-wide log state: which log is open, the first lines of
// each file, and the process stops.
//
// The child is started by a death test in the "threadsafe" style, which runs
// the test program anew instead of forking it, so the child loads the
// library with no log open. It runs the test body from its start up to the
// death test it is meant to run: code before the death test must therefore
// have no side effects; the child's own work (including emptying its
// folder) happens inside the death-test statement.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervalin::testing_support {

namespace fs = std::filesystem;

// Death tests of this program re-execute it.
inline void use_fresh_processes() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

// A folder for the current test, below the folder the test program was
// started in: the same path in the parent and in every child.
inline fs::path test_folder() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("logtest.") + info->test_suite_name() + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return fs::current_path() / name;
}

// Runs `body` with the working directory in `folder` (emptied first when
// `empty_first`), then ends the process with status 0.
[[noreturn]] inline void run_in_folder(const fs::path& folder, bool empty_first,
                                       const std::function<void()>& body) {
  if (empty_first) fs::remove_all(folder);
  fs::create_directories(folder);
  fs::current_path(folder);
  body();
  std::exit(0);
}

// The lines of a text file without their line ends, or nothing when the
// file does not exist.
inline std::optional<std::vector<std::string>> read_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

inline fs::path error_log(const fs::path& folder) {
  return folder / "PlaxisUdsmOutput" / "errdbg.cwy";
}
inline fs::path user_log(const fs::path& folder) {
  return folder / "PlaxisUdsmOutput" / "usrdbg.cwy";
}

// A regular expression that matches `text` literally, for the death-test
// matchers (POSIX extended expressions, or Google Test's simple ones).
inline std::string literal_regex(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// A test whose library calls run in fresh processes, each in the test's own
// folder; the folder is removed when the test passes.
class FreshProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_fresh_processes();
    folder_ = test_folder();
  }
  void TearDown() override {
    if (!HasFailure()) {
      std::error_code ec;
      fs::remove_all(folder_, ec);
    }
  }
  fs::path folder_;
};

}  // namespace tervalin::testing_support
