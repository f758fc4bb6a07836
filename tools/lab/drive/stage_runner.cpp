/*
 * Drives one stress point through the stages of a test plan and records a row for each accepted
 * piece of a step. For each stage, begin_stage() fixes the start state and what the stage's goals
 * mean from there, then run_linear() or run_cyclic() builds step requests. A request is tried from
 * the current state, shortened by land() if it passes a target, and only then written by commit(),
 * which alone advances the current state after initialisation. Exceptions end the test and are
 * turned into an outcome and a status in run(), so the rows already recorded survive. Early ends
 * of a stage are only noted, and the next stage goes on from there.
 */
#include "lab/drive/stage_runner.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "lab/drive/interrupt.h"
#include "lab/drive/measures.h"

namespace tervalin::lab {

namespace {

// A step that stops, the rows it adds and the state it reaches.
struct Attempt {
  // Must hold at least one piece, because end() reads the last. A step that was cut has several,
  // in the order they were computed.
  std::vector<StepResult> pieces;
  const PointState& end() const { return pieces.back().end; }
};

// Zero and NaN both give 0.
int sign_of(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// A test that ends at a step for a reason of its state, not of the solver.
class TestEnds : public std::runtime_error {
 public:
  // With failure true, run() adds the "FAILED" prefix and the stage through fail(); with false,
  // the status is shown exactly as given here.
  TestEnds(const std::string& status, bool failure)
      : std::runtime_error(status), failure_(failure) {}
  bool failure() const { return failure_; }

 private:
  bool failure_;
};

// The first quantity of the state that is not finite, or empty.
std::string not_finite(const PointState& s) {
  // Stress and strain are checked together, component by component, so the name returned is the
  // first in that order. State variables are numbered from 1 in the message.
  for (std::size_t i = 0; i < 6; ++i) {
    if (!std::isfinite(s.sig[i])) return "sigma_" + std::string(kComponentNames[i]);
    if (!std::isfinite(s.eps[i])) return "eps_" + std::string(kComponentNames[i]);
  }
  if (!std::isfinite(s.u)) return "the pore pressure";
  for (std::size_t i = 0; i < s.statev.size(); ++i)
    if (!std::isfinite(s.statev[i])) return "state variable " + std::to_string(i + 1);
  return {};
}

// The least mean stress the library computes with, kPa.
constexpr double kLibraryLeastMeanStress = 1.0;

// Good for one run: the step count, notes and stage history are not reset, and run() moves the
// result out.
class Runner {
 public:
  // The properties are held as a copy, so the overrides below do not reach the caller's set. The
  // time limit starts counting here, before the point is initialised.
  Runner(const LibraryModel& model, const Props& props, const TestPlan& plan,
         const SolverSettings& set, const Progress& progress)
      : model_(model),
        props_(props),
        plan_(plan),
        set_(set),
        progress_(progress),
        deadline_(clock_seconds() + set.max_seconds) {
    // A test's own OCR and POP replace the recipe's pair.
    if (plan.OCR) model_.set_param(props_, Param::OCR, *plan.OCR);
    if (plan.POP) model_.set_param(props_, Param::POP, *plan.POP);
  }

  TestResult run(bool report_point) {
    res_.name = plan_.name;
    // The model's counter runs on across tests, so this test's calls are the difference from here.
    const long calls0 = model_.calls();
    try {
      // The initial state becomes a row of step 0 before any stage begins, because begin_stage()
      // reads the pore pressure of the last row.
      cur_ = model_.initialise(props_, plan_.initial_sig, plan_.initial_u, report_point);
      Row r0;
      r0.state = cur_;
      res_.rows.push_back(r0);
      for (std::size_t s = 0; s < plan_.stages.size(); ++s) {
        begin_stage(s);
        if (plan_.stages[s].cyclic)
          run_cyclic();
        else
          run_linear();
      }
    } catch (const StepFailure& e) {
      // The failed step was never committed, so its counts are taken from the exception and its
      // number is step_ + 1.
      res_.failed_step_evaluations = e.last().iterations;
      res_.failed_step_cuts = e.last().cut_level;
      fail(std::string("step ") + std::to_string(step_ + 1) + ": " + e.what());
    } catch (const TestEnds& e) {
      if (e.failure()) {
        fail(e.what());
      } else {
        res_.outcome = interrupted_ ? TestOutcome::interrupted : TestOutcome::failed;
        res_.status = e.what();
      }
    } catch (const BufferContractError& e) {
      fail(std::string("buffer contract broken at step ") + std::to_string(step_ + 1) + ": " +
           e.what());
    }
    // Notes of early stage ends turn "completed" into "stopped", but never replace the status of a
    // test that failed or was interrupted.
    if (!res_.failed() && !notes_.empty()) {
      res_.outcome = TestOutcome::stopped;
      res_.status.clear();
      for (const auto& n : notes_) res_.status += (res_.status.empty() ? "" : "; ") + n;
    }
    res_.calls = model_.calls() - calls0;
    return std::move(res_);
  }

 private:
  void fail(const std::string& why) {
    res_.outcome = TestOutcome::failed;
    std::string where;
    if (stage_ && !stage_->name.empty()) where = " in stage '" + stage_->name + "'";
    res_.status = "FAILED" + where + ", " + why;
    // The library keeps the mean stress at least 1 kPa (its constants are
    // in kPa): a state below it is not computed as given, which a failure
    // there most often comes from.
    const double p = mean_stress(cur_.sig);
    // The state looked at is the last one fully committed, not the one that failed. A mean stress
    // of 0.1, for instance, gets the hint; zero, negative or NaN values do not.
    if (p > 0.0 && p < kLibraryLeastMeanStress) {
      std::ostringstream o;
      o << "; p' is " << p << " kPa here, below the " << kLibraryLeastMeanStress
        << " kPa the library keeps the mean stress at (its constants are in kPa): stresses in MPa "
           "where kPa is meant?";
      res_.status += o.str();
    }
  }

  void begin_stage(std::size_t s) {
    stage_idx_ = s;
    stage_ = &plan_.stages[s];
    report(0.0);
    stage_start_ = cur_;
    // Pushed before the goals are worked out, so a stage may name itself as the origin of its
    // strain.
    stage_start_eps_.push_back(cur_.eps);
    for (std::size_t i = 0; i < 6; ++i) {
      // A strain goal is counted from the start of the stage strain_origin, so what has been
      // strained since is taken off. With a goal of 0.05, a strain of 0.01 at that start and 0.03
      // now, the change left is 0.05 - (0.03 - 0.01) = 0.03. A NaN goal leaves the plain strain
      // change in force.
      delta_[i] = stage_->strain_delta[i];
      if (stage_->control[i] == Control::Strain && !std::isnan(stage_->strain_goal[i]))
        delta_[i] =
            stage_->strain_goal[i] - (cur_.eps[i] - stage_start_eps_.at(stage_->strain_origin)[i]);
    }
    // Combinations with a ratio held at its stage-start value take it now.
    combinations_ = stage_->combinations;
    // Works on the stage's own copy, leaving the plan as it was. Values of 60 and 100 at the stage
    // start give a ratio of 0.6, and 0.6 times each ratio_of coefficient is then subtracted, which
    // turns the ratio into a plain linear combination. Clearing ratio_of marks it as resolved.
    for (StressCombination& c : combinations_) {
      if (c.ratio_of == Vec6{}) continue;
      const bool tot = total();
      const double eta = std::isnan(c.ratio) ? combination_value(c.coeff, cur_, tot) /
                                                   combination_value(c.ratio_of, cur_, tot)
                                             : c.ratio;
      for (std::size_t i = 0; i < 6; ++i) c.coeff[i] -= eta * c.ratio_of[i];
      c.ratio_of = {};
    }
    // Excess pore pressure carries over from stage to stage, so each stage counts on from the last
    // row.
    du_stage_start_ = res_.rows.back().du;
    // NaN means not yet set. Once a finite value is stored, later undrained stages keep the same
    // reference.
    if (stage_->drainage != Drainage::Drained && !std::isfinite(ref0_)) {
      // ru is referred to the effective stress of the reference component
      // when the soil first shears undrained.
      ref0_ = cur_.sig[plan_.du_reference];
    }
  }

  bool total() const { return stage_->drainage == Drainage::Host; }

  double du_of(const PointState& s) const {
    switch (stage_->drainage) {
      case Drainage::Host:
        return du_stage_start_ + (s.u - stage_start_.u);
      // A reference stress of 100 at the stage start and 70 now adds 30 to the excess pore
      // pressure.
      case Drainage::Isochoric:
        // The total stress of the reference component stays constant, so
        // what the effective stress loses there the pore water carries.
        return du_stage_start_ - (s.sig[plan_.du_reference] - stage_start_.sig[plan_.du_reference]);
      case Drainage::Drained:
        break;
    }
    // A drained stage keeps the excess pore pressure it began with.
    return du_stage_start_;
  }
  // Zero until a reference exists, and also when the reference is zero, which avoids the division.
  double ru_of(double du) const { return std::isfinite(ref0_) && ref0_ != 0.0 ? du / ref0_ : 0.0; }
  // Depends on the current stage through du_of(), so it may only be called once begin_stage() has
  // run.
  double value(const Measure& m, const PointState& s) const {
    const double du = du_of(s);
    return measure_value(m, s, du, ru_of(du));
  }

  // Holds what all steps of a stage share; the stage loops fill in strain increments and targets
  // for each step.
  StepRequest request() const {
    StepRequest r;
    r.control = stage_->control;
    r.total = total();
    r.undrained = total();
    return r;
  }

  // Changes neither the current state nor the rows, so a result can be dropped and the step tried
  // again from the same state.
  Attempt attempt(const PointState& from, const StepRequest& req) {
    return Attempt{advance(model_, props_, from, req, set_, deadline_)};
  }

  // Lands a step that overshot the value T of a measure on it: the fraction
  // of the step is found by regula falsi (Illinois), a few task-2 solutions.
  Attempt land(const PointState& from, const StepRequest& req, const Measure& m, double T,
               Attempt full) {
    // The misses at both ends of the step bracket the target. With g0 = -3 and g1 = 1 the first
    // trial is f = 1 - 1 · 1/4 = 0.75.
    double f0 = 0.0, g0 = value(m, from) - T;
    double f1 = 1.0, g1 = value(m, full.end()) - T;
    // Relative to the target or to the change over the step, whichever is larger, so a target of
    // zero still has a usable tolerance. A target of 100 with a smaller change gives 1e-4.
    const double tol = 1e-6 * std::max({std::fabs(T), std::fabs(g0 - g1), 1e-12});
    Attempt best = std::move(full);
    double gbest = g1;
    int side = 0;
    for (int it = 0; it < 12 && std::fabs(gbest) > tol; ++it) {
      if (!(g1 != g0)) break;
      const double f = f1 - g1 * (f1 - f0) / (g1 - g0);
      // Written so that a NaN fraction also ends the search, as does a step of no length.
      if (!(f > 0.0 && f <= 1.0)) break;
      // Every trial starts again from the beginning of the step, so the state returned is one the
      // solver computed and not an interpolation.
      Attempt a = attempt(from, scaled_request(from, req, f));
      const double g = value(m, a.end()) - T;
      if (sign_of(g) == sign_of(g1)) {
        f1 = f;
        g1 = g;
        // When the same end is replaced twice running, the miss kept at the other end is halved.
        // This pulls the next trial towards that end, which plain regula falsi would leave stuck.
        if (side == -1) g0 *= 0.5;
        side = -1;
      } else {
        f0 = f1;
        g0 = g1;
        f1 = f;
        g1 = g;
        side = 1;
      }
      best = std::move(a);
      gbest = g;
    }
    return best;
  }

  void commit(const Attempt& a, int cycle) {
    for (const auto& p : a.pieces) {
      Row r;
      // Counts pieces, so a step that was cut raises the number by more than one.
      r.step = ++step_;
      r.stage = static_cast<int>(stage_idx_) + 1;
      r.cycle = cycle;
      r.state = p.end;
      r.du = du_of(p.end);
      r.ru = ru_of(r.du);
      // Assigning through the base copies the solver's counts alone and leaves the row's other
      // fields untouched.
      static_cast<SolverCounts&>(r) = p;
      // The row is stored before the state is checked, so the state that ends the test is still in
      // the table.
      res_.rows.push_back(std::move(r));
      const std::string bad = not_finite(p.end);
      if (!bad.empty())
        throw TestEnds("step " + std::to_string(step_) + ": " + bad + " is not a finite number",
                       true);
      if (!(mean_stress(p.end.sig) > 0.0)) {
        std::ostringstream o;
        o << "zero effective stress at step " << step_ << " in stage '" << stage_->name
          << "' (p' = " << mean_stress(p.end.sig) << ")";
        throw TestEnds(o.str(), false);
      }
    }
    // Reached only when every piece passed the checks; after a throw above, the current state is
    // still that of the step's start.
    cur_ = a.end();
    // Asked only after the rows are stored, so an interrupted test keeps the step just finished.
    if (interrupt_requested()) {
      interrupted_ = true;
      std::ostringstream o;
      o << "interrupted (Ctrl-C) at step " << step_ << " in stage '" << stage_->name
        << "': the test under way was abandoned there, its rows so far kept";
      throw TestEnds(o.str(), false);
    }
    if (clock_seconds() > deadline_) {
      std::ostringstream o;
      o << "step " << step_ << ": the test ran past its time limit of " << set_.max_seconds
        << " s (solver.max_seconds)";
      throw TestEnds(o.str(), true);
    }
  }

  // The first stop a step from `from` to `to` crosses, if any.
  const Stop* crossed(const PointState& from, const PointState& to) const {
    // Takes the first stop in list order, not the one met earliest along the step. Only the two
    // ends are compared, so a measure that crosses and returns within one step is not noticed.
    for (const auto& s : stage_->stops) {
      const double g0 = value(s.measure, from) - s.target;
      const double g1 = value(s.measure, to) - s.target;
      // A step that starts exactly on the target is leaving it, not crossing it; without this a
      // stage that begins on its stop value would end at its first step.
      if (g0 == 0.0) continue;
      if (g1 == 0.0 || sign_of(g1) != sign_of(g0)) return &s;
    }
    return nullptr;
  }

  void note_stop(const Stop& s) {
    std::ostringstream o;
    o << "stage '" << stage_->name << "' stopped at " << measure_name(s.measure) << " = "
      << measure_amount(s.measure, s.target);
    notes_.push_back(o.str());
  }

  void report(double within) {
    if (!progress_) return;
    const double n = static_cast<double>(plan_.stages.size());
    // Every stage weighs the same: halfway through the second of four stages gives (1 + 0.5) / 4 =
    // 0.375.
    progress_((static_cast<double>(stage_idx_) + std::min(1.0, within)) / n, stage_idx_);
  }

  void run_linear() {
    const Stage& st = *stage_;
    const StepRequest base = request();
    Vec6 s0{}, s1{};
    for (std::size_t i = 0; i < 6; ++i) {
      s0[i] = controlled_stress(stage_start_, i, base.total);
      // NaN as the end value means the stress is held at its value at the stage start.
      s1[i] = std::isnan(st.stress_end[i]) ? s0[i] : st.stress_end[i];
    }
    // Combinations move, like single stresses, linearly from their value
    // at the stage start.
    std::vector<double> c0, c1;
    for (const StressCombination& c : combinations_) {
      c0.push_back(combination_value(c.coeff, stage_start_, base.total));
      c1.push_back(std::isnan(c.end) ? c0.back() : c.end);
    }
    const int n = std::max(1, st.steps);
    for (int k = 1; k <= n; ++k) {
      StepRequest req = base;
      // Stress targets are set from the stage start and not from the state reached, so the small
      // misses of earlier steps do not add up. From 100 to 300 in 4 steps, step 3 aims at 250.
      // Strains go in equal increments instead.
      const double f = static_cast<double>(k) / n;
      for (std::size_t i = 0; i < 6; ++i) {
        req.deps[i] = st.control[i] == Control::Strain ? delta_[i] / n : 0.0;
        req.target[i] = s0[i] + f * (s1[i] - s0[i]);
      }
      for (std::size_t j = 0; j < combinations_.size(); ++j)
        req.combinations.push_back({combinations_[j].coeff, c0[j] + f * (c1[j] - c0[j])});
      const PointState from = cur_;
      Attempt a = attempt(from, req);
      // The step is landed on the stop before it is committed, so the overshoot never becomes a
      // row. The return ends this stage only.
      if (const Stop* s = crossed(from, a.end())) {
        commit(land(from, req, s->measure, s->target, std::move(a)), 0);
        note_stop(*s);
        return;
      }
      commit(a, 0);
      report(f);
    }
  }

  void run_cyclic() {
    const Stage& st = *stage_;
    const CyclicControl& cy = *st.cyclic;
    const StepRequest base = request();
    Vec6 hold{};
    for (std::size_t i = 0; i < 6; ++i) hold[i] = controlled_stress(stage_start_, i, base.total);
    const Measure& m = cy.amplitude_measure;
    const double centre = value(m, stage_start_);
    const double drive0 = stage_start_.eps[cy.drive];
    // Each cycle has three legs: phase 0 up to centre + amplitude, phase 1 down to centre -
    // amplitude, phase 2 back to the centre. With a centre of 0 and an amplitude of 30 the targets
    // are 30, -30 and 0.
    int phase = 0, dir = 1, cycle = 1;
    double target = centre + cy.amplitude;
    // The range of the driving strain in the current cycle, for the
    // double-amplitude stop (the cycle table is made from the rows).
    double strain_lo = 0, strain_hi = 0;
    auto reset = [&](const PointState& s) { strain_lo = strain_hi = s.eps[cy.drive]; };
    reset(cur_);
    const long max_steps = 1000000;
    for (long k = 0;; ++k) {
      // Ends a stage whose measure never gets to its target, which would otherwise loop on.
      if (k >= max_steps) {
        notes_.push_back("stage '" + st.name + "' ended after " + std::to_string(max_steps) +
                         " steps without completing its cycles");
        break;
      }
      StepRequest req = base;
      for (std::size_t i = 0; i < 6; ++i) {
        // Only the direction changes between legs; the size of the strain step stays the same, and
        // the stress-controlled components stay at their stage-start values.
        req.deps[i] = cy.strain_pattern[i] * dir * cy.strain_step;
        req.target[i] = hold[i];
      }
      const PointState from = cur_;
      Attempt a = attempt(from, req);
      const double mv = value(m, a.end());
      // The direction makes one test serve both ways: going down to -30, a value of -31 gives -1 ·
      // (-31 + 30) = 1, which counts as reached.
      const bool reached = dir * (mv - target) >= 0.0;
      if (reached) a = land(from, req, m, target, std::move(a));
      // Checked on the landed step, so a stop that lies beyond the reversal point does not count.
      const Stop* stop = crossed(from, a.end());
      commit(a, cycle);
      // commit() adds one row per piece, so these are the rows of this step. All are read, since
      // the extreme strain may lie in a piece before the last.
      for (std::size_t r = res_.rows.size() - a.pieces.size(); r < res_.rows.size(); ++r) {
        strain_lo = std::min(strain_lo, res_.rows[r].state.eps[cy.drive]);
        strain_hi = std::max(strain_hi, res_.rows[r].state.eps[cy.drive]);
      }
      if (stop) {
        note_stop(*stop);
        break;
      }
      // This and the limit below come before the change of leg, because their messages name the
      // cycle, phase and target the step was made with.
      if (cy.stop_da_strain && strain_hi - strain_lo >= *cy.stop_da_strain) {
        std::ostringstream o;
        o << "stage '" << st.name << "' stopped in cycle " << cycle;
        // Before the first reversal of a cycle the strain range is a
        // run-away to one side, not a double amplitude.
        if (phase == 0)
          o << ": strain " << kComponentNames[cy.drive] << " ran " << strain_hi - strain_lo
            << " to one side before " << measure_name(m) << " reached " << measure_amount(m, target)
            << " (no reversal: not a double amplitude)";
        else
          o << " at double-amplitude strain " << strain_hi - strain_lo;
        notes_.push_back(o.str());
        break;
      }
      // Measured from the stage start and not from the cycle's, so drift built up over many cycles
      // counts too.
      if (std::fabs(cur_.eps[cy.drive] - drive0) > cy.max_strain) {
        std::ostringstream o;
        o << "stage '" << st.name << "' stopped in cycle " << cycle << ": strain "
          << kComponentNames[cy.drive] << " passed the limit " << cy.max_strain << " before "
          << measure_name(m) << " reached " << measure_amount(m, target);
        notes_.push_back(o.str());
        break;
      }
      if (reached) {
        if (phase == 0) {
          phase = 1;
          dir = -1;
          target = centre - cy.amplitude;
        } else if (phase == 1) {
          phase = 2;
          dir = 1;
          target = centre;
        } else {
          // The last cycle ends here, back at the centre, before the count goes up.
          if (cycle >= cy.cycles) break;
          ++cycle;
          // The strain range belongs to one cycle, so it starts again from the state just
          // committed.
          reset(cur_);
          phase = 0;
          target = centre + cy.amplitude;
        }
      }
      // Counts thirds of a cycle: the second of 10 cycles in phase 1 gives (1 + 1/3) / 10, about
      // 0.13.
      report((cycle - 1 + phase / 3.0) / std::max(1, cy.cycles));
    }
  }

  // The model, plan, settings and progress callback are references and must outlive the runner.
  const LibraryModel& model_;
  Props props_;
  const TestPlan& plan_;
  const SolverSettings& set_;
  const Progress& progress_;
  TestResult res_;
  bool interrupted_ = false;  // abandoned at a Ctrl-C
  PointState cur_, stage_start_;
  std::vector<Vec6> stage_start_eps_;  // the strain at the start of each stage begun
  Vec6 delta_{};                       // strain change of the current stage's strain control
  std::vector<StressCombination> combinations_;  // the current stage's, ratios resolved
  // Points into the plan, and is null until the first stage begins; fail() tests it because
  // initialisation can fail before that.
  const Stage* stage_ = nullptr;
  std::size_t stage_idx_ = 0;
  double du_stage_start_ = 0;
  double ref0_ = NAN;
  long step_ = 0;
  std::vector<std::string> notes_;
  double deadline_;
};

}  // namespace

// The excess pore pressure and its ratio are passed in because they depend on the test's history,
// which a single state does not hold.
double measure_value(const Measure& m, const PointState& s, double du, double ru) {
  switch (m.kind) {
    case Measure::Kind::Strain:
      return s.eps[m.component];
    case Measure::Kind::Stress:
      return s.sig[m.component];
    case Measure::Kind::P:
      return mean_stress(s.sig);
    case Measure::Kind::Q:
      return deviatoric_stress(s.sig);
    case Measure::Kind::QSigned:
      return signed_deviatoric_stress(s.sig);
    case Measure::Kind::Du:
      return du;
    case Measure::Kind::Ru:
      return ru;
  }
  // Reached only by a kind that has no case above.
  return NAN;
}

// A new runner for each call, so nothing carries over from one test to the next.
TestResult run_test(const LibraryModel& model, const Props& props, const TestPlan& plan,
                    const SolverSettings& set, bool report_point, const Progress& progress) {
  Runner r(model, props, plan, set, progress);
  return r.run(report_point);
}

}  // namespace tervalin::lab
