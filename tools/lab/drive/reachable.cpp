/*
 * Explains a stalled consolidation step by sampling which way the stress can move from the step's
 * start. reachable_for_step filters out steps that do not fit the (σ′h, σ′v) plane, sizes a strain
 * from the elastic stiffness and hands reachable_directions a probe that integrates from the same
 * start each time. The resulting angles become an arc and a gap, which reachable_text words for
 * the failure message. By default this costs 72 task-2 calls, which advance does not count in the
 * step's evaluations.
 */
#include "lab/drive/reachable.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <vector>

namespace tervalin::lab {

namespace {

constexpr double kDeg = 180.0 / std::numbers::pi;

double angle_of(double h, double v) {
  const double a = std::atan2(v, h) * kDeg;
  return a < 0.0 ? a + 360.0 : a;
}

// Counter-clockwise angle from a to b, in [0, 360).
double ccw(double a, double b) {
  // fmod keeps the sign of b - a, so a negative difference needs a full turn added: from 37° to 0°
  // gives -37, hence 323.
  const double d = std::fmod(b - a, 360.0);
  return d < 0.0 ? d + 360.0 : d;
}

std::string degrees(double a) {
  std::ostringstream o;
  o.setf(std::ios::fixed);
  o.precision(1);
  o << a << "°";
  return o.str();
}

}  // namespace

ReachableDirections reachable_directions(const PlaneProbe& probe, std::array<double, 2> asked,
                                         double strain_size, int directions) {
  std::vector<double> angles;
  for (int k = 0; k < directions; ++k) {
    const double t = 2.0 * std::numbers::pi * k / directions;
    const auto d = probe(strain_size * std::cos(t), strain_size * std::sin(t));
    // A zero increment has no direction, yet atan2 would report it as 0°; a NaN angle would break
    // the ordering the sort relies on.
    if (std::isfinite(d[0]) && std::isfinite(d[1]) && (d[0] != 0.0 || d[1] != 0.0))
      angles.push_back(angle_of(d[0], d[1]));
  }
  ReachableDirections r;
  r.asked_deg = angle_of(asked[0], asked[1]);
  if (angles.empty()) return r;
  std::sort(angles.begin(), angles.end());
  // The arc is the circle less its largest empty gap.
  std::size_t widest = angles.size() - 1;  // the gap from the last angle round to the first
  double gap = ccw(angles.back(), angles.front());
  for (std::size_t i = 0; i + 1 < angles.size(); ++i)
    if (angles[i + 1] - angles[i] > gap) {
      gap = angles[i + 1] - angles[i];
      widest = i;
    }
  // The arc ends where the widest gap begins and starts at the next angle, wrapping past the last:
  // 10, 100, 350 has its widest gap after 100, so the arc runs from 350 to 100.
  r.to_deg = angles[widest];
  r.from_deg = angles[(widest + 1) % angles.size()];
  // Outside the arc, the distance of the asked increment from the cone's
  // nearer edge.
  const double span = ccw(r.from_deg, r.to_deg);
  const double into = ccw(r.from_deg, r.asked_deg);
  if (into > span) {
    const double off = std::min(into - span, 360.0 - into);
    const double size = std::hypot(asked[0], asked[1]);
    // From 90° off, the cone's nearest point is its apex, so the whole increment is missed. For an
    // arc from 37° to 217° and asked 0°, span is 180, into 323, off 37, and the gap 0.60 of the
    // size.
    r.gap = off >= 90.0 ? size : size * std::sin(off / kDeg);
  }
  return r;
}

std::string reachable_text(const ReachableDirections& r, double tolerance) {
  std::ostringstream o;
  o << "reachable from " << degrees(r.from_deg) << " to " << degrees(r.to_deg) << ", asked "
    << degrees(r.asked_deg);
  if (tolerance > 0.0) {
    o.precision(3);
    o << ", gap " << r.gap / tolerance << " × the tolerance";
  }
  o << " (directions in the (σ′h, σ′v) plane, counter-clockwise from the σ′h axis)";
  return o.str();
}

std::optional<ReachableDirections> reachable_for_step(const LibraryModel& model, const Props& props,
                                                      const PointState& start,
                                                      const StepRequest& req) {
  if (req.undrained || req.total || !req.combinations.empty()) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i)
    if (req.control[i] != Control::Stress) return std::nullopt;
  const Vec6& s = start.sig;
  const double scale = std::max({std::fabs(s[0]), std::fabs(s[1]), 1.0});
  if (std::fabs(s[0] - s[2]) > 1e-9 * scale || s[3] != 0.0 || s[4] != 0.0 || s[5] != 0.0 ||
      std::fabs(req.target[0] - req.target[2]) > 1e-9 * scale)
    return std::nullopt;
  const std::array<double, 2> asked{req.target[0] - s[0], req.target[1] - s[1]};
  const Stiffness k = model.stiffness(props, start, false);
  // The strain of the asked stress increment, sized by the elastic
  // stiffness (Dmat's first diagonal entry).
  const double modulus = std::fabs(k.Dmat[0]);
  // Written negated so that a NaN modulus is refused along with zero.
  if (!(modulus > 0.0)) return std::nullopt;
  const double strain = std::hypot(asked[0], asked[1]) / modulus;
  if (!(strain > 0.0)) return std::nullopt;
  return reachable_directions(
      [&](double eh, double ev) -> std::array<double, 2> {
        const PointState e = model.integrate(props, start, k, {eh, ev, eh, 0, 0, 0}, false);
        return {0.5 * (e.sig[0] + e.sig[2]) - 0.5 * (s[0] + s[2]), e.sig[1] - s[1]};
      },
      asked, strain);
}

}  // namespace tervalin::lab
