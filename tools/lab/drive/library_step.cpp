#include "lab/drive/library_step.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

#include "lab/drive/reachable.h"
#include "lab/drive/residual.h"
#include "lab/drive/step_solver.h"
#include "lab/foundation/strength.h"

namespace tervalin::lab {

namespace {

// The stress residual of task 2 over the unknown strain increments, from
// one start-of-step state. Keeps the end state of every evaluation so that
// the solver's answer needs no further call.
class LibraryResidual final : public Residual {
 public:
  LibraryResidual(const LibraryModel& model, const Props& props, const PointState& start,
                  const Stiffness& k, const StepRequest& req)
      : model_(model), props_(props), start_(start), k_(k), req_(req) {
    for (std::size_t i = 0; i < 6; ++i)
      if (req.control[i] == Control::Stress) unknown_.push_back(i);
    if (combined() && req.combinations.size() != unknown_.size())
      throw std::invalid_argument("a step controls " + std::to_string(req.combinations.size()) +
                                  " stress combinations over " + std::to_string(unknown_.size()) +
                                  " unknown strains");
  }

  std::size_t size() const override { return unknown_.size(); }

  Vec6 strain_of(const Vector& x) const {
    // Starting from the request keeps the given increments of the strain-controlled components;
    // whatever deps holds for a stress-controlled one is overwritten.
    Vec6 d = req_.deps;
    for (std::size_t j = 0; j < unknown_.size(); ++j) d[unknown_[j]] = x[j];
    return d;
  }

  int evaluate(const Vector& x, Vector& r) override {
    long substeps = -1;
    ends_.push_back(model_.integrate(props_, start_, k_, strain_of(x), req_.undrained, &substeps));
    substeps_.push_back(substeps);
    r.resize(unknown_.size());
    if (combined()) {
      for (std::size_t j = 0; j < unknown_.size(); ++j)
        r[j] = combination_value(req_.combinations[j].coeff, ends_.back(), req_.total) -
               req_.combinations[j].target;
      return static_cast<int>(ends_.size());
    }
    for (std::size_t j = 0; j < unknown_.size(); ++j) {
      const std::size_t i = unknown_[j];
      r[j] = controlled_stress(ends_.back(), i, req_.total) - req_.target[i];
    }
    return static_cast<int>(ends_.size());
  }

  const PointState& end_of(int evaluation) const {
    return ends_.at(static_cast<std::size_t>(evaluation - 1));
  }
  long substeps_of(int evaluation) const {
    return substeps_.at(static_cast<std::size_t>(evaluation - 1));
  }

  // The elastic matrix of task 3 on the unknown components, with the
  // pore-fluid stiffness on the normal ones when the targets are total.
  Matrix chord_matrix() const override {
    const std::size_t n = unknown_.size();
    Matrix J(n * n);
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = 0; b < n; ++b) {
        const std::size_t i = unknown_[a], j = unknown_[b];
        J[a * n + b] = combined() ? row_stiffness(a, j) : stiffness(i, j);
      }
    return J;
  }

  // The strain increments the elastic matrix predicts, so the first
  // iterate is the elastic predictor and costs no task-2 call.
  Vector first_guess() const override {
    const std::size_t n = unknown_.size();
    Matrix J = chord_matrix();
    Vector rhs(n);
    for (std::size_t a = 0; a < n; ++a) {
      const std::size_t i = unknown_[a];
      double known = 0.0;
      for (std::size_t j = 0; j < 6; ++j) {
        if (req_.control[j] != Control::Strain) continue;
        known += (combined() ? row_stiffness(a, j) : stiffness(i, j)) * req_.deps[j];
      }
      if (combined())
        rhs[a] = req_.combinations[a].target -
                 combination_value(req_.combinations[a].coeff, start_, req_.total) - known;
      else
        rhs[a] = req_.target[i] - controlled_stress(start_, i, req_.total) - known;
    }
    if (!solve_dense(J, rhs, n)) return Vector(n, 0.0);
    return rhs;
  }

  double x_scale() const override {
    double scale = 0.0;
    for (double d : req_.deps) scale = std::max(scale, std::fabs(d));
    return scale;
  }

  double tolerance() const override { return tolerance_; }
  void set_tolerance(double t) { tolerance_ = t; }

  int evaluations() const { return static_cast<int>(ends_.size()); }

  double stress_scale() const {
    double s = 1.0;
    for (double v : start_.sig) s = std::max(s, std::fabs(v));
    if (combined())
      for (const auto& c : req_.combinations) s = std::max(s, std::fabs(c.target));
    else
      for (std::size_t i : unknown_) s = std::max(s, std::fabs(req_.target[i]));
    return s;
  }

