#include "lab/results/accuracy.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <vector>

#include "lab/drive/measures.h"
#include "lab/foundation/number_text.h"

namespace tervalin::lab {

namespace {

// The rows of each stage, in order; row 0 (the initial state) is stage 0.
std::map<int, std::vector<const Row*>> rows_by_stage(const TestResult& r) {
  std::map<int, std::vector<const Row*>> out;
  for (const Row& row : r.rows) out[row.stage].push_back(&row);
  return out;
}

}  // namespace

double finer_step_size(double step_size, double ratio) {
  if (step_size < 0.0) return step_size / ratio;
  // The library truncates a positive StepSize to a whole count, and takes
  // one sub-step below 1.
  return std::max(1.0, std::trunc(step_size)) * ratio;
}

AccuracyEstimate estimate_accuracy(const TestResult& run, const TestResult& check, double step_size,
                                   double check_step_size, double tolerance, double ratio) {
  AccuracyEstimate a;
  a.step_size = step_size;
  a.check_step_size = check_step_size;
  a.tolerance = tolerance;
  if (run.failed() || run.rows.empty()) {
    a.not_checked = "the test did not complete";
    return a;
  }
  if (check.failed()) {
    a.not_checked = "the check run at StepSize " + significant(check_step_size) +
                    " did not complete (" + check.status + ")";
    return a;
  }
  const auto mine = rows_by_stage(run), theirs = rows_by_stage(check);
  const double factor = ratio / (ratio - 1.0);
  // Per stage: the largest estimated error against the stage's stress
  // scale; the test's estimate is that of the stage where it is largest.
  double worst = -1.0;
  const Row* before = nullptr;  // the last row of the stage before (its start)
  for (const auto& [stage, rows] : mine) {
    const auto other = theirs.find(stage);
    if (other == theirs.end() || other->second.empty()) {
      a.not_checked = "the check run has no stage " + std::to_string(stage);
      a.error = NAN;
      return a;
    }
    double scale = 1.0;
    for (const Row* r : rows)
      for (std::size_t i = 0; i < 6; ++i) scale = std::max(scale, std::fabs(r->state.sig[i]));
    if (before)
      for (std::size_t i = 0; i < 6; ++i) scale = std::max(scale, std::fabs(before->state.sig[i]));
    double error = 0.0;
    std::string where;
    auto compare = [&](const Row& x, const Row& y) {
      auto consider = [&](double d, const std::string& what) {
        if (!(factor * d <= error)) {
          error = factor * d;
          where = what + " at step " + std::to_string(x.step) + " (stage " +
                  std::to_string(x.stage) + ")";
        }
      };
      for (std::size_t i = 0; i < 6; ++i)
        consider(std::fabs(x.state.sig[i] - y.state.sig[i]),
                 "sigma_" + std::string(kComponentNames[i]));
      consider(std::fabs(mean_stress(x.state.sig) - mean_stress(y.state.sig)), "p'");
      consider(std::fabs(x.du - y.du), "du");
    };
    const auto& orows = other->second;
    if (orows.size() == rows.size()) {
      for (std::size_t k = 0; k < rows.size(); ++k) compare(*rows[k], *orows[k]);
    } else {
      compare(*rows.back(), *orows.back());
    }
    if (!(error / scale <= worst)) {
      worst = error / scale;
      a.error = error;
      a.scale = scale;
      a.where = where;
    }
    before = rows.back();
  }
  a.checked = std::isfinite(a.error);
  if (!a.checked) a.not_checked = "the two runs' stresses are not finite numbers";
  return a;
}

std::string accuracy_text(const AccuracyEstimate& a, const StressUnit& unit) {
  if (!a.checked) return "accuracy not checked: " + a.not_checked;
  std::ostringstream o;
  o << "estimated error " << significant(unit.from_kpa(a.error), 3) << " " << unit.name << " ("
    << percent(a.relative()) << " of " << significant(unit.from_kpa(a.scale), 4) << " " << unit.name
    << ", in " << a.where << "; StepSize " << significant(a.step_size) << " against "
    << significant(a.check_step_size) << "; tolerance " << percent(a.tolerance) << ")";
  return o.str();
}

std::string accuracy_advice(const AccuracyEstimate& a) {
  std::ostringstream o;
  // The error falls in proportion to the sub-step size: the factor that
  // brings it within the tolerance, with a margin, rounded up to a power
  // of two.
  const double need = a.relative() / a.tolerance * 1.5;
  double f = 2.0;
  while (f < need && f < 1024.0) f *= 2.0;
  const double suggested =
      a.step_size < 0.0 ? a.step_size / f : std::max(1.0, std::trunc(a.step_size)) * f;
  o << "raise StepSize (about " << significant(suggested) << ") or the stage's steps, and see "
    << "'tervalin-lab converge'";
  return o.str();
}

}  // namespace tervalin::lab
