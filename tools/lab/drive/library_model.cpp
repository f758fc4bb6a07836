/*
 * Drives the material library through USER_MOD and turns its answers into the laboratory's point
 * states, whose stresses, strains and pore pressures have the opposite sign to the host's. The
 * constructor reads the catalogue and works out where each recipe parameter goes. After that,
 * initialise, stiffness and integrate build a call full of sentinels, set the inputs and send it
 * through guarded_call, which throws when host data was changed that the task may not write, or
 * when a checked output still holds its sentinel. Initialise comes first, since it alone triggers
 * the state count check. The methods are const, yet they update the call count, the last sub-step
 * count and the meter.
 */
#include "lab/drive/library_model.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "lab/foundation/markup.h"

namespace tervalin::lab {

namespace {

using tervalin::host::HostCall;

// Every host array entry the library may not write is filled with this
// value before a call, so that a write of any value there shows.
constexpr double kSentinel = -6.02214076e+299;
// The same mark for integers. A library that wrote exactly this number would look as if it had
// written nothing.
constexpr std::int32_t kIntSentinel = -1234567;

// The tasks the laboratory calls, by the host interface's codes.
enum class Task : std::int32_t {
  Initialise = TERVALIN_TASK_INITIALISE,
  Integrate = TERVALIN_TASK_INTEGRATE,
  Stiffness = TERVALIN_TASK_STIFFNESS,
  StateCount = TERVALIN_TASK_STATE_VAR_COUNT,
};

template <std::size_t N>
void fill_tail(std::array<double, N>& a, std::size_t from) {
  for (std::size_t i = from; i < N; ++i) a[i] = kSentinel;
}

// Builds the common start of every call: only the parameters hold real values, and the caller then
// overwrites the inputs its task needs. Entries of Props past kNumProps keep the sentinel, so a
// write there shows. A field that a caller forgets to set reaches the library as a huge negative
// number, not as a plausible zero.
HostCall fresh_call(const Props& props) {
  HostCall c;
  c.Props.fill(kSentinel);
  for (std::size_t i = 0; i < kNumProps; ++i) c.Props[i] = props[i];
  c.Sig0.fill(kSentinel);
  c.StVar0.fill(kSentinel);
  c.dStrain.fill(kSentinel);
  c.Dmat.fill(kSentinel);
  c.SigEnd.fill(kSentinel);
  c.StVarEnd.fill(kSentinel);
  c.Pw0 = kSentinel;
  c.Kw = kSentinel;
  c.PwEnd = kSentinel;
  c.rArg8 = c.rArg9 = c.rArg10 = c.rArg11 = c.rArg12 = kSentinel;
  c.iArg4 = c.iArg5 = kIntSentinel;
  c.iPlastic = kIntSentinel;
  c.iAttr1 = c.iAttr2 = c.iAttr3 = c.iAttr4 = kIntSentinel;
  c.iPathCodes.fill(kIntSentinel);
  c.nPathCodes = 0;
  c.iErrorFlag = kIntSentinel;
  return c;
}

// Compares the bytes, not the values: a NaN that was left alone counts as unchanged, which ==
// would deny, and 0.0 turned into -0.0 counts as a change.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The ranges a task may write: [from, to) of a named array.
struct Writable {
  // Matched by text against the names changed_outside passes to the Comparer, so the two spellings
  // must agree; otherwise a lawful write is reported as a fault.
  const char* array;
  std::size_t from, to;
};

// Collects every fault of a call instead of stopping at the first, so that one error message shows
// the whole extent of a stray write.
class Comparer {
 public:
  Comparer(int task, std::vector<Writable> writable)
      : task_(task), writable_(std::move(writable)) {}

