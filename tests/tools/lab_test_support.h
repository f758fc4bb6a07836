#pragma once
// What the laboratory's tests share: a parameter set and initial state that
// read (a soft clay from K0 = 0.6 at 100 kPa), and a scratch folder per
// test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tervalin::lab::testing {

// The [parameters] and [initial] tables of a recipe, 22 lines; tests add
// their [[test]] tables after them.
inline constexpr const char* kParameterTables = R"([parameters]
kappa = 0.02
nu = 0.2
lambda = 0.2
M_c = 1.2
M_e = 0.9
N_c = 1.0
n_y = 2
r_y = 2
n_p = 2
m_p = 1.5
mu = 10
psi_r = 0.5
a_r = 1
b_r = 1
alpha_0 = 0.2
h_l = 0.01
e_0 = 1.2
StepSize = 4
[initial]
sigma_v = 100
K0 = 0.6
)";

// A fresh folder under the temporary folder, named after the running test
// and the process, removed with its contents at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = std::filesystem::temp_directory_path() /
            (prefix + "-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tervalin::lab::testing
