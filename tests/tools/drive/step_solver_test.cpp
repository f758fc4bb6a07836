// The step solver on its own, on synthetic residuals of the shapes the
// model's responses take: smooth, with a kink, direction-dependent (a
// tangent on the loading side whose coupling exceeds the chord matrix's),
// and one whose target cannot be reached.
#include "lab/drive/step_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "lab/drive/residual.h"

namespace tervalin::lab {
namespace {

// Stress-like residuals of order 1e2 from strain-like unknowns of order
// 1e-4, as in a step of the laboratory.
constexpr double kTolerance = 1e-3;

class Synthetic final : public Residual {
 public:
  Synthetic(std::function<Vector(const Vector&)> f, Matrix chord, std::size_t n)
      : f_(std::move(f)), chord_(std::move(chord)), n_(n) {}
  std::size_t size() const override { return n_; }
  int evaluate(const Vector& x, Vector& r) override {
    r = f_(x);
    norms_.push_back(max_abs(r));
    return static_cast<int>(norms_.size());
  }
  Matrix chord_matrix() const override { return chord_; }
  Vector first_guess() const override { return Vector(n_, 0.0); }
  double x_scale() const override { return 1e-4; }
  double tolerance() const override { return kTolerance; }
  double norm_of(int evaluation) const {
    return norms_.at(static_cast<std::size_t>(evaluation - 1));
  }
  int evaluations() const { return static_cast<int>(norms_.size()); }

  static double max_abs(const Vector& r) {
    double m = 0;
    for (double v : r) m = std::isnan(v) ? INFINITY : std::max(m, std::fabs(v));
    return m;
  }

