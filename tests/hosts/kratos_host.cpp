/*
 * Plays a finite-element host at one stress point: it loads the library, asks it for its counts
 * and attributes, and iterates mixed stress and strain steps. UdsmLibrary holds the exported
 * functions and turns a non-zero iAbort into an exception. UdsmPoint keeps the converged stress
 * and state apart from the trial values of the last calculate, and finalize makes the trial values
 * the converged ones. solve_step repeats calculate from the same converged start and calls
 * finalize only once the residual is within tolerance.
 */
#include "hosts/kratos_host.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "hostlib/host_library.h"

namespace tervalin::hosts {

namespace {

// The stand-in loads the library with the system calls of tools/hostlib
// only (open_library, find_symbol): which exports it looks up, which it
// refuses without and when it loads again are its own, as the host's are,
// so that the direct drive it is compared with, which resolves through
// hostlib's HostLibrary, does not share a fault of that logic.
void* open_library(const std::string& path) {
  std::string error;
  return host::open_library(path, error);
}
using host::find_symbol;

// Gaussian elimination with partial pivoting: solves A x = b, A n x n
// row-major.
std::vector<double> solve(std::vector<double> A, std::vector<double> b) {
  const std::size_t n = b.size();
  for (std::size_t k = 0; k < n; ++k) {
    // The row with the largest entry in column k becomes the pivot row. This keeps the factors f
    // at most 1 in size and handles a zero on the diagonal: for (0, 1; 1, 0) the rows are swapped
    // instead of dividing by zero.
    std::size_t p = k;
    for (std::size_t i = k + 1; i < n; ++i)
      if (std::fabs(A[i * n + k]) > std::fabs(A[p * n + k])) p = i;
    if (A[p * n + k] == 0.0) throw HostError("singular iteration matrix");
    if (p != k) {
      for (std::size_t j = 0; j < n; ++j) std::swap(A[k * n + j], A[p * n + j]);
      // The right-hand side must follow its row, or the equations would be paired with the wrong
      // values.
      std::swap(b[k], b[p]);
    }
    for (std::size_t i = k + 1; i < n; ++i) {
      const double f = A[i * n + k] / A[k * n + k];
      for (std::size_t j = k; j < n; ++j) A[i * n + j] -= f * A[k * n + j];
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(n);
  // The index is unsigned, so it is tested before it is decremented: n = 2 visits 1, then 0, and
  // stops. Going backwards, each unknown needs only those already found.
  for (std::size_t k = n; k-- > 0;) {
    double s = b[k];
    for (std::size_t j = k + 1; j < n; ++j) s -= A[k * n + j] * x[j];
    x[k] = s / A[k * n + k];
  }
  return x;
}

}  // namespace

UdsmLibrary::UdsmLibrary(std::string path) : path_(std::move(path)) {
  load();
  // The plain name is tried first, then the one with a trailing underscore. One of them must
  // exist, because param_count calls the pointer without checking it.
  getparamcount_ = reinterpret_cast<CountFn>(find_symbol(handle_, "getparamcount"));
  if (getparamcount_ == nullptr)
    getparamcount_ = reinterpret_cast<CountFn>(find_symbol(handle_, "getparamcount_"));
  if (getparamcount_ == nullptr)
    throw HostError("the library " + path_ + " has no getparamcount: it cannot be used");
  // This export is optional: a null pointer is accepted here and raises no error.
  getstatevarcount_ = reinterpret_cast<CountFn>(find_symbol(handle_, "getstatevarcount"));
}

void UdsmLibrary::load() const {
  handle_ = open_library(path_);
  if (handle_ == nullptr) throw HostError("cannot load " + path_);
  // Counts successful loads, including the repeated ones made from user_mod. Each load also looks
  // up USER_MOD again, so later calls go through the pointer of the latest handle.
  ++loads_;
  user_mod_ = reinterpret_cast<UserModFn>(find_symbol(handle_, "USER_MOD"));
  if (user_mod_ == nullptr) throw HostError("the library " + path_ + " has no USER_MOD");
}

std::int32_t UdsmLibrary::param_count(std::int32_t model) const {
  // Starts at zero, so a library that writes nothing reports no parameters.
  std::int32_t n = 0;
  getparamcount_(&model, &n);
  return n;
}

void UdsmLibrary::user_mod(std::int32_t task, std::int32_t model, double* Props, double* Sig0,
                           double* StVar0, double* dStrain, double* D, double* Kw, double* SigEnd,
                           double* StVarEnd, std::int32_t& nStateVars,
                           std::array<std::int32_t, 4>& attributes) const {
  // When has_state_var_count() is false, the library is loaded anew before each of tasks 1 to 3.
  // The first calculate of a point then costs three loads and later ones two, while the other
  // tasks use the pointer already held.
  if (!has_state_var_count() && task >= 1 && task <= 3) load();
  // The library takes every scalar by address, so each needs a variable of its own. These are
  // fresh for each call: step, position, time and pore pressure are always passed in as zero, and
  // what the library writes to them is dropped, except iAbort.
  std::int32_t iTask = task, iMod = model, iUndrained = 0, iStep = 0, iTer = 0;
  std::int32_t iPos1 = 0, iPos2 = 0, iPlastic = 0, iAbort = 0;
  double X = 0, Y = 0, Z = 0, Time0 = 0, dTime = 0, Pw0 = 0, PwEnd = 0;
  // The project folder as character codes, as the host passes it.
  std::array<std::int32_t, 8> iProjDir{'p', 'r', 'o', 'j', 'e', 'c', 't', 0};
  std::int32_t nProjDir = 7;
  user_mod_(&iTask, &iMod, &iUndrained, &iStep, &iTer, &iPos1, &iPos2, &X, &Y, &Z, &Time0, &dTime,
            Props, Sig0, &Pw0, StVar0, dStrain, D, Kw, SigEnd, &PwEnd, StVarEnd, &iPlastic,
            &nStateVars, &attributes[0], &attributes[1], &attributes[2], &attributes[3],
            iProjDir.data(), &nProjDir, &iAbort);
  if (iAbort != 0)
    throw HostError("USER_MOD task " + std::to_string(task) + " set iAbort " +
                    std::to_string(iAbort));
}

UdsmPoint::UdsmPoint(const UdsmLibrary& lib, Dimension dim, const UdsmMaterial& material)
    : lib_(lib), dim_(dim), model_(material.model) {
  const std::int32_t n = lib_.param_count(model_);
  // The count must match exactly, so a material with too few or too many parameters is refused
  // before anything is copied into Props_.
  if (n != static_cast<std::int32_t>(material.parameters.size()))
    throw HostError("the material has " + std::to_string(material.parameters.size()) +
                    " parameters, the model " + std::to_string(n));
  std::copy(material.parameters.begin(), material.parameters.end(), Props_.begin());
  call(TERVALIN_TASK_MATRIX_ATTRIBUTES, nullptr, nullptr);
  // Task 4 writes its answer into nStateVars_ through the reference that call passes on. The state
  // arrays can be sized only afterwards, which is why these two calls hand over null state
  // pointers.
  nStateVars_ = 0;
  call(TERVALIN_TASK_STATE_VAR_COUNT, nullptr, nullptr);
  if (nStateVars_ < 0) throw HostError("a negative number of state variables");
  state_.assign(static_cast<std::size_t>(nStateVars_), 0.0);
  stress_.assign(components(dim_), 0.0);
}

void UdsmPoint::set_initial_stress(const std::vector<double>& sigma) {
  if (sigma.size() != components(dim_)) throw HostError("wrong number of stress components");
  stress_ = sigma;
}

void UdsmPoint::call(std::int32_t task, double* StVar0, double* StVarEnd) {
  double Kw = 0;  // the host does not use the pore-fluid modulus
  lib_.user_mod(task, model_, Props_.data(), Sig0_.data(), StVar0, dStrain_.data(), D_.data(), &Kw,
                SigEnd_.data(), StVarEnd, nStateVars_, attributes_);
  // Reached only if the call did not throw, so aborted calls are not counted.
  ++calls_[static_cast<std::size_t>(task)];
}

UdsmPoint::Response UdsmPoint::calculate(const std::vector<double>& dstrain) {
  const std::size_t n = components(dim_);
  if (dstrain.size() != n) throw HostError("wrong number of strain components");
  // All entries are cleared first, so components beyond the n of this dimension reach the library
  // as zero. The strain increment is also zero during tasks 1 and 3, since it is copied in only
  // before task 2.
  Sig0_.fill(0.0);
  dStrain_.fill(0.0);
  std::copy(stress_.begin(), stress_.end(), Sig0_.begin());
  trial_state_.assign(state_.size(), 0.0);
  if (!initialised_) {
    // Runs once per point, at the first calculate, when the initial stress is already in Sig0_. It
    // passes state_ itself, so the initial state the library writes there becomes the converged
    // one.
    call(TERVALIN_TASK_INITIALISE, state_.data(), trial_state_.data());
    initialised_ = true;
  }
  // Both from the last converged state: the state arrays the host keeps
  // for the point, of the task-4 count.
  std::vector<double> StVar0 = state_;
  call(TERVALIN_TASK_STIFFNESS, StVar0.data(), trial_state_.data());
  std::copy(dstrain.begin(), dstrain.end(), dStrain_.begin());
  call(TERVALIN_TASK_INTEGRATE, StVar0.data(), trial_state_.data());

  Response r;
  r.stress.assign(SigEnd_.begin(), SigEnd_.begin() + static_cast<std::ptrdiff_t>(n));
  r.D.resize(n * n);
  // Column by column: element (i, j) at i + 6 j.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) r.D[i * n + j] = D_[i + 6 * j];
  trial_stress_ = r.stress;
  return r;
}

void UdsmPoint::finalize() {
  // Takes over whatever the last calculate left, so it must follow the calculate whose result is
  // to be kept.
  stress_ = trial_stress_;
  state_ = trial_state_;
}

StepOutcome solve_step(UdsmPoint& point, const MixedStep& step, double tolerance,
                       int max_iterations) {
  const std::size_t n = step.stress_controlled.size();
  std::vector<std::size_t> unknown;
  for (std::size_t i = 0; i < n; ++i)
    if (step.stress_controlled[i]) unknown.push_back(i);
  StepOutcome out;
  out.dstrain.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    if (!step.stress_controlled[i]) out.dstrain[i] = step.dstrain[i];
  // out.dstrain is the whole increment of the step, not a correction, because calculate restarts
  // from the converged state on each pass. A step with no stress-controlled component has residual
  // 0 and ends at iteration 1 after a single calculate.
  for (out.iterations = 1; out.iterations <= max_iterations; ++out.iterations) {
    const UdsmPoint::Response r = point.calculate(out.dstrain);
    std::vector<double> residual(unknown.size());
    out.residual = 0;
    for (std::size_t k = 0; k < unknown.size(); ++k) {
      residual[k] = step.target[unknown[k]] - r.stress[unknown[k]];
      out.residual = std::max(out.residual, std::fabs(residual[k]));
    }
    if (out.residual <= tolerance) {
      point.finalize();
      return out;
    }
    // Modified Newton: the matrix of task 3 on the unknown components.
    std::vector<double> Duu(unknown.size() * unknown.size());
    for (std::size_t a = 0; a < unknown.size(); ++a)
      for (std::size_t b = 0; b < unknown.size(); ++b)
        Duu[a * unknown.size() + b] = r.D[unknown[a] * n + unknown[b]];
    const std::vector<double> delta = solve(Duu, residual);
    // Strain-controlled components are not in unknown and so keep their prescribed values.
    for (std::size_t k = 0; k < unknown.size(); ++k) out.dstrain[unknown[k]] += delta[k];
  }
  throw HostError("no convergence in " + std::to_string(max_iterations) + " iterations");
}

}  // namespace tervalin::hosts
