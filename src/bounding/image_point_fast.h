#pragma once
// The image-point march without its walk: the same result as ImagePointMarch,
// bit for bit, with the same final trial counter and status, found with a few
// dozen evaluations of the search function where the march spends thousands.
//
// While the value at the start is negative, the march only ever does one of
// three things at a trial: a negative value moves the last inside point, a
// value in the band ends the march, a value above the band refines the step
// and restarts from the last inside point. Each refinement level is therefore
// decided by one index, the first trial of the level whose value is not
// negative. The fast march finds that index by a search over the trial
// indices of the level and evaluates the march's own trials (the same trial
// arithmetic, the same search function) at it and just before it; trials it
// does not evaluate are skipped only where they are proven negative (see
// image_point_fast.cpp). Where the march's course leaves that pattern (a
// value that is not a number at a crossing, too many trials pending a
// proof) it runs the march itself.
#include <cstdint>

#include "bounding/image_point.h"

namespace tervalin {

// What a fast march cost; optional, for tests and benchmarks.
struct FastMarchCost {
  std::int64_t evaluations = 0;   // search-function evaluations, the march's own included
  std::int64_t work = 0;          // work spent, in kWorkUnit per evaluation
  std::int64_t block_proofs = 0;  // stretches of trials proven negative by their enclosure
  bool plain = false;             // true when the march itself was run
};

// The result of ImagePointMarch(problem, h0, sign, limit), bit for bit.
//
// plain_limit, when not negative, is the trial limit of the march itself
// where the fast search has to run it (see kPlainMarchTrialLimit): the result
// is then that of ImagePointMarch(problem, h0, sign, min(limit, plain_limit))
// for those marches. A negative plain_limit (the default) gives exactly the
// march with `limit`. A march whose start value is not negative runs trial
// by trial (skipping by proof what cannot change its course) up to its first
// trial inside the surface and is followed by the search from there; it
// keeps the lower limit as a whole, so its result is the same as when it ran
// trial by trial to its end.
//
// work_cap, when not negative, bounds the work of the search in evaluations
// of the search function (kMarchWorkCap for the inside branch): a search
// that would need more ends with WorkCapReached, and its trial counter is
// where it stopped. A negative work_cap (the default) lets it run to the
// march's own end.
MarchResult ImagePointMarchFast(const ImagePointProblem& problem, double h0, double sign,
                                std::int64_t limit, FastMarchCost* cost = nullptr,
                                std::int64_t plain_limit = -1, std::int64_t work_cap = -1) noexcept;

// The results of ImagePoint1 and ImagePoint2, bit for bit (with plain_limit
// and work_cap as above).
MarchResult ImagePoint1Fast(const ImagePointProblem& problem, std::int64_t limit = kMarchTrialLimit,
                            FastMarchCost* cost = nullptr, std::int64_t plain_limit = -1,
                            std::int64_t work_cap = -1) noexcept;
MarchResult ImagePoint2Fast(const ImagePointProblem& problem, std::int64_t limit = kMarchTrialLimit,
                            FastMarchCost* cost = nullptr, std::int64_t plain_limit = -1,
                            std::int64_t work_cap = -1) noexcept;

}  // namespace tervalin