 private:
  bool combined() const { return !req_.combinations.empty(); }
  // d(coeff_a · stress)/d(strain j) of the elastic matrix.
  double row_stiffness(std::size_t a, std::size_t j) const {
    const Vec6& c = req_.combinations[a].coeff;
    double v = 0.0;
    for (std::size_t i = 0; i < 6; ++i)
      if (c[i] != 0.0) v += c[i] * stiffness(i, j);
    return v;
  }

  double stiffness(std::size_t i, std::size_t j) const {
    double v = k_.D(i, j);
    // Pore pressure follows the volumetric strain, so Kw enters the whole 3 by 3 normal block,
    // off-diagonal terms included, and leaves the shear terms alone.
    if (req_.total && req_.undrained && i < 3 && j < 3) v += k_.Kw;
    return v;
  }

  const LibraryModel& model_;
  const Props& props_;
  const PointState& start_;
  const Stiffness& k_;
  const StepRequest& req_;
  std::vector<std::size_t> unknown_;
  std::vector<PointState> ends_;
  std::vector<long> substeps_;
  double tolerance_ = 0;
};

}  // namespace

double controlled_stress(const PointState& s, std::size_t i, bool total) {
  return s.sig[i] + (total && i < 3 ? s.u : 0.0);
}

double combination_value(const Vec6& coeff, const PointState& s, bool total) {
  double v = 0.0;
  for (std::size_t i = 0; i < 6; ++i)
    if (coeff[i] != 0.0) v += coeff[i] * controlled_stress(s, i, total);
  return v;
}

StepRequest scaled_request(const PointState& from, const StepRequest& req, double f) {
  StepRequest r = req;
  for (std::size_t i = 0; i < 6; ++i) {
    r.deps[i] = f * req.deps[i];
    if (req.control[i] == Control::Stress) {
      const double s0 = controlled_stress(from, i, req.total);
      r.target[i] = s0 + f * (req.target[i] - s0);
    }
  }
  for (auto& c : r.combinations) {
    const double s0 = combination_value(c.coeff, from, req.total);
    c.target = s0 + f * (c.target - s0);
  }
  return r;
}

namespace {

StepResult solve_within(const LibraryModel& model, const Props& props, const PointState& start,
                        const Stiffness& k, const StepRequest& req, const SolverSettings& set,
                        int budget) {
  LibraryResidual prob(model, props, start, k, req);
  StepResult res;
  res.tolerance = set.tolerance * prob.stress_scale();
  // Must come before solve: the bound depends on the stresses of this step, and tolerance_ is 0
  // until it is set.
  prob.set_tolerance(res.tolerance);
  const SolveOutcome out = solve(prob, set, budget);
  res.end = prob.end_of(out.evaluation);
  res.deps = prob.strain_of(out.x);
  res.iterations = prob.evaluations();
  res.fd_tangents = out.fd_tangents;
  res.broyden_updates = out.broyden_updates;
  res.damped_steps = out.damped_steps;
  res.stalled = out.stalled;
  res.residual = out.residual;
  res.converged = out.converged;
  res.substeps = prob.substeps_of(out.evaluation);
  return res;
}

}  // namespace

StepResult solve_step(const LibraryModel& model, const Props& props, const PointState& start,
                      const Stiffness& k, const StepRequest& req, const SolverSettings& set) {
  return solve_within(model, props, start, k, req, set, set.max_evaluations);
}

double clock_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// What the pieces of one step have spent, for its budget and its report.
struct StepSpend {
  int evaluations = 0;
  int deepest_cut = 0;
  double deadline = INFINITY;
};

// What a stalled step means for the engineer. Where the model softens (its
// plastic modulus negative, as it is inside the yield surface of an
// overconsolidated state whose image point lies on the far, low-p′ side of
// the surface), every strain increment moves the stress into one half of
// the stress directions only; a stress-controlled path into the other half
// has no strain increment that produces it, at any step size.
constexpr const char* kCannotFollowHint =
    " (where the model softens, no strain increment moves the stress in the asked direction, "
    "and smaller steps do not help: consolidate along K0 instead of isotropically, control "
    "strains in this stage, or start normally consolidated; see 'Paths the model cannot follow' "
    "in docs/lab.md)";

// Why a step's target cannot be reached when it lies beyond the model's
// strength: its stress ratio above M_c (or M_e) on its side, or at the
// strength already and asking for more. Empty otherwise, and for targets of
// combinations or total stresses (their stress ratio is not a plain target).
std::string beyond_strength_note(const LibraryModel& model, const Props& props,
                                 const PointState& start, const StepRequest& req) {
  if (req.total || !req.combinations.empty()) return {};
  Vec6 target = start.sig;
  for (std::size_t i = 0; i < 6; ++i)
    if (req.control[i] == Control::Stress) target[i] = req.target[i];
  const double M_c = model.param(props, Param::M_c), M_e = model.param(props, Param::M_e);
  const auto e = beyond_strength(target, M_c, M_e);
  if (!e) return {};
  return "the target lies beyond the model's strength (the step asks for " + strength_text(*e) +
         "): no strain increment reaches it; ";
}