  template <std::size_t N>
  void reals(const char* name, const std::array<double, N>& before,
             const std::array<double, N>& after) {
    for (std::size_t i = 0; i < N; ++i)
      if (!same_bits(before[i], after[i]) && !may_write(name, i)) fault(name, i, N);
  }
  // A scalar is treated as entry 0 of its name, which is why its writable range is 0 to 1. The
  // extent of 0 passed to fault makes it print without an index.
  void real(const char* name, double before, double after) {
    if (!same_bits(before, after) && !may_write(name, 0)) fault(name, 0, 0);
  }
  template <std::size_t N>
  void ints(const char* name, const std::array<std::int32_t, N>& before,
            const std::array<std::int32_t, N>& after) {
    for (std::size_t i = 0; i < N; ++i)
      if (before[i] != after[i] && !may_write(name, i)) fault(name, i, N);
  }
  void integer(const char* name, std::int32_t before, std::int32_t after) {
    if (before != after && !may_write(name, 0)) fault(name, 0, 0);
  }
  const std::string& faults() const { return faults_; }

 private:
  bool may_write(const char* name, std::size_t i) const {
    for (const auto& w : writable_)
      if (std::strcmp(w.array, name) == 0 && i >= w.from && i < w.to) return true;
    return false;
  }
  // Appends one entry to the list: a change in Dmat[7] followed by one in Kw gives "Dmat[7]; Kw".
  void fault(const char* name, std::size_t i, std::size_t extent) {
    std::ostringstream s;
    if (!faults_.empty()) s << "; ";
    if (extent == 0)
      s << name;
    else
      s << name << "[" << i << "]";
    faults_ += s.str();
  }
  int task_;
  std::vector<Writable> writable_;
  std::string faults_;
};

// With 5 state variables, task 2 may write StVarEnd[0] to StVarEnd[4], and a change in StVarEnd[5]
// is a fault. The error flag is in no list, so a library that changes it fails the call. A task
// without a case gets an empty list, which makes any change a fault.
std::vector<Writable> writable_by(int task, std::size_t n_state) {
  switch (static_cast<Task>(task)) {
    case Task::Initialise:
      return {{"StVar0", 0, n_state}};
    case Task::Integrate:
      return {{"SigEnd", 0, 6}, {"PwEnd", 0, 1}, {"StVarEnd", 0, n_state}, {"iPlastic", 0, 1}};
    case Task::Stiffness:
      return {{"Dmat", 0, 36}, {"Kw", 0, 1}};
    case Task::StateCount:
      return {{"nStateVars", 0, 1}};
  }
  return {};
}

// Lists every argument entry the call changed outside what the task may
// write. Arguments the library never reads (4, 5, 8 to 12, 29 to 31) are
// checked too: the host expects them back unchanged.
std::string changed_outside(const HostCall& b, const HostCall& a, int task, std::size_t n_state) {
  Comparer c(task, writable_by(task, n_state));
  c.integer("iTask", b.iTask, a.iTask);
  c.integer("iMod", b.iMod, a.iMod);
  c.integer("iUndrained", b.iUndrained, a.iUndrained);
  c.integer("argument 4", b.iArg4, a.iArg4);
  c.integer("argument 5", b.iArg5, a.iArg5);
  c.integer("iPos1", b.iPos1, a.iPos1);
  c.integer("iPos2", b.iPos2, a.iPos2);
  c.real("argument 8", b.rArg8, a.rArg8);
  c.real("argument 9", b.rArg9, a.rArg9);
  c.real("argument 10", b.rArg10, a.rArg10);
  c.real("argument 11", b.rArg11, a.rArg11);
  c.real("argument 12", b.rArg12, a.rArg12);
  c.reals("Props", b.Props, a.Props);
  c.reals("Sig0", b.Sig0, a.Sig0);
  c.real("Pw0", b.Pw0, a.Pw0);
  c.reals("StVar0", b.StVar0, a.StVar0);
  c.reals("dStrain", b.dStrain, a.dStrain);
  c.reals("Dmat", b.Dmat, a.Dmat);
  c.real("Kw", b.Kw, a.Kw);
  c.reals("SigEnd", b.SigEnd, a.SigEnd);
  c.real("PwEnd", b.PwEnd, a.PwEnd);
  c.reals("StVarEnd", b.StVarEnd, a.StVarEnd);
  c.integer("iPlastic", b.iPlastic, a.iPlastic);
  c.integer("nStateVars", b.nStateVars, a.nStateVars);
  c.integer("iAttr1", b.iAttr1, a.iAttr1);
  c.integer("iAttr2", b.iAttr2, a.iAttr2);
  c.integer("iAttr3", b.iAttr3, a.iAttr3);
  c.integer("iAttr4", b.iAttr4, a.iAttr4);
  c.ints("iPathCodes", b.iPathCodes, a.iPathCodes);
  c.integer("nPathCodes", b.nPathCodes, a.nPathCodes);
  c.integer("iErrorFlag", b.iErrorFlag, a.iErrorFlag);
  return c.faults();
}

// The entries a task must write and that still hold the sentinel.
std::string left_unwritten(const HostCall& a, int task, std::size_t n_state) {
  // Works only if the outputs went in holding the sentinels of fresh_call. A caller that filled an
  // output beforehand would hide a missing write.
  std::ostringstream s;
  auto note = [&](const char* name, std::size_t i, bool indexed) {
    if (s.tellp() > 0) s << "; ";
    s << name;
    if (indexed) s << "[" << i << "]";
  };
  switch (static_cast<Task>(task)) {
    case Task::Initialise:
      // StVar0 arrives as zeros, a value task 1 may well write: nothing to
      // tell written from unwritten there.
      break;
    case Task::Integrate:
      for (std::size_t i = 0; i < 6; ++i)
        if (same_bits(a.SigEnd[i], kSentinel)) note("SigEnd", i, true);
      if (same_bits(a.PwEnd, kSentinel)) note("PwEnd", 0, false);
      for (std::size_t i = 0; i < n_state; ++i)
        if (same_bits(a.StVarEnd[i], kSentinel)) note("StVarEnd", i, true);
      if (a.iPlastic == kIntSentinel) note("iPlastic", 0, false);
      break;
    case Task::Stiffness:
      for (std::size_t i = 0; i < 36; ++i)
        if (same_bits(a.Dmat[i], kSentinel)) note("Dmat", i, true);
      if (same_bits(a.Kw, kSentinel)) note("Kw", 0, false);
      break;
    // The count is not tested here; check_state_count compares it with the catalogue's.
    case Task::StateCount:
      break;
  }
  return s.str();
}

std::string trimmed_counted(const char* buffer) { return tervalin::host::counted_text(buffer); }

}  // namespace

namespace {

// The laboratory counts each call's sub-steps in the error log as soon as
// the call returns, so it asks the library, before loading it, to write
// every call's lines when the call ends rather than from its background
// writer (the library reads the variable when it first uses its logs).
const std::string& asking_for_a_written_through_log(const std::string& path) {
#if defined(_WIN32)
  _putenv_s("TERVALIN_ERROR_LOG_WRITE_THROUGH", "1");
#else
  // The last argument replaces a value already set in the environment.
  setenv("TERVALIN_ERROR_LOG_WRITE_THROUGH", "1", 1);
#endif
  // Handing the path through lets the setting be made inside the initialiser of lib_, before the
  // library is loaded; the constructor's body would be too late.
  return path;
}

}  // namespace

LibraryModel::LibraryModel(const std::string& path) : lib_(asking_for_a_written_through_log(path)) {
  std::int32_t n = 0;
  lib_.GETMODELCOUNT(&n);
  catalogue_.model_count = n;
  std::int32_t model = 1;
  {
    char buf[256];
    std::memset(buf, 0, sizeof buf);
    lib_.GETMODELNAME(&model, buf, 255);
    catalogue_.model_name = trimmed_counted(buf);
  }
  std::int32_t np = 0, ns = 0;
  lib_.GETPARAMCOUNT(&model, &np);
  lib_.GETSTATEVARCOUNT(&model, &ns);
  // The catalogue counts from 1 and the vectors from 0: parameter 1 ends up in param_names[0].
  for (std::int32_t i = 1; i <= np; ++i) {
    char name[256], unit[256];
    std::memset(name, 0, sizeof name);
    std::memset(unit, 0, sizeof unit);
    lib_.GETPARAMNAME(&model, &i, name);
    lib_.GETPARAMUNIT(&model, &i, unit);
    catalogue_.param_names.push_back(trimmed_counted(name));
    catalogue_.param_units.push_back(trimmed_counted(unit));
  }
  for (std::int32_t i = 1; i <= ns; ++i) {
    char name[256];
    std::memset(name, ' ', sizeof name);
    lib_.GETSTATEVARNAME(&model, &i, name);
    catalogue_.state_names.push_back(tervalin::host::plain_text(name, 255));
  }
  // This must hold before the slots are worked out: it keeps every position found in the catalogue
  // below kNumProps, and so inside a Props array.
  if (np != static_cast<std::int32_t>(kNumProps))
    throw std::runtime_error("library " + path + " reports " + std::to_string(np) +
                             " parameters for model 1; this laboratory drives models of " +
                             std::to_string(kNumProps));

  // Each parameter of the recipe goes where the catalogue names it.
  for (const ParamRow& row : kParams) {
    // kNumProps stands for "not found", as real slots end at kNumProps - 1. The search runs to the
    // end, so of two equal names the later one is taken.
    std::size_t found = kNumProps;
    for (std::size_t i = 0; i < catalogue_.param_names.size(); ++i)
      if (ascii_markup(catalogue_.param_names[i]) == row.key) found = i;
    if (found == kNumProps)
      throw std::runtime_error("library " + path + " names no parameter '" + std::string(row.key) +
                               "' in its catalogue");
    param_slot_[static_cast<std::size_t>(row.id)] = found;
  }

  // The count bounds every loop and copy over the host's state arrays, so it is limited here,
  // before any USER_MOD call uses it.
  n_state_ = ns;
  if (ns < 1 || ns > static_cast<std::int32_t>(kMaxStateVars))
    throw std::runtime_error("library " + path + " names " + std::to_string(ns) +
                             " state variables; the host holds at most " +
                             std::to_string(kMaxStateVars));
}

void LibraryModel::check_state_count() const {
  // Task 4 gives the length of the state vector the host stores. It is the
  // first USER_MOD call, so it waits until a run has chosen the working
  // directory where the library writes its logs.
  if (task4_checked_) return;
  HostCall c = fresh_call(Props{});
  c.iTask = static_cast<std::int32_t>(Task::StateCount);
  // The catalogue's count is at least 1, so if the library leaves this negative mark in place the
  // comparison below fails.
  c.nStateVars = kIntSentinel;
  guarded_call(c, c.iTask);
  task4_checked_ = true;
  if (c.nStateVars != n_state_)
    throw std::runtime_error("library " + path() + ": task 4 reports " +
                             std::to_string(c.nStateVars) + " state variables, the catalogue " +
                             std::to_string(n_state_));
}

// Every USER_MOD call goes through here. The task is passed by value, so the checks still follow
// the task that was asked for if the library overwrites iTask, and that overwrite is itself
// reported.
void LibraryModel::guarded_call(HostCall& call, int task) const {
  const HostCall before = call;
  call.call(lib_);
  ++calls_;
  // Every call may trace; the log is read after each so that the count of
  // a task-2 call holds its own sub-steps only.
  last_substeps_ = meter_ ? meter_->drain() : -1;
  // Task 4 has no state vector to write, so no state entry is opened to it.
  const auto n =
      static_cast<std::size_t>(task == static_cast<int>(Task::StateCount) ? 0 : n_state_);
  std::string outside = changed_outside(before, call, task, n);
  if (!outside.empty())
    throw BufferContractError("task " + std::to_string(task) +
                              " changed host data it may not write: " + outside);
  std::string missing = left_unwritten(call, task, n);
  if (!missing.empty())
    throw BufferContractError("task " + std::to_string(task) + " left unwritten: " + missing);
}

PointState LibraryModel::initialise(const Props& props, const Vec6& sig, double u,
                                    bool report_point) const {
  check_state_count();
  HostCall c = fresh_call(props);
  c.iTask = static_cast<std::int32_t>(Task::Initialise);
  c.iPos1 = report_point ? 1 : 2;
  c.iPos2 = 1;
  // A laboratory stress of 100 with a pore pressure of 20 goes in as -100 and -20.
  for (std::size_t i = 0; i < 6; ++i) c.Sig0[i] = -sig[i];
  c.Pw0 = -u;
  // A fresh stress point: the host's state vector starts at zero.
  for (std::int32_t i = 0; i < n_state_; ++i) c.StVar0[static_cast<std::size_t>(i)] = 0.0;
  c.nStateVars = n_state_;
  guarded_call(c, c.iTask);
  PointState s;
  s.sig = sig;
  s.u = u;
  // For this task StVar0 is both input and output. The stress and pore pressure returned are the
  // caller's own, since task 1 may not change them.
  s.statev.assign(c.StVar0.begin(), c.StVar0.begin() + n_state_);
  return s;
}

Stiffness LibraryModel::stiffness(const Props& props, const PointState& state,
                                  bool undrained) const {
  HostCall c = fresh_call(props);
  c.iTask = static_cast<std::int32_t>(Task::Stiffness);
  c.iUndrained = undrained ? 1 : 0;
  for (std::size_t i = 0; i < 6; ++i) c.Sig0[i] = -state.sig[i];
  c.Pw0 = -state.u;
  // The state must hold n_state_ values, as those from initialise and integrate do. A shorter one
  // would leave sentinels among the inputs, and a longer one would cover the marks behind them.
  for (std::size_t i = 0; i < state.statev.size(); ++i) c.StVar0[i] = state.statev[i];
  c.nStateVars = n_state_;
  guarded_call(c, c.iTask);
  Stiffness k;
  // No sign change here: stress and strain both change sign, so the ratio between them stays the
  // same.
  for (std::size_t i = 0; i < 36; ++i) k.Dmat[i] = c.Dmat[i];
  k.Kw = c.Kw;
  return k;
}

// Advances a point by one strain increment and returns a new state. The start is left as it was,
// so a caller can try again from it with a smaller increment.
PointState LibraryModel::integrate(const Props& props, const PointState& start, const Stiffness& k,
                                   const Vec6& deps, bool undrained, long* substeps) const {
  HostCall c = fresh_call(props);
  c.iTask = static_cast<std::int32_t>(Task::Integrate);
  c.iUndrained = undrained ? 1 : 0;
  for (std::size_t i = 0; i < 6; ++i) {
    c.Sig0[i] = -start.sig[i];
    c.dStrain[i] = -deps[i];
  }
  c.Pw0 = -start.u;
  for (std::size_t i = 0; i < start.statev.size(); ++i) c.StVar0[i] = start.statev[i];
  // The stiffness is an input to this task, and a library that changes it fails the call.
  for (std::size_t i = 0; i < 36; ++i) c.Dmat[i] = k.Dmat[i];
  c.Kw = k.Kw;
  c.nStateVars = n_state_;
  guarded_call(c, c.iTask);
  // Reached only when the call passed its checks; after a throw the caller's variable keeps its
  // old value.
  if (substeps) *substeps = last_substeps_;
  PointState end;
  for (std::size_t i = 0; i < 6; ++i) {
    end.sig[i] = -c.SigEnd[i];
    // The library returns no strain, so the total is kept here in the laboratory's sign: 0.010
    // plus an increment of 0.001 gives 0.011, while the library was given -0.001.
    end.eps[i] = start.eps[i] + deps[i];
  }
  end.u = -c.PwEnd;
  end.statev.assign(c.StVarEnd.begin(), c.StVarEnd.begin() + n_state_);
  return end;
}

// Reorders the recipe into the library's own order: a parameter that the catalogue lists third
// goes to p[2]. A slot that no recipe row claims stays zero.
Props LibraryModel::props_of(const ParameterSet& set) const {
  Props p{};
  for (const ParamRow& row : kParams)
    p[param_slot_[static_cast<std::size_t>(row.id)]] = set[row.id];
  return p;
}

// Gives the position in statev, counted from 0, of the first name that matches once its markup is
// turned to ASCII. The result is -1 when there is none, so test it before using it as an index.
int LibraryModel::state_index(std::string_view ascii_name) const {
  for (std::size_t i = 0; i < catalogue_.state_names.size(); ++i)
    if (ascii_markup(catalogue_.state_names[i]) == ascii_name) return static_cast<int>(i);
  return -1;
}

// Takes effect from the next call and replaces any earlier meter. A relative path depends on the
// working folder, so a batch process changes folder before it calls this.
void LibraryModel::meter_substeps(const std::string& path, bool keep_log, bool keep_earlier) const {
  meter_ = std::make_unique<SubstepMeter>(path, keep_log, keep_earlier);
}

}  // namespace tervalin::lab
