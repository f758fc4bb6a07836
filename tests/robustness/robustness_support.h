#pragma once
// What the bad-input tests share: the library under test, the example
// soft-clay parameter set, a host session that carries its arrays from call
// to call, and a working folder of its own for the two logs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "abi/model_case.h"
#include "hostlib/host_library.h"

namespace tervalin::robustness {

namespace fs = std::filesystem;

using testing_support::library;
// The parameters and state variables, placed by the library's catalogue as
// in the other tests through the library.
using testing_support::kappa;
using testing_support::lambda;
using testing_support::StepSize;
inline constexpr testing_support::StateVar pm{"pm"}, e_current{"e_current#"}, Gamma{"@g#"},
    init{"init"};

// The example soft-clay set.
inline std::array<double, 21> soft_clay() {
  return {0.02, 0.2, 0.2, 1.2, 0.9,  1.0, 2.0, 2.0, 2.0, 1.5, 10.0,
          0.5,  1.0, 1.0, 0.2, 0.01, 0.0, 1.2, 0.0, 0.0, 4.0};
}

// Host sign: 100 kPa vertical effective stress with K0 = 0.6.
inline constexpr std::array<double, 6> kK0Stress{-60.0, -100.0, -60.0, 0.0, 0.0, 0.0};
// Oedometric loading, host sign.
inline constexpr std::array<double, 6> kOedometer{0.0, -1e-3, 0.0, 0.0, 0.0, 0.0};

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// One stress point as a host keeps it.
struct Session {
  host::HostCall c;

  explicit Session(const std::array<double, 21>& props = soft_clay(),
                   const std::array<double, 6>& sig0 = kK0Stress) {
    for (std::size_t i = 0; i < props.size(); ++i) c.Props[i] = props[i];
    for (std::size_t i = 0; i < sig0.size(); ++i) c.Sig0[i] = sig0[i];
  }

  void call(std::int32_t task) {
    c.iTask = task;
    c.call(library());
  }
  // Task 1, then task 3 for the stiffness of the first step.
  void initialise() {
    call(1);
    call(3);
  }
  // Task 2 over dStrain with the Dmat and Kw of the last task 3.
  void step(const std::array<double, 6>& dStrain) {
    for (std::size_t i = 0; i < 6; ++i) c.dStrain[i] = dStrain[i];
    call(2);
  }
  // The end of the step becomes the start of the next one.
  void accept() {
    c.Sig0 = c.SigEnd;
    c.StVar0 = c.StVarEnd;
    c.Pw0 = c.PwEnd;
  }
};

// The same bits (NaN payloads included).
template <class T, std::size_t N>
bool same_bits(const std::array<T, N>& a, const std::array<T, N>& b) {
  return std::memcmp(a.data(), b.data(), sizeof(T) * N) == 0;
}
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool all_finite(const std::array<double, 20>& v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// A regular expression matching `text` literally, for the death tests.
inline std::string literal_regex(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (std::string_view(".[]()*+?{}|^$\\").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

// Every test program of this folder works in a fresh folder of its own, so
// that the logs the library writes land there.
class WorkingFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    // A new folder of a random name: create_directory reports whether it
    // made the folder, so two processes never share one.
    std::random_device random;
    std::error_code ec;
    for (int attempt = 0; attempt < 100 && folder_.empty(); ++attempt) {
      const fs::path f =
          fs::temp_directory_path() / ("tervalin-robustness-" + std::to_string(random()));
      if (fs::create_directory(f, ec)) folder_ = f;
    }
    if (folder_.empty()) FAIL() << "cannot make a working folder";
    fs::current_path(folder_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(folder_, ec);
  }

 private:
  fs::path folder_;
};

inline const bool kWorkingFolderRegistered =
    (::testing::AddGlobalTestEnvironment(new WorkingFolder), true);

}  // namespace tervalin::robustness
