// The reachable arc of stress directions and the gap of an asked one, on
// probes whose response is known: a softening state that maps every strain
// direction into the half-plane from 37° to 217°, and an elastic one that
// reaches every direction.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "lab/drive/reachable.h"

namespace tervalin::lab {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

// Every strain direction θ lands at 37° + θ/2: the half-plane [37°, 217°).
std::array<double, 2> half_plane(double eh, double ev) {
  double t = std::atan2(ev, eh);
  if (t < 0) t += 2 * std::numbers::pi;
  const double a = 37 * kDeg + t / 2;
  return {std::cos(a), std::sin(a)};
}

TEST(ReachableDirections, HalfPlaneAndTheGapOfADirectionOutsideIt) {
  // Asked: +0.25 on σ′h at constant σ′v (0°), 37° off the arc's edge.
  const ReachableDirections r = reachable_directions(half_plane, {0.25, 0.0}, 1e-4, 72);
  EXPECT_NEAR(r.from_deg, 37.0, 1e-9);
  EXPECT_NEAR(r.to_deg, 37.0 + 71 * 2.5, 1e-9);  // the last of 72 probes
  EXPECT_NEAR(r.asked_deg, 0.0, 1e-12);
  EXPECT_NEAR(r.gap, 0.25 * std::sin(37 * kDeg), 1e-12);
  const std::string text = reachable_text(r, 0.001);
  EXPECT_NE(text.find("reachable from 37.0° to 214.5°, asked 0.0°, gap 150 × the tolerance"),
            std::string::npos)
      << text;
  // Equal all-round unloading (225°) is past the other edge by 10.5°;
  // beyond 90° off an edge the gap is the whole increment.
  EXPECT_NEAR(reachable_directions(half_plane, {-1, -1}, 1e-4, 72).gap,
              std::hypot(1.0, 1.0) * std::sin(10.5 * kDeg), 1e-12);
  // (306°, 91.5° past the first edge and 91.5° before the second).
  EXPECT_NEAR(
      reachable_directions(half_plane, {std::cos(306 * kDeg), std::sin(306 * kDeg)}, 1e-4, 72).gap,
      1.0, 1e-12);
  // A direction on the arc has no gap.
  EXPECT_EQ(reachable_directions(half_plane, {0, 1}, 1e-4, 72).gap, 0.0);
}

TEST(ReachableDirections, AnElasticStateReachesEveryDirection) {
  const auto elastic = [](double eh, double ev) -> std::array<double, 2> {
    return {3000 * eh + 1000 * ev, 1000 * eh + 2000 * ev};
  };
  const ReachableDirections r = reachable_directions(elastic, {1.0, 0.0}, 1e-4, 72);
  EXPECT_EQ(r.gap, 0.0);
}

}  // namespace
}  // namespace tervalin::lab
