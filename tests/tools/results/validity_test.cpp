// The flags of the derived quantities on curves made to sit on either side
// of each criterion, the σ′p construction on curves with a known σ′p, and
// fixtures on which a wrong reading method gives a different number than
// the documented one.
#include "lab/results/validity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lab/results/accuracy.h"
#include "lab/results/derived.h"
#include "lab/results/preconsolidation.h"

namespace tervalin::lab {
namespace {

using Curve = std::vector<double>;
constexpr ShearDirection kComp = ShearDirection::compression;
constexpr ShearDirection kExt = ShearDirection::extension;
// Straight lines through log10 values: a few ulps of log10.
constexpr double kLog = 1e-9;

Curve rows(double step, int n) {
  Curve s;
  for (int i = 0; i <= n; ++i) s.push_back(step * i);
  return s;
}

// ---------------------------------------------------------------------------
// φ′ at critical state or mobilised.

struct CriticalCase {
  const char* name;
  Curve q, p;  // over the strain rows 0, 1 %, ..., 10 %
  bool at_critical_state;
};
void PrintTo(const CriticalCase& c, std::ostream* os) { *os << c.name; }
class CriticalState : public ::testing::TestWithParam<CriticalCase> {};

TEST_P(CriticalState, SteadyQAndPAtTheEndOrNot) {
  const auto& c = GetParam();
  const Validity v = critical_state_validity(rows(0.01, 10), c.q, c.p);
  EXPECT_EQ(v.valid(), c.at_critical_state) << v.reason;
  if (!c.at_critical_state) {
    EXPECT_EQ(v.flag, "mobilised φ′");
    EXPECT_NE(v.reason.find("within 1 %"), std::string::npos)
        << v.reason;  // the tolerance it missed
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CriticalState,
    ::testing::Values(
        // Undrained NC: q and p′ level off; the last 20 % of the strain
        // (rows 8 to 10) change q by 0.3 and p′ by 0.4 of p′ = 50: 0.6 and 0.8 %.
        CriticalCase{"levelled_off",
                     {0, 30, 45, 52, 56, 58, 59, 59.5, 60, 60.2, 60.3},
                     {80, 70, 63, 58, 55, 53, 52, 51, 50.4, 50.2, 50},
                     true},
        // Overconsolidated, dilating: q still rises by 6 over the last 20 %.
        CriticalCase{"still_rising",
                     {0, 20, 30, 36, 40, 44, 47, 50, 53, 56, 59},
                     {60, 58, 59, 61, 63, 65, 67, 69, 71, 73, 75},
                     false},
        // q steady but p′ still falling (by 8 % of the end p′).
        CriticalCase{"p_still_falling",
                     {0, 30, 40, 45, 48, 50, 50, 50, 50, 50, 50},
                     {80, 70, 65, 60, 57, 55, 53, 51, 50, 48, 46},
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CriticalState, LevelledOffFarFromTheModelsRatioIsNotACriticalState) {
  // The levelled-off curve ends at q/p′ = 60.3/50 = 1.206: at critical
  // state for M = 1.2, not for M = 2 (an overconsolidated sample whose
  // stresses creep on slowly far below its critical-state line).
  const Curve q{0, 30, 45, 52, 56, 58, 59, 59.5, 60, 60.2, 60.3};
  const Curve p{80, 70, 63, 58, 55, 53, 52, 51, 50.4, 50.2, 50};
  EXPECT_TRUE(critical_state_validity(rows(0.01, 10), q, p, 1.2).valid());
  const Validity far = critical_state_validity(rows(0.01, 10), q, p, 2.0);
  EXPECT_EQ(far.flag, "mobilised φ′");
  EXPECT_NE(far.reason.find("levelled off"), std::string::npos) << far.reason;
  EXPECT_NE(far.reason.find("q/p′ 1.21, 40 % off the model's critical-state ratio 2"),
            std::string::npos)
      << far.reason;
}

// ---------------------------------------------------------------------------
// Peaks inside the test or not, E50's stress change.

TEST(PeakFlag, PeakAtTheFirstOrLastRowIsNoPeak) {
  EXPECT_TRUE(peak_validity(3, 10).valid());
  const Validity first = peak_validity(0, 10), last = peak_validity(9, 10);
  EXPECT_EQ(first.flag, "no peak within the test");
  EXPECT_NE(first.reason.find("only falls"), std::string::npos);
  EXPECT_EQ(last.flag, "no peak within the test");
  EXPECT_NE(last.reason.find("still rises"), std::string::npos);
}

TEST(E50Flag, NeedsAStressChangeOfAFractionOfThePeak) {
  // From a K0 deviator of 40: a rise of 4.7 to 44.7 is 10.5 % of the peak
  // (valid at the 10 % default), a rise of 2 is 4.8 % (flagged).
  EXPECT_TRUE(e50_validity(Curve{40, 42, 44.7, 43}, kComp).valid());
  const Validity small = e50_validity(Curve{40, 41, 42, 41}, kComp);
  EXPECT_EQ(small.flag, "Δq too small");
  EXPECT_NE(small.reason.find("10 %"), std::string::npos) << small.reason;
  // Extension from +40 to −20: a change of 60 against a peak of 20.
  EXPECT_TRUE(e50_validity(Curve{40, 10, -20, -15}, kExt).valid());
  EXPECT_FALSE(e50_validity(Curve{40, 30, 20}, kComp).valid());  // only falls
}

// ---------------------------------------------------------------------------
// The normal compression line.

TEST(NclFlag, ChordBeyondThePreviousMaximumWithPmFollowing) {
  // Load 100 → 200, unload to 50, reload to 400: the reload's chord 200–400
  // starts at the earlier maximum; to 300 its chord 150–300 starts below it.
  const Curve sigma{100, 150, 200, 100, 50, 100, 200, 300, 400};
  const Curve pm_on{90, 135, 180, 180, 180, 180, 181, 270, 360};  // follows from 200 on
  EXPECT_TRUE(ncl_validity(sigma, pm_on, 4, 8, 200, {}).valid());
  const Validity below = ncl_validity(sigma, pm_on, 4, 7, 150, {});
  EXPECT_EQ(below.flag, "not on the NCL");
  EXPECT_NE(below.reason.find("previous maximum"), std::string::npos) << below.reason;
  // pm lagging: the reload is still in recompression (pm grows 180 → 200
  // while the stress doubles).
  const Curve pm_lag{90, 135, 180, 180, 180, 180, 181, 190, 200};
  const Validity lag = ncl_validity(sigma, pm_lag, 4, 8, 200, {});
  EXPECT_EQ(lag.flag, "not on the NCL");
  EXPECT_NE(lag.reason.find("pm"), std::string::npos) << lag.reason;
  // Without a pm column only the previous maximum is checked.
  EXPECT_TRUE(ncl_validity(sigma, Curve{}, 4, 8, 200, {}).valid());
}

// ---------------------------------------------------------------------------
// Extension from K0 states.

TEST(ExtensionFlag, NeverOnTheExtensionSideOrCollapsed) {
  EXPECT_TRUE(extension_validity(Curve{40, 0, -20, -30}, Curve{70, 60, 50, 45}).valid());
  const Validity never = extension_validity(Curve{40, 20, 5, 1}, Curve{70, 40, 10, 2});
  EXPECT_EQ(never.flag, "extension side not reached");
  EXPECT_NE(never.reason.find("model-behaviour.md"), std::string::npos);
  const Validity collapsed = extension_validity(Curve{40, 0, -2, -0.1}, Curve{70, 30, 5, 0.5});
  EXPECT_EQ(collapsed.flag, "p′ collapsed");
  EXPECT_NE(collapsed.reason.find("10 %"), std::string::npos) << collapsed.reason;
}

// ---------------------------------------------------------------------------
// Cycles to failure: a run-away counts in its cycle.

CycleResponse cycle_of(int n, double lo, double hi, bool reversed) {
  CycleResponse c{n, 0, 0, lo, hi, -1, 1, hi - lo, 1, 1, 1, 0.1};
  c.reversed = reversed;
  if (!reversed) c.double_amplitude = NAN;
  return c;
}

TEST(CyclicFailure, DoubleAmplitudeOrRunAwayInTheCycleItHappens) {
  const std::vector<CycleResponse> steady{cycle_of(1, -0.01, 0.01, true),
                                          cycle_of(2, -0.02, 0.02, true),
                                          cycle_of(3, -0.03, 0.03, true)};
  EXPECT_EQ(cycles_to_failure(steady).cycle, 3);  // double amplitudes 2, 4, 6 %
  EXPECT_FALSE(cycles_to_failure(steady).run_away);
  // Four cycles of ±1 %, then a run-away of 15 % to one side in cycle 5.
  std::vector<CycleResponse> run{cycle_of(1, -0.01, 0.01, true), cycle_of(2, -0.01, 0.01, true),
                                 cycle_of(3, -0.01, 0.01, true), cycle_of(4, -0.01, 0.01, true),
                                 cycle_of(5, 0.0, 0.15, false)};
  const CyclicFailure f = cycles_to_failure(run);
  EXPECT_EQ(f.cycle, 5);
  EXPECT_TRUE(f.run_away);
  EXPECT_NEAR(f.strain_range, 0.15, 1e-15);
  EXPECT_EQ(cycles_to_double_amplitude(run), std::nullopt);  // no loop, no double amplitude
  run.back() = cycle_of(5, 0.0, 0.03, false);                // a short one-sided drift
  EXPECT_EQ(cycles_to_failure(run).cycle, 0);
}

// ---------------------------------------------------------------------------
// σ′p by the two lines, never outside the test.

// e on the first loading of a bilinear curve: recompression slope Cr up to
// σ′p, the virgin line of slope Cc beyond.
constexpr double kCr = 0.03, kCc = 0.3, kE0 = 1.5, kSigma0 = 25;

CompressionLines bilinear_lines(double sigma_p, double top) {
  const double e_p = kE0 - kCr * std::log10(sigma_p / kSigma0);
  CompressionLines l;
  l.sigma_first = kSigma0;
  l.e_first = kE0;
  l.recompression_slope = kCr;
  l.sigma_top = top;
  l.e_top = e_p - kCc * std::log10(top / sigma_p);
  l.Cc = kCc;
  l.sigma_max = top;
  return l;
}

TEST(Preconsolidation, KnownKinkOfABilinearCurve) {
  for (double sp : {40.0, 110.0, 700.0}) {
    const Preconsolidation p = preconsolidation_stress(bilinear_lines(sp, 1600), {});
    EXPECT_TRUE(p.validity.valid()) << p.validity.reason;
    EXPECT_NEAR(p.sigma_p, sp, sp * kLog);
  }
}

TEST(Preconsolidation, NeverOutsideTheTest) {
  // The virgin line of a curve that is still in recompression: lines that
  // meet beyond the largest stress give no σ′p.
  CompressionLines l = bilinear_lines(110, 1600);
  l.Cc = 0.031;  // barely steeper than the recompression line
  l.e_top = kE0 - 0.031 * std::log10(1600 / kSigma0) + 0.01;
  const Preconsolidation beyond = preconsolidation_stress(l, {});
  EXPECT_TRUE(std::isnan(beyond.sigma_p));
  EXPECT_EQ(beyond.validity.flag, "outside the test");
  // A virgin line not on the NCL gives none either.
  const Preconsolidation off =
      preconsolidation_stress(bilinear_lines(110, 1600), {"not on the NCL", "pm lags"});
  EXPECT_TRUE(std::isnan(off.sigma_p));
  EXPECT_EQ(off.validity.flag, "not determined");
  // A normally consolidated curve: at its first stress, said so.
  CompressionLines nc = bilinear_lines(110, 1600);
  nc.recompression_slope = kCc;
  const Preconsolidation first = preconsolidation_stress(nc, {});
  EXPECT_EQ(first.sigma_p, kSigma0);
  EXPECT_EQ(first.validity.flag, "at the first stress");
}

// ---------------------------------------------------------------------------
// Fixtures on which the method shows.

TEST(Methods, E50IsReadAtHalfThePeakChangeFromAK0Start) {
  // q = 30 + Δq(ε) with Δq = ε/(a + b·ε) up to the peak at 2 %, softening
  // after it to 30 + 0.6·Δq_peak at 10 %. Reading at half of q (rather than
  // of its change), at half of the change at the end, or with the secant to
  // the peak gives another number.
  const double a = 2e-5, b = 1.0 / 80, q0 = 30;
  Curve eps, q;
  for (int i = 0; i <= 2000; ++i) {
    eps.push_back(1e-5 * i);
    q.push_back(q0 + eps.back() / (a + b * eps.back()));
  }
  const double dq_peak = q.back() - q0;
  for (int i = 1; i <= 800; ++i) {
    eps.push_back(0.02 + 1e-4 * i);
    q.push_back(q0 + dq_peak * (1.0 - 0.4 * i / 800.0));
  }
  const double dq50 = 0.5 * dq_peak;
  const double eps50 = a * dq50 / (1 - b * dq50);
  const double E50 = secant_modulus_at_fraction(eps, q, kComp, 0.5);
  EXPECT_NEAR(E50, dq50 / eps50, 1e-3 * dq50 / eps50);
  EXPECT_GT(std::abs(E50 - dq_peak / 0.02), 0.5 * E50);  // the secant to the peak
  const double half_of_q = 0.5 * (q0 + dq_peak) - q0;    // half of q, not of Δq
  EXPECT_GT(std::abs(E50 - half_of_q / (a * half_of_q / (1 - b * half_of_q))), 0.02 * E50);
}

TEST(Methods, CsIsTheFirstUnloadingAndCcTheLastDoublingOfACurvedVirginLine) {
  // A virgin line curved in log σ′ (e = 1.5 − 0.3x − 0.05x², x = log10(σ/25)):
  // the chord over the last doubling differs from the branch's chord. Two
  // unloadings of slopes 0.05 and 0.08: Cs is the first.
  Curve sigma, e;
  auto virgin = [](double s) {
    const double x = std::log10(s / 25);
    return 1.5 - 0.3 * x - 0.05 * x * x;
  };
  for (double s = 25; s <= 400 * (1 + 1e-12); s *= std::pow(2.0, 0.25)) {
    sigma.push_back(s);
    e.push_back(virgin(s));
  }
  auto swell = [&](double to, double slope) {
    const double s0 = sigma.back(), e0 = e.back();
    for (int i = 1; i <= 8; ++i) {
      sigma.push_back(s0 * std::pow(to / s0, i / 8.0));
      e.push_back(e0 - slope * std::log10(sigma.back() / s0));
    }
  };
  swell(100, 0.05);
  swell(400, 0.05);
  for (double s = 400 * std::pow(2.0, 0.25); s <= 1600 * (1 + 1e-12); s *= std::pow(2.0, 0.25)) {
    sigma.push_back(s);
    e.push_back(virgin(s));
  }
  swell(200, 0.08);
  const OedometerIndices ix = oedometer_indices(sigma, e);
  const double x1 = std::log10(1600.0 / 25), x0 = std::log10(800.0 / 25);
  const double chord = (virgin(800) - virgin(1600)) / (x1 - x0);
  EXPECT_NEAR(ix.Cc, chord, kLog);
  EXPECT_GT(std::abs(ix.Cc - (virgin(400) - virgin(1600)) / (x1 - std::log10(16.0))), 0.01);
  EXPECT_NEAR(ix.Cs, 0.05, kLog);
}

// ---------------------------------------------------------------------------
// The accuracy check's estimate.

TestResult run_of(const std::vector<double>& sigma_yy, bool failed = false) {
  TestResult r;
  if (failed) r.outcome = TestOutcome::failed;
  for (std::size_t k = 0; k < sigma_yy.size(); ++k) {
    Row row;
    row.step = static_cast<long>(k);
    row.stage = k == 0 ? 0 : 1;
    row.state.sig = {50, sigma_yy[k], 50, 0, 0, 0};
    r.rows.push_back(row);
  }
  return r;
}

TEST(Accuracy, RichardsonEstimateOfAFirstOrderScheme) {
  // x_n = x + C/n: with n = 4 and 16 sub-steps, x + C/4 and x + C/16; the
  // error of the run, C/4, is 4/3 of their difference.
  const double x = 100, C = 12;
  const TestResult coarse = run_of({100, x + C / 4, x + 2 * C / 4});
  const TestResult fine = run_of({100, x + C / 16, x + 2 * C / 16});
  const AccuracyEstimate a = estimate_accuracy(coarse, fine, 4, 16, 0.03);
  ASSERT_TRUE(a.checked) << a.not_checked;
  EXPECT_NEAR(a.error, 2 * C / 4, 1e-12);  // at the last row
  EXPECT_NEAR(a.scale, x + 2 * C / 4, 1e-12);
  EXPECT_FALSE(a.converged());  // 6 of 106: 5.7 %
  EXPECT_NE(a.where.find("sigma_yy"), std::string::npos);
  EXPECT_TRUE(estimate_accuracy(coarse, fine, 4, 16, 0.06).converged());
}

TEST(Accuracy, EachStageAgainstItsOwnStressScale) {
  // A history stage to σ′yy 800 and back to 100 (stage 1, the same in both
  // runs), then a shearing stage whose runs differ by 3 at about 100: 4 %
  // of that stage's scale, not 0.5 % of the history's.
  TestResult low = run_of({100, 800, 100}), low_check = run_of({100, 800, 100});
  Row shear = low.rows.back();
  shear.stage = 2;
  shear.state.sig = {50, 103, 50, 0, 0, 0};
  low.rows.push_back(shear);
  shear.state.sig = {50, 100, 50, 0, 0, 0};
  low_check.rows.push_back(shear);
  const AccuracyEstimate b = estimate_accuracy(low, low_check, 4, 16, 0.03);
  EXPECT_NEAR(b.relative(), 4.0 / 103, 1e-12);
  EXPECT_FALSE(b.converged());
}

TEST(Accuracy, NotCheckedWhenEitherRunDidNotComplete) {
  const TestResult ok = run_of({100, 101});
  EXPECT_FALSE(estimate_accuracy(run_of({100, 101}, true), ok, 4, 16).checked);
  const AccuracyEstimate a = estimate_accuracy(ok, run_of({100, 101}, true), 4, 16);
  EXPECT_FALSE(a.checked);
  EXPECT_NE(a.not_checked.find("StepSize 16"), std::string::npos);
}

TEST(Accuracy, FinerStepSizeOfEitherSign) {
  EXPECT_EQ(finer_step_size(4), 16);
  EXPECT_EQ(finer_step_size(4.7), 16);  // the library truncates
  EXPECT_EQ(finer_step_size(0), 4);     // one sub-step
  EXPECT_EQ(finer_step_size(-0.2), -0.05);
}

}  // namespace
}  // namespace tervalin::lab