// The stress directions the model reaches at a stall, against the asked
// one, when the step is an axisymmetric consolidation; `piece` says which
// piece of the step they are of.
std::string reachable_note(const LibraryModel& model, const Props& props, const PointState& start,
                           const StepRequest& req, double tolerance, const std::string& piece) {
  const auto r = reachable_for_step(model, props, start, req);
  if (!r) return {};
  return "; " + reachable_text(*r, tolerance) + piece;
}

// Level 2 gives " in a piece of 1/4 of the step"; a whole step adds nothing to the message.
std::string fraction_text(int level) {
  return level > 0 ? " in a piece of 1/" + std::to_string(1L << level) + " of the step" : "";
}

// Replaces the last piece's own count and level with the totals of the whole step, so the
// exception reports everything the step spent.
[[noreturn]] void fail_step(std::string why, StepResult r, const StepSpend& spend) {
  r.iterations = spend.evaluations;
  r.cut_level = spend.deepest_cut;
  throw StepFailure(why, std::move(r));
}

void advance_into(const LibraryModel& model, const Props& props, const PointState& start,
                  const StepRequest& req, const SolverSettings& set, int level, StepSpend& spend,
                  std::vector<StepResult>& out) {
  spend.deepest_cut = std::max(spend.deepest_cut, level);
  const Stiffness k = model.stiffness(props, start, req.undrained);
  const int left = set.max_evaluations - spend.evaluations;
  StepResult r = solve_within(model, props, start, k, req, set, std::max(left, 1));
  spend.evaluations += r.iterations;
  r.cut_level = level;
  if (r.converged) {
    out.push_back(std::move(r));
    return;
  }
  std::ostringstream s;
  // Told apart: beyond the strength, the model softening here, a spent
  // budget.
  const std::string beyond = beyond_strength_note(model, props, start, req);
  if (spend.evaluations >= set.max_evaluations) {
    s << beyond << "step did not converge within " << set.max_evaluations
      << " task-2 evaluations (solver.max_evaluations)" << fraction_text(level)
      << "; best residual " << r.residual << " against the tolerance " << r.tolerance;
    fail_step(s.str(), std::move(r), spend);
  }
  if (clock_seconds() > spend.deadline) {
    s << "the test ran past its time limit of " << set.max_seconds << " s (solver.max_seconds)";
    fail_step(s.str(), std::move(r), spend);
  }
  if (level >= set.max_cuts) {
    if (r.stalled && !beyond.empty())
      s << beyond << "no strain increment inside the trust region lowers the residual"
        << fraction_text(level) << "; best residual " << r.residual << " against the tolerance "
        << r.tolerance;
    else if (r.stalled)
      s << kCannotFollow
        << ": no strain increment inside the trust region "
           "lowers the residual"
        << fraction_text(level) << "; best residual " << r.residual << " against the tolerance "
        << r.tolerance
        << reachable_note(model, props, start, req, r.tolerance, fraction_text(level))
        << kCannotFollowHint;
    else
      s << "step did not converge: residual " << r.residual << " above the tolerance "
        << r.tolerance << " after " << spend.evaluations << " task-2 evaluations"
        << fraction_text(level);
    fail_step(s.str(), std::move(r), spend);
  }
  // Two halves: the first aims at the middle of the targets, the second at
  // the targets themselves.
  StepRequest half = req;
  for (std::size_t i = 0; i < 6; ++i) {
    half.deps[i] = 0.5 * req.deps[i];
    if (req.control[i] == Control::Stress)
      half.target[i] = 0.5 * (controlled_stress(start, i, req.total) + req.target[i]);
  }
  for (std::size_t k = 0; k < req.combinations.size(); ++k)
    half.combinations[k].target =
        0.5 * (combination_value(req.combinations[k].coeff, start, req.total) +
               req.combinations[k].target);
  advance_into(model, props, start, half, set, level + 1, spend, out);
  StepRequest second = req;
  for (std::size_t i = 0; i < 6; ++i) second.deps[i] = 0.5 * req.deps[i];
  const PointState mid = out.back().end;
  advance_into(model, props, mid, second, set, level + 1, spend, out);
}

}  // namespace

std::vector<StepResult> advance(const LibraryModel& model, const Props& props,
                                const PointState& start, const StepRequest& req,
                                const SolverSettings& set, double deadline) {
  std::vector<StepResult> out;
  StepSpend spend;
  spend.deadline = deadline;
  // If a later piece fails, the exception discards the pieces already in out, so the caller gets
  // the whole step or nothing.
  advance_into(model, props, start, req, set, 0, spend, out);
  return out;
}

}  // namespace tervalin::lab
