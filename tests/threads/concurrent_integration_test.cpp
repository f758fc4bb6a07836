// Stress points integrated on several threads at the same time get exactly
// the results that each gets alone: a call keeps all its work on its own
// stack.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "diagnostics/trace.h"
#include "integration/substep.h"
#include "unit/integration/model_fixture.h"

namespace tervalin {
namespace {

using testing::anisotropy_state;

// Integrates one point per thread on the main thread for reference, then lets each thread repeat
// its own point and count the results that differ. Inputs and references are complete before the
// first thread starts and are only read afterwards, so they need no lock.
constexpr int kThreads = 4;
constexpr int kRepeats = 200;

struct PointInput {
  Parameters prm;
  std::array<double, 6> Sig0;
  std::array<double, 17> StVar0;
  std::array<double, 6> dStrain;
  Mat6 Dmat;
};

struct PointOutput {
  std::array<double, 6> SigEnd{};
  std::array<double, 17> StVarEnd{};
  double PwEnd = 0;
  std::int32_t iPlastic = 0;
  // Compares doubles by value: a NaN in a result would count as a mismatch even against the same
  // NaN, while 0.0 equals -0.0.
  bool operator==(const PointOutput&) const = default;
};

// For i = 3, f is 1.3, StepSize 7 and pm 182, so the points differ in stress, state and step size.
PointInput point(int i) {
  PointInput in;
  in.prm = testing::sample_parameters();
  in.prm.StepSize = 4.0 + i;
  const double f = 1.0 + 0.1 * i;
  const std::array<double, 6> sig = {200 * f, 60 * f, 50, 15.0 - i, -5, 8.0 + i};
  for (std::size_t k = 0; k < 6; ++k) in.Sig0[k] = -sig[k];
  const Vec6 A = anisotropy_state(0.2 - 0.02 * i, 0.01 * i, 0, 0);
  in.StVar0.fill(0.0);
  for (std::size_t k = 0; k < 6; ++k) in.StVar0[k] = A[k];
  in.StVar0[idx(StVar::alpha_scalar)] = 0.2 - 0.02 * i;
  in.StVar0[idx(StVar::pm)] = 140.0 * f;
  in.StVar0[idx(StVar::e_current)] = 0.8;
  for (std::size_t k = 0; k < 6; ++k) in.StVar0[idx(StVar::sig_x) + k] = 40.0 * A[k];
  in.StVar0[idx(StVar::init)] = init_marker;
  in.dStrain = {-1.2e-4, 1e-5 * i, 1e-5, -2e-5, 0, 1e-5 * i};
  in.Dmat = testing::elastic_matrix(20000 * f, 12000 * f);
  return in;
}

PointOutput integrate(const PointInput& in) {
  PointOutput out;
  SilentTrace trace;
  IntegrateStep(in.prm,
                StepInput{0, in.Sig0.data(), 0.0, in.StVar0.data(), in.dStrain.data(),
                          in.Dmat.data(), 0.0, 17},
                StepOutput{out.SigEnd.data(), &out.PwEnd, out.StVarEnd.data(), &out.iPlastic},
                trace);
  return out;
}

TEST(ConcurrentIntegration, ThreadsGetTheResultsOfSingleCalls) {
  std::vector<PointInput> inputs;
  std::vector<PointOutput> alone;
  for (int i = 0; i < kThreads; ++i) {
    inputs.push_back(point(i));
    alone.push_back(integrate(inputs.back()));
  }
  // Different points must give different results, or the test shows nothing.
  for (int i = 1; i < kThreads; ++i) ASSERT_FALSE(alone[i] == alone[0]);

  // Each thread increments only its own int, which is a separate object and so no data race;
  // vector<bool> would pack neighbours together.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop changes it while threads are running.
    threads.emplace_back([&, i] {
      for (int r = 0; r < kRepeats; ++r)
        if (!(integrate(inputs[i]) == alone[i])) ++mismatches[i];
    });
  }
  // The joins must come before the counts are read.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(mismatches[i], 0) << "thread " << i;
}

}  // namespace
}  // namespace tervalin
