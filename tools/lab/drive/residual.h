#pragma once
// The problem a step solver works on: find x (the unknown strain
// increments of a step) with max |r(x)| at or below a tolerance. The
// laboratory's residual is the stress error of task 2 (library_step.h);
// tests give synthetic ones.
#include <cstddef>
#include <vector>

namespace tervalin::lab {

using Vector = std::vector<double>;
using Matrix = std::vector<double>;  // n × n, row by row

class Residual {
 public:
  virtual ~Residual() = default;
  // The number of unknowns.
  virtual std::size_t size() const = 0;
  // r(x), one entry per unknown; each call is one evaluation (one task-2
  // call for the library). Returns the number of the evaluation, counted
  // from 1, by which the caller can ask for what it produced.
  virtual int evaluate(const Vector& x, Vector& r) = 0;
  // The chord matrix dr/dx that the first iterations use (the elastic
  // matrix for the library).
  virtual Matrix chord_matrix() const = 0;
  // The first iterate (the elastic predictor for the library).
  virtual Vector first_guess() const = 0;
  // A size of x below which the finite-difference perturbation does not
  // shrink: the largest strain increment of the step.
  virtual double x_scale() const = 0;
  // The bound on max |r| that counts as converged.
  virtual double tolerance() const = 0;
};

// Solves A x = b in place (b becomes x) by Gaussian elimination with
// partial pivoting; false when A is singular or not finite. Written out
// rather than Eigen's LU, which rounds differently: the elastic predictor of
// every step is solved here, and the laboratory's tables keep its bits (the
// test SolveDense.KeepsTheBitsOfItsOrderOfOperations).
bool solve_dense(Matrix& A, Vector& b, std::size_t n);

}  // namespace tervalin::lab
