#include "lab/fit/least_squares.h"

#include <ceres/ceres.h>
#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <utility>

namespace tervalin::lab::fit {
namespace {

// How many evaluations the search keeps for a second request of the same
// point: Ceres evaluates a trial point for its cost and, once the step is
// accepted, asks for the residuals and the Jacobian there again.
constexpr std::size_t kRemembered = 8;
// Evaluations that fail (a curve failed) in a row before the solver gives
// up; each one shrinks the trust region.
constexpr int kInvalidStepsInARow = 12;

// The residuals of the fit at a scaled point, for Ceres: one residual
// block of m residuals on one parameter block of the n scaled values. The
// Jacobian is formed here by forward differences rather than by Ceres's
// numeric differentiation, so that its n points run as one batch on the
// threads, its steps are the fit's (chosen above the simulation's noise),
// and a step that leaves [0, 1] or fails is turned round.
class SimulatedResiduals final : public ceres::CostFunction {
 public:
  SimulatedResiduals(const EvaluateScaled& evaluate, const LocalSettings& settings, std::size_t n,
                     std::size_t m)
      : evaluate_(evaluate), settings_(settings), n_(n) {
    set_num_residuals(static_cast<int>(m));
    mutable_parameter_block_sizes()->push_back(static_cast<int>(n));
  }

  void remember(const std::vector<double>& u, const Evaluation& e) const {
    remembered_.emplace_back(u, e);
    if (remembered_.size() > kRemembered) remembered_.pop_front();
    if (!has_failed_curve(e) && (best_u_.empty() || e.misfit < best_.misfit)) {
      best_u_ = u;
      best_ = e;
    }
  }

  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override {
    std::vector<double> u(parameters[0], parameters[0] + n_);
    for (double& v : u) v = std::clamp(v, 0.0, 1.0);
    const Evaluation* at = nullptr;
    for (const auto& [ru, re] : remembered_)
      if (ru == u) at = &re;
    if (at == nullptr) {
      if (stop_requested(1)) return false;
      Evaluation e = std::move(evaluate_({u}).front());
      ++evaluations_;
      remember(u, e);
      at = &remembered_.back().second;
    }
    if (has_failed_curve(*at)) return false;
    std::copy(at->residuals.begin(), at->residuals.end(), residuals);
    if (jacobians == nullptr || jacobians[0] == nullptr) return true;
    // A turned step may take up to n more.
    if (stop_requested(2 * n_)) return false;
    const Evaluation here = *at;
    std::vector<std::vector<double>> jacobian;
    std::size_t count = 0;
    const EvaluateScaled recorded = [this](const std::vector<std::vector<double>>& points) {
      auto result = evaluate_(points);
      for (std::size_t k = 0; k < points.size(); ++k) remember(points[k], result[k]);
      return result;
    };
    const bool formed = forward_jacobian(recorded, u, here, settings_.steps, jacobian, count);
    evaluations_ += count;
    if (!formed) {
      jacobian_failed_ = true;
      return false;
    }
    const std::size_t m = here.residuals.size();
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = 0; j < n_; ++j) jacobians[0][i * n_ + j] = jacobian[j][i];
    return true;
  }

  bool stop_requested(std::size_t more) const {
    if (!stopped_ && settings_.stop && settings_.stop(more)) stopped_ = true;
    return stopped_;
  }

  bool stopped() const { return stopped_; }
  bool jacobian_failed() const { return jacobian_failed_; }
  std::size_t evaluations() const { return evaluations_; }
  const std::vector<double>& best_u() const { return best_u_; }
  const Evaluation& best() const { return best_; }

 private:
  const EvaluateScaled& evaluate_;
  const LocalSettings& settings_;
  std::size_t n_;
  // Ceres calls Evaluate through a const interface, on one thread here.
  mutable std::deque<std::pair<std::vector<double>, Evaluation>> remembered_;
  mutable std::vector<double> best_u_;
  mutable Evaluation best_;
  mutable std::size_t evaluations_ = 0;
  mutable bool stopped_ = false;
  mutable bool jacobian_failed_ = false;
};

// Ends the solver once the fit's budget or the cancel flag said so (the
// evaluation that noticed returned false), and once a step lowered the
// misfit by less than the simulation's noise.
class StopWhenAsked final : public ceres::IterationCallback {
 public:
  StopWhenAsked(const SimulatedResiduals& r, double residual_noise)
      : residuals_(r), residual_noise_(residual_noise) {}
  ceres::CallbackReturnType operator()(const ceres::IterationSummary& s) override {
    if (residuals_.stopped()) return ceres::SOLVER_ABORT;
    if (residual_noise_ > 0 && s.iteration > 0 && s.step_is_successful) {
      // Ceres's cost is half the misfit.
      const double change = 2 * std::fabs(s.cost_change);
      const double noise = 2 * std::sqrt(2 * s.cost) * residual_noise_;
      if (change < noise) {
        message_ = "a step lowered the misfit by " + short_text(change) +
                   ", less than the simulation's noise " + short_text(noise);
        return ceres::SOLVER_TERMINATE_SUCCESSFULLY;
      }
    }
    return ceres::SOLVER_CONTINUE;
  }
  const std::string& message() const { return message_; }

 private:
  static std::string short_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", v);
    return text;
  }
  const SimulatedResiduals& residuals_;
  double residual_noise_;
  std::string message_;
};

