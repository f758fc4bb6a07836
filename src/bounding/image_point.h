#pragma once
// The image point of a stress inside the yield surface: where the straight
// line through the projection centre and the stress meets the surface.
//
// All stresses are in model sign (compression positive) with tensor shear
// components. The surface is the yield surface of the sub-step written with
// the anisotropy norm a = ad_norm (not the stored alpha_scalar), in the form
// whose two terms are raised to the power n_y/2 (the search function F_s).
//
// Two marches leave the current stress in opposite directions along the line
// and find one crossing each; the one on the current stress's side of the
// centre (judged by mean stress) is taken. The march is a plain linear search
// with a step refined by 10 at every crossing; it is kept free of any state so
// that calls for different stress points may run at the same time.
#include <cstdint>

#include "common/vec6.h"

namespace tervalin {

// Everything a march reads; fixed for the duration of one search.
struct ImagePointProblem {
  Vec6 sigma{};    // current stress at the start of the sub-step
  Vec6 SigC{};     // projection centre
  Vec6 ad{};       // anisotropy vector, sqrt(2) form
  double a = 0;    // ad_norm
  double N = 0;    // N_theta of the current stress
  double n_y = 0;  // yield-function exponent
  double r_y = 0;  // yield-function spacing ratio
  double pm = 0;   // size of the yield surface
  double B = 0;    // (N - a)^n_y / (N^2 - a^2)^(n_y/2)
  double F_0 = 0;  // F_s at sigma with its mean stress not clamped
};

// B and F_0 of the problem are formed from the other inputs.
ImagePointProblem make_image_point_problem(const Vec6& sigma, const Vec6& SigC, const Vec6& ad,
                                           double a, double N, double n_y, double r_y,
                                           double pm) noexcept;

// (N - a)^n_y / (N^2 - a^2)^(n_y/2).
double search_factor_B(double N, double a, double n_y) noexcept;

// F_s at a trial stress: the mean stress p' is clamped to p^ = max(0, p');
// the deviator relative to the anisotropy axis is formed with p' itself. At
// p^ = 0 the logarithmic term is left out.
double SearchFunction(const Vec6& s, const Vec6& ad, double a, double N, double pm, double n_y,
                      double r_y, double B) noexcept;

// F_s at the current stress with its mean stress not clamped: the logarithmic
// term is always present (not a number for a mean stress at or below zero).
double SearchFunctionStart(const Vec6& s, const Vec6& ad, double a, double N, double pm, double n_y,
                           double r_y, double B) noexcept;

enum class MarchStatus {
  Found,           // a trial fell inside the band: point is the crossing
  NoDirection,     // the line through the restart point and the centre has no finite direction
  LimitReached,    // the trial limit was reached without a result
  NeverEnds,       // proven: no later trial can reach the band or the inside
  WorkCapReached,  // the search spent its work cap (kMarchWorkCap) without a result
};

struct MarchResult {
  Vec6 point{};             // the crossing when status is Found
  std::int64_t trials = 0;  // the march's trial counter at its end
  std::int64_t walked = 0;  // trials evaluated one by one (the others skipped by proof)
  std::int64_t work = 0;    // work spent, in kWorkUnit per evaluation (see kMarchWorkCap)
  MarchStatus status = MarchStatus::LimitReached;
};

// Work of a search, counted in quarters of an evaluation of the search
// function: kWorkUnit for one evaluation.
inline constexpr std::int64_t kWorkUnit = 4;
// A trial that the march walks: its evaluation and the proof of
// non-termination tried at it (a power and a logarithm).
inline constexpr std::int64_t kWalkedTrialWork = 2 * kWorkUnit;
// A proof over a stretch of trials by the range of its values: up to four
// powers and two logarithms.
inline constexpr std::int64_t kBlockProofWork = 2 * kWorkUnit;
// A proof that needs no power or logarithm: a few dozen operations.
inline constexpr std::int64_t kCheapProofWork = 1;

// Trials per march after which a march gives up. The longest march on the
// soft-clay element paths of the regression tests (stresses of 60 to 190
// kPa) took 34,843 trials; most of them are spent in the refinements, since
// the counter is never reset. March lengths grow about in proportion to the
// stress level (1.8 million trials for the same states at 100 times the
// stresses, 5.1 million for one state at 1000 times), so this limit lies
// some 300 times above the measured marches and above marches at mean
// stresses of a hundred MPa. Where a march ends within the limit the limit
// changes nothing. Only a march that neither ends nor is proven endless
// reaches it; the fast search gets there by proof, in a few hundred
// evaluations, and the work cap (kMarchWorkCap) bounds its time whatever
// the march does.
inline constexpr std::int64_t kMarchTrialLimit = 10'000'000;

// The trial limit of the inside branch's search where the march itself has
// to run, trial by trial, from a start value that is not negative (next to
// the surface, where marches are short) up to its first trial inside, or
// where the fast search hands a march back to it (a value that is not a
// number at a crossing). The work cap bounds the time of such a search as
// well; the longest of these marches on the element paths of the tests is
// far shorter than either.
inline constexpr std::int64_t kPlainMarchTrialLimit = 1'000'000;

// The work a search of the inside branch may spend on one march, in
// evaluations of the search function (a trial evaluated one by one counts
// one; a proof over a stretch of trials counts what its powers and
// logarithms cost, see image_point_fast.cpp). It is what bounds the time of
// a sub-step whatever its input: two marches of at most this much work, at
// some 100 to 150 ns an evaluation in an optimised build, stay below half a
// millisecond (docs/performance.md). The searches of the element paths of
// the tests, of the high-stress states and of a random corpus of realistic
// problems stay far below it (the most work of one march there is measured
// in docs/performance.md); a search that reaches it ends without an image
// point, as one at the trial limit does, and says so in the error log.
inline constexpr std::int64_t kMarchWorkCap = 4'000;
// The most work, in evaluations, that one step of a search adds after its
// check of the cap: a skip of the march by doubling and halving a stretch up
// to the trial limit (at most 2*24 + 2 proofs of two evaluations each), or
// one round of the fast search (an evaluation and the proofs of its pending
// trials). A search never spends more than kMarchWorkCap + this.
inline constexpr std::int64_t kMarchWorkOvershoot = 256;

// The error-log line of a march that reached the work cap, written before
// the line of the sub-step without an image point.
inline constexpr const char* kWorkCapLine = "image-point search stopped at its work cap";

// The march along the line from the problem's sigma: initial step h0, sign
// +1 or -1 of the movement of the xx component, at most `limit` trials.
//
// Trial i lies at t = i*h from the restart point S, X = S + sign*t*u, with
// u = (S - SigC)/(S_xx - SigC_xx) recomputed from S for every trial. A trial
// with 0 <= F_s <= band is the result. A trial above the band after an inside
// point (previous value <= 0) divides h by 10 and restores S to the last
// inside point without resetting i; any other trial becomes the last inside
// point and its value the previous value.
//
// Safeguards, none of which changes a march that ends within the limit:
// - no direction: S_xx equals SigC_xx, or u is not finite;
// - the limit;
// - a proof that the march never ends: while no refinement can happen (the
//   previous value is above zero or not a number), a trial above the band
//   whose relative deviator grows along the movement, and whose search
//   function can then not come back to the band (its mean stress at or below
//   zero and falling, or at or above pm and rising, or its first term above
//   the largest value the logarithmic term takes anywhere), means that no
//   later trial can reach the band or the inside. This ends at once the
//   march that leaves a stress outward when the search function finds that
//   stress outside although the yield test found it inside (alpha_scalar
//   and ad_norm differ before the first hardening, e.g. with the default
//   alpha_0), and the march from a tensile mean stress, where F_0 is not a
//   number. With pm below zero or not a number, a trial with a mean stress
//   above zero that rises along the movement is proof as well (ln(pm/p) is
//   not a number at every later trial);
// - a refinement whose trial is the restart point itself (the components
//   compare equal) while the restart point is the last inside point: every
//   later trial rounds to the same point and refines again, for ever.
MarchResult ImagePointMarch(const ImagePointProblem& problem, double h0, double sign,
                            std::int64_t limit) noexcept;

// The same march, with the same result, final counter and status, that
// skips by proof the stretches whose trials cannot change its course: a run
// of trials without refinement that are all not a number because ln(pm/p)
// is at every mean stress above zero (pm negative or not a number). Such a
// march otherwise walks, trial by trial, the whole way to where the mean
// stress falls to zero, which for a stress of 10^4 to 10^5 is beyond any
// trial limit. The inside branch runs this one where the march has to run.
// And, where none of that applies, a stretch of trials whose values are all
// above the band while no refinement can happen (the previous value above
// zero or not a number): the march accepts each of them without refining,
// so it is skipped to its last trial, evaluated there. The stretch is found
// by doubling and halving its length, each length proven by the range of
// the search function's computed values over it (image_point_ranges.h);
// this is what keeps a march that starts far outside the surface (or at a
// tensile mean stress) from walking to its first trial inside.
//
// max_work, when not negative, bounds the work of the march (in kWorkUnit
// per evaluation): it then ends with WorkCapReached once it has spent that
// much without an end (a march of the inside branch has a work cap,
// kMarchWorkCap).
MarchResult ImagePointMarchSkipping(const ImagePointProblem& problem, double h0, double sign,
                                    std::int64_t limit, std::int64_t max_work = -1) noexcept;

// The state of a march between two trials: restart point S, last inside
// point Z, previous value, step and trial counter.
struct MarchState {
  Vec6 S{};
  Vec6 Z{};
  double F_prev = 0;
  double h = 0;
  std::int64_t i = 0;
};

// ImagePointMarchSkipping up to its first trial with a negative value: from
// there on the march refines at every crossing, which the fast search can
// follow. True with the march's state after that trial in `state`; false
// when the march ended before it, with its result in `result`.
bool ImagePointMarchToInside(const ImagePointProblem& problem, double h0, double sign,
                             std::int64_t limit, MarchResult& result, MarchState& state,
                             std::int64_t max_work = -1) noexcept;

// The two marches: ImagePoint1 with the step 0.1 (single precision) and sign
// -1 when the centre's mean stress exceeds the current one (+1 otherwise);
// ImagePoint2 with the step 1 and the opposite sign.
MarchResult ImagePoint1(const ImagePointProblem& problem,
                        std::int64_t limit = kMarchTrialLimit) noexcept;
MarchResult ImagePoint2(const ImagePointProblem& problem,
                        std::int64_t limit = kMarchTrialLimit) noexcept;

// Which of the two results becomes the image point (1 or 2): the first one
// whose mean stress lies on the current stress's side of the centre (p >= p_c:
// p_i >= p_c; p < p_c: p_i <= p_c), X1 before X2, and X1 when neither does.
int choose_image_point(double p, double p_c, double p1, double p2) noexcept;

// Mean stress (s_xx + s_yy + s_zz)/3 as the search forms it.
// The march's direction u = (S - SigC)/(S_xx - SigC_xx) from the restart
// point S: xx component exactly 1. False when the line has no direction
// (S_xx = SigC_xx) or a component is not finite.
bool march_direction(const Vec6& S, const Vec6& SigC, Vec6& u) noexcept;

double search_mean_stress(const Vec6& s) noexcept;

}  // namespace tervalin