 private:
  std::function<Vector(const Vector&)> f_;
  Matrix chord_;
  std::size_t n_;
  std::vector<double> norms_;
};

// An elastic-like matrix and the tangent on the loading side of a
// direction-dependent response: the same second column (the response is
// continuous across x0 = 0), a first column softer on the diagonal and
// stiffer off it.
const Matrix kElastic{35837, 8959, 8959, 35837};
const Matrix kLoading{30399, 8959, 12179, 35837};

Vector times(const Matrix& A, const Vector& x) {
  return {A[0] * x[0] + A[1] * x[1], A[2] * x[0] + A[3] * x[1]};
}

struct ResidualCase {
  const char* name;
  std::function<Vector(const Vector&)> f;
  Matrix chord;
  std::size_t n;
  bool reachable;
  Vector solution;  // where known
};

void PrintTo(const ResidualCase& c, std::ostream* os) { *os << c.name; }

class StepSolver : public ::testing::TestWithParam<ResidualCase> {};

TEST_P(StepSolver, ConvergesWhereTheTargetCanBeReachedAndSaysSoWhereNot) {
  const ResidualCase& c = GetParam();
  Synthetic r(c.f, c.chord, c.n);
  SolverSettings set;
  const SolveOutcome out = solve(r, set, set.max_evaluations);
  EXPECT_EQ(out.converged, c.reachable) << "residual " << out.residual;
  // The outcome names the evaluation that produced its x and residual.
  ASSERT_GE(out.evaluation, 1);
  EXPECT_EQ(r.norm_of(out.evaluation), out.residual);
  EXPECT_EQ(Synthetic::max_abs(c.f(out.x)), out.residual);
  if (c.reachable) {
    EXPECT_LE(out.residual, kTolerance);
    EXPECT_FALSE(out.stalled);
    for (std::size_t i = 0; i < c.solution.size(); ++i)
      EXPECT_NEAR(out.x[i], c.solution[i], 1e-7) << i;
  } else {
    EXPECT_GT(out.residual, kTolerance);
    EXPECT_TRUE(std::isfinite(out.residual));
    // Told apart from a solver that ran out of budget: nothing inside the
    // trust region lowers the residual.
    EXPECT_TRUE(out.stalled);
    EXPECT_FALSE(out.budget_spent);
  }
  EXPECT_EQ(out.evaluations, r.evaluations());
  EXPECT_LE(out.evaluations, set.max_evaluations);
}

INSTANTIATE_TEST_SUITE_P(
    Residuals, StepSolver,
    ::testing::Values(ResidualCase{"smooth",
                                   [](const Vector& x) {
                                     Vector r = times(kElastic, x);
                                     // A cubic softening on top of the linear part.
                                     for (std::size_t i = 0; i < 2; ++i)
                                       r[i] -= 4e10 * x[i] * x[i] * x[i];
                                     r[0] -= -3.0;
                                     r[1] -= 2.0;
                                     return r;
                                   },
                                   kElastic,
                                   2,
                                   true,
                                   {}},
                      ResidualCase{"kinked",
                                   [](const Vector& x) {
                                     // Stiff up to 1e-4, a quarter as stiff beyond.
                                     const double k = 30000, x0 = 1e-4;
                                     const double s =
                                         x[0] <= x0 ? k * x[0] : k * x0 + 0.25 * k * (x[0] - x0);
                                     return Vector{s - 4.5};
                                   },
                                   Matrix{30000},
                                   1,
                                   true,
                                   {1e-4 + 1.5 / 7500}},
                      ResidualCase{"direction_dependent",
                                   [](const Vector& x) {
                                     const Vector target = times(kLoading, {-1e-4, 2e-5});
                                     Vector r = times(x[0] < 0 ? kLoading : kElastic, x);
                                     return Vector{r[0] - target[0], r[1] - target[1]};
                                   },
                                   kElastic,
                                   2,
                                   true,
                                   {-1e-4, 2e-5}},
                      ResidualCase{"kinked_unreachable",
                                   [](const Vector& x) {
                                     // A V-shaped response that never comes below 1.
                                     return Vector{30000 * std::fabs(x[0] - 1e-4) + 1.0};
                                   },
                                   Matrix{30000},
                                   1,
                                   false,
                                   {}},
                      ResidualCase{"unreachable",
                                   [](const Vector& x) {
                                     // Saturates at 100: a target of 120 is out of reach.
                                     return Vector{100.0 * std::atan(x[0] / 1e-3) / (M_PI / 2) -
                                                   120.0};
                                   },
                                   Matrix{100.0 / 1e-3 / (M_PI / 2)},
                                   1,
                                   false,
                                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A budget too small to converge in: the solver stops at it and says so.
TEST(StepSolverMethods, StopsAtItsBudgetAndSaysSo) {
  Synthetic r([](const Vector& x) { return Vector{100.0 * std::atan(x[0] / 1e-3) - 50.0}; },
              Matrix{1e6}, 1);
  SolverSettings set;
  const SolveOutcome out = solve(r, set, 3);
  EXPECT_LE(out.evaluations, 3);
  EXPECT_FALSE(out.converged);
  EXPECT_TRUE(out.budget_spent);
  EXPECT_FALSE(out.stalled);
}

// The elastic predictor of every step is solve_dense's, and the tables of
// the laboratory carry its bits: the converged strains of a step start
// from it. The routine is Gaussian elimination with partial pivoting in
// one fixed order of operations; a library LU (Eigen's PartialPivLU sums
// its substitutions in another order) gives -0.77891156462585009 for the
// last unknown here, and moved the last digits of three of the soft-clay
// example tables. Solving singular and non-finite systems is refused.
TEST(SolveDense, KeepsTheBitsOfItsOrderOfOperations) {
  Matrix A{7, 7, 7, 6, -8, 6, -9, -4, -6};
  Vector b{-8, 7, 3};
  ASSERT_TRUE(solve_dense(A, b, 3));
  EXPECT_EQ(b[0], 0.62585034013605423);
  EXPECT_EQ(b[1], -0.98979591836734693);
  EXPECT_EQ(b[2], -0.77891156462584998);

  Matrix singular{1, 2, 2, 4};
  Vector c{1, 1};
  EXPECT_FALSE(solve_dense(singular, c, 2));
  Matrix not_finite{1, 0, 0, NAN};
  Vector d{1, 1};
  EXPECT_FALSE(solve_dense(not_finite, d, 2));
}

}  // namespace
}  // namespace tervalin::lab