// Ceres reports through Google's logging library; the fit says itself how
// each search ended (in its report), so the library's lines on standard
// error would only repeat it, in a form the user cannot act on. Logging is
// set up once, below errors that end the process.
void quiet_solver_logging() {
  static const bool once = [] {
    FLAGS_minloglevel = google::GLOG_FATAL;
    FLAGS_logtostderr = true;
    if (!google::IsGoogleLoggingInitialized()) google::InitGoogleLogging("tervalin-lab");
    return true;
  }();
  (void)once;
}

}  // namespace

bool has_failed_curve(const Evaluation& e) {
  return std::any_of(e.curves.begin(), e.curves.end(),
                     [](const CurveMisfit& c) { return !c.failure.empty(); });
}

bool forward_jacobian(const EvaluateScaled& evaluate, const std::vector<double>& u,
                      const Evaluation& at_u, const std::vector<double>& steps,
                      std::vector<std::vector<double>>& jacobian, std::size_t& evaluations) {
  const std::size_t n = u.size();
  // The differenced coordinate of each parameter's point.
  std::vector<double> moved(n);
  std::vector<std::vector<double>> points(n, u);
  for (std::size_t j = 0; j < n; ++j) {
    moved[j] = u[j] + steps[j] <= 1.0 ? u[j] + steps[j] : u[j] - steps[j];
    points[j][j] = moved[j];
  }
  std::vector<Evaluation> around = evaluate(points);
  evaluations += n;
  // A side on which the simulation fails: the other side, in a second batch.
  std::vector<std::size_t> again;
  std::vector<std::vector<double>> turned;
  for (std::size_t j = 0; j < n; ++j) {
    if (!has_failed_curve(around[j])) continue;
    const double other = 2 * u[j] - moved[j];
    if (other < 0.0 || other > 1.0) return false;
    moved[j] = other;
    again.push_back(j);
    turned.push_back(u);
    turned.back()[j] = other;
  }
  if (!turned.empty()) {
    std::vector<Evaluation> second = evaluate(turned);
    evaluations += turned.size();
    for (std::size_t k = 0; k < again.size(); ++k) {
      if (has_failed_curve(second[k])) return false;
      around[again[k]] = std::move(second[k]);
    }
  }
  jacobian.assign(n, std::vector<double>(at_u.residuals.size()));
  for (std::size_t j = 0; j < n; ++j) {
    const double h = moved[j] - u[j];
    for (std::size_t i = 0; i < at_u.residuals.size(); ++i)
      jacobian[j][i] = (around[j].residuals[i] - at_u.residuals[i]) / h;
  }
  return true;
}

LocalOutcome least_squares_search(const EvaluateScaled& evaluate, std::vector<double> u0,
                                  Evaluation at_u0, const LocalSettings& settings) {
  LocalOutcome out;
  out.u = u0;
  out.best = at_u0;
  if (has_failed_curve(at_u0)) {
    out.stop = LocalStop::StartFailed;
    out.message = "a curve failed at the start";
    return out;
  }
  quiet_solver_logging();
  const std::size_t n = u0.size();
  SimulatedResiduals residuals(evaluate, settings, n, at_u0.residuals.size());
  residuals.remember(u0, at_u0);
  StopWhenAsked stop(residuals, settings.residual_noise);

  ceres::Problem::Options po;
  po.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  ceres::Problem problem(po);
  std::vector<double> x = u0;
  problem.AddResidualBlock(&residuals, nullptr, x.data());
  for (std::size_t j = 0; j < n; ++j) {
    problem.SetParameterLowerBound(x.data(), static_cast<int>(j), 0.0);
    problem.SetParameterUpperBound(x.data(), static_cast<int>(j), 1.0);
  }
  ceres::Solver::Options o;
  o.minimizer_type = ceres::TRUST_REGION;
  o.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  o.linear_solver_type = ceres::DENSE_QR;
  o.max_num_iterations = settings.max_iterations;
  o.function_tolerance = settings.function_tolerance;
  o.parameter_tolerance = settings.parameter_tolerance;
  o.gradient_tolerance = settings.gradient_tolerance;
  o.max_num_consecutive_invalid_steps = kInvalidStepsInARow;
  o.num_threads = 1;  // the simulations of a Jacobian use the fit's threads
  o.logging_type = ceres::SILENT;
  o.minimizer_progress_to_stdout = false;
  o.callbacks.push_back(&stop);
  ceres::Solver::Summary summary;
  ceres::Solve(o, &problem, &summary);

  out.message = summary.message;
  out.iterations = static_cast<int>(summary.iterations.size());
  out.evaluations = residuals.evaluations();
  if (!residuals.best_u().empty()) {
    out.u = residuals.best_u();
    out.best = residuals.best();
  }
  if (residuals.stopped()) {
    out.stop = LocalStop::Stopped;
  } else if (summary.termination_type == ceres::USER_SUCCESS && !stop.message().empty()) {
    out.stop = LocalStop::Converged;
    out.message = stop.message();
  } else if (summary.termination_type == ceres::CONVERGENCE) {
    // Ceres also ends with "convergence" when its trust region has shrunk
    // below its least radius: no step lowered the cost any more. That is
    // not one of the criteria the fit asked for, so it is told apart.
    out.stop = summary.message.find("trust region radius") != std::string::npos
                   ? LocalStop::Stalled
                   : LocalStop::Converged;
  } else if (summary.termination_type == ceres::NO_CONVERGENCE) {
    out.stop = LocalStop::Iterations;
  } else {
    out.stop = LocalStop::Failed;
    if (residuals.jacobian_failed())
      out.message = "the Jacobian could not be formed: a curve failed on both sides of a parameter";
  }
  return out;
}

}  // namespace tervalin::lab::fit
