// Fuzz target: USER_MOD through the shared library's export, as a host
// drives it, with arbitrary task sequences, parameters, stresses, strain
// increments and state vectors, non-finite values included.
//
// Input layout (every byte string decodes; see input_reader.h for the
// 9-byte tagged reals):
//   header   u8 selector, i32 iMod, i32 nStateVars, i32 iUndrained, i32 iPos1,
//            i32 iPos2, then tagged reals: Props[21], Sig0[6], Pw0, StVar0[17]
//   calls    (up to kMaxCalls) u8 task selector, i32 raw task code, u8 flags,
//            tagged dStrain[6], then the overrides the flags ask for
// The selector keeps iMod = 1 and nStateVars = 17 unless its bits ask for the
// raw values, so that most inputs reach the numerics.
//
// The harness is a host: it keeps its arrays between calls, passes back the
// Dmat and Kw of tasks 3 and 6, and carries SigEnd, PwEnd and StVarEnd into
// the next step's Sig0, Pw0 and StVar0 unless a call's flags reject the
// step. Each array has exactly the extent the library may use, in its own
// heap block, so that AddressSanitizer sees any access beyond it; the
// arguments the library never reads point into poisoned memory.
//
// Besides crashes, hangs and sanitizer reports, a call fails when it writes
// an argument its task does not write, or breaks one of the invariants every
// result keeps whatever the input (iPlastic = 0 after task 2, PwEnd = Pw0
// for drained points, nStateVars = 17 after task 4, the flags of task 5, the
// same Dmat and Kw from tasks 3 and 6).
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "input_reader.h"
#include "process_stops.h"
#include "tervalin/host_interface.h"

namespace tervalin::fuzz {
namespace {

constexpr int kMaxCalls = 24;
// A task 2 that would take the input's sub-steps beyond this is not made:
// the count is the user's choice through StepSize, the cost of a call grows
// with it, and the time limit of one input bounds the time of its calls only
// if their number of sub-steps is bounded.
//
// Built as fuzz_long_calls (TERVALIN_FUZZ_LONG_CALLS), the same harness allows
// many sub-steps per input, so that a call that runs for seconds is reached
// and the per-input timeout turns it into a finding.
#ifdef TERVALIN_FUZZ_LONG_CALLS
constexpr std::int64_t kMaxSubstepsPerInput = 20'000;
#else
constexpr std::int64_t kMaxSubstepsPerInput = 8;
#endif
constexpr unsigned kStopChildSeconds = 20;
constexpr std::size_t kStateVars = 17;

// The example soft-clay parameter set, the base of the tagged parameters.
constexpr std::array<double, 21> kBaseProps = {0.02, 0.2,  0.2, 1.2,  0.9, 1.0, 2.0,
                                               2.0,  2.0,  1.5, 10.0, 0.5, 1.0, 1.0,
                                               0.2,  0.01, 0.0, 1.2,  0.0, 0.0, 4.0};
// Host sign: 100 kPa vertical effective stress with K0 = 0.6.
constexpr std::array<double, 6> kBaseSig0 = {-60.0, -100.0, -60.0, 0.0, 0.0, 0.0};

constexpr const char* kMsgInvalidModel = "ERROR - SR User_Mod: invalid model number iMod";
constexpr const char* kMsgPopOcr = "ERROR: using POP and OCR together is not possible";
constexpr const char* kMsgPopNegative =
    "ERROR: POP has to be negative (compression=positive in DLL)";
constexpr const char* kMsgOcrNegative = "ERROR: negative OCR values are not possible";
constexpr const char* kMsgLambdaKappa = "ERROR: dpmidEpsV not calculable - division by zero";
constexpr const char* kMsgPm = "ERROR: pm not calculable - division by zero";

// A heap block of exactly n values: AddressSanitizer reports any access
// beyond it.
template <class T>
struct Block {
  explicit Block(std::size_t n) : data(new T[n == 0 ? 1 : n]()), size(n) {}
  std::unique_ptr<T[]> data;
  std::size_t size;
  T* get() const noexcept { return data.get(); }
  std::vector<T> copy() const { return std::vector<T>(data.get(), data.get() + size); }
};

template <class T>
bool same_bits(const T* a, const T* b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(T)) == 0;
}

// What the host hands to USER_MOD, kept between calls.
struct Host {
  std::int32_t iMod = 1, iUndrained = 0, iPos1 = 1, iPos2 = 1, nStateVars = 17;
  std::size_t state_extent = kStateVars;  // length of StVar0 and StVarEnd
  Block<double> Props{21}, Sig0{6}, Pw0{1}, StVar0{kStateVars}, dStrain{6}, Dmat{36}, Kw{1},
      SigEnd{6}, PwEnd{1}, StVarEnd{kStateVars};
  Block<std::int32_t> iTask{1}, iPlastic{1}, nStateVarsArg{1}, iAttr{4};
  Block<std::int32_t> iModArg{1}, iUndrainedArg{1}, iPos1Arg{1}, iPos2Arg{1};

  void resize_state(std::size_t extent) {
    state_extent = extent;
    StVar0 = Block<double>(extent);
    StVarEnd = Block<double>(extent);
  }
};

// Memory the library must never touch: the arguments it does not read.
struct Untouchable {
  alignas(64) unsigned char bytes[64];
  Untouchable() { ASAN_POISON_MEMORY_REGION(bytes, sizeof bytes); }
  ~Untouchable() { ASAN_UNPOISON_MEMORY_REGION(bytes, sizeof bytes); }
  std::int32_t* i32() { return reinterpret_cast<std::int32_t*>(bytes); }
  double* f64() { return reinterpret_cast<double*>(bytes); }
};

// The scalar arguments of the next call, as the host holds them.
void prepare_scalars(Host& h, std::int32_t task) {
  *h.iTask.get() = task;
  *h.iModArg.get() = h.iMod;
  *h.iUndrainedArg.get() = h.iUndrained;
  *h.iPos1Arg.get() = h.iPos1;
  *h.iPos2Arg.get() = h.iPos2;
  *h.nStateVarsArg.get() = h.nStateVars;
}

void call_user_mod(Host& h, std::int32_t task) {
  static Untouchable untouchable;
  prepare_scalars(h, task);
  std::int32_t* no_i = untouchable.i32();
  double* no_r = untouchable.f64();
  USER_MOD(h.iTask.get(), h.iModArg.get(), h.iUndrainedArg.get(), no_i, no_i, h.iPos1Arg.get(),
           h.iPos2Arg.get(), no_r, no_r, no_r, no_r, no_r, h.Props.get(), h.Sig0.get(), h.Pw0.get(),
           h.StVar0.get(), h.dStrain.get(), h.Dmat.get(), h.Kw.get(), h.SigEnd.get(), h.PwEnd.get(),
           h.StVarEnd.get(), h.iPlastic.get(), h.nStateVarsArg.get(), h.iAttr.get(),
           h.iAttr.get() + 1, h.iAttr.get() + 2, h.iAttr.get() + 3, no_i, no_i, no_i);
}

// The fatal input error a call must stop with, or nullptr when it must not
// stop: an invalid model number, and in task 1 at a point not yet
// initialised the four parameter checks and the initial pm, in their order.
const char* expected_stop(const Host& h, std::int32_t task) {
  if (h.iMod != 1) return kMsgInvalidModel;
  if (task != 1) return nullptr;
  if (h.StVar0.get()[16] == 123.0) return nullptr;
  const double* P = h.Props.get();
  const double kappa = P[0], lambda = P[2], N_c = P[5], OCR = P[18], POP = P[19];
  if (OCR != 0 && POP != 0) return kMsgPopOcr;
  if (POP < 0) return kMsgPopNegative;
  if (OCR < 0) return kMsgOcrNegative;
  if (lambda == kappa) return kMsgLambdaKappa;
  const double a = P[14] == 0 ? -0.0010000000474974513 : P[14];
  std::array<double, 6> m;
  for (std::size_t k = 0; k < 6; ++k) m[k] = h.Sig0.get()[k];
  if (POP != 0)
    for (std::size_t k = 0; k < 3; ++k) m[k] += std::fabs(POP);
  if (OCR != 0)
    for (std::size_t k = 0; k < 3; ++k) m[k] = OCR * h.Sig0.get()[k];
  for (double& v : m) v = -v;
  const double p = (m[0] + m[1] + m[2]) / 3;
  if (p == 0 || N_c * N_c == a * a) return kMsgPm;
  return nullptr;
}

// The number of sub-steps StepSize asks for, as the driver counts them.
std::int64_t requested_substeps(const Host& h) {
  const double s = h.Props.get()[20];
  const double* d = h.dStrain.get();
  double c = 1;
  if (s < 0) {
    double sum = 0;
    for (std::size_t k = 0; k < 6; ++k) sum += d[k] * d[k];
    c = std::ceil(std::sqrt(sum) / std::fabs(s / 1000.0));
  } else if (s > 0) {
    c = std::trunc(s);
  }
  if (!(c >= 1 && c <= 2147483647.0)) return 1;
  return static_cast<std::int64_t>(c);
}

struct Snapshot {
  std::vector<double> Props, Sig0, Pw0, StVar0, dStrain, Dmat, Kw, SigEnd, PwEnd, StVarEnd;
  std::vector<std::int32_t> iPlastic, nStateVars, iAttr;
  explicit Snapshot(const Host& h)
      : Props(h.Props.copy()),
        Sig0(h.Sig0.copy()),
        Pw0(h.Pw0.copy()),
        StVar0(h.StVar0.copy()),
        dStrain(h.dStrain.copy()),
        Dmat(h.Dmat.copy()),
        Kw(h.Kw.copy()),
        SigEnd(h.SigEnd.copy()),
        PwEnd(h.PwEnd.copy()),
        StVarEnd(h.StVarEnd.copy()),
        iPlastic(h.iPlastic.copy()),
        nStateVars(h.nStateVarsArg.copy()),
        iAttr(h.iAttr.copy()) {}
};

// Which arguments a task may write.
struct Writes {
  bool StVar0 = false, Dmat_Kw = false, task2 = false, nStateVars = false, iAttr = false;
};

Writes writes_of(std::int32_t task) {
  Writes w;
  switch (task) {
    case 1:
      w.StVar0 = true;
      break;
    case 2:
      w.task2 = true;
      break;
    case 3:
    case 6:
      w.Dmat_Kw = true;
      break;
    case 4:
      w.nStateVars = true;
      break;
    case 5:
      w.iAttr = true;
      break;
    default:
      break;
  }
  return w;
}

template <class T>
void require_unchanged(const std::vector<T>& before, const Block<T>& now, const char* what) {
  if (!same_bits(before.data(), now.get(), before.size())) {
    std::string message = std::string("an argument the task does not write was changed: ") + what;
    fail(message.c_str());
  }
}

void check_call(const Host& h, std::int32_t task, const Snapshot& before) {
  const Writes w = writes_of(task);
  require_unchanged(before.Props, h.Props, "Props");
  require_unchanged(before.Sig0, h.Sig0, "Sig0");
  require_unchanged(before.Pw0, h.Pw0, "Pw0");
  require_unchanged(before.dStrain, h.dStrain, "dStrain");
  if (!w.StVar0) require_unchanged(before.StVar0, h.StVar0, "StVar0");
  if (!w.Dmat_Kw) {
    require_unchanged(before.Dmat, h.Dmat, "Dmat");
    require_unchanged(before.Kw, h.Kw, "Kw");
  }
  if (!w.task2) {
    require_unchanged(before.SigEnd, h.SigEnd, "SigEnd");
    require_unchanged(before.PwEnd, h.PwEnd, "PwEnd");
    require_unchanged(before.StVarEnd, h.StVarEnd, "StVarEnd");
    require_unchanged(before.iPlastic, h.iPlastic, "iPlastic");
  }
  if (!w.nStateVars) require_unchanged(before.nStateVars, h.nStateVarsArg, "nStateVars");
  if (!w.iAttr) require_unchanged(before.iAttr, h.iAttr, "iAttr1..iAttr4");

  if (task == 1) {
    if (before.StVar0[16] == 123.0)
      require_unchanged(before.StVar0, h.StVar0, "StVar0 of an initialised point");
    else if (h.StVar0.get()[16] != 123.0)
      fail("task 1 left the point without its marker 123");
    for (std::size_t k = kStateVars; k < h.state_extent; ++k)
      if (!same_bits(&before.StVar0[k], h.StVar0.get() + k, 1))
        fail("task 1 wrote beyond entry 17");
  }
  if (task == 2) {
    if (*h.iPlastic.get() != 0) fail("task 2 returned iPlastic other than 0");
    if (h.iUndrained != 1 && !same_bits(h.PwEnd.get(), h.Pw0.get(), 1))
      fail("task 2 of a drained point returned PwEnd other than Pw0");
    // The first nStateVars entries come from StVar0; of them, Gamma, init and
    // everything beyond entry 17 are never changed afterwards.
    const std::size_t copied =
        h.nStateVars > 0
            ? std::min<std::size_t>(static_cast<std::size_t>(h.nStateVars), h.state_extent)
            : 0;
    for (std::size_t k = 15; k < h.state_extent; ++k) {
      const double* expected = k < copied ? h.StVar0.get() + k : &before.StVarEnd[k];
      if (!same_bits(h.StVarEnd.get() + k, expected, 1))
        fail("task 2 changed Gamma, init or an entry beyond 17 of StVarEnd");
    }
  }
  if (task == 4 && *h.nStateVarsArg.get() != 17) fail("task 4 returned nStateVars other than 17");
  if (task == 5) {
    const std::int32_t* f = h.iAttr.get();
    if (f[0] != 1 || f[1] != 1 || f[2] != 0 || f[3] != 0)
      fail("task 5 returned other flags than 1, 1, 0, 0");
  }
}

// Calls one task in the fuzzer's process and checks what it wrote.
void checked_call(Host& h, std::int32_t task) {
  prepare_scalars(h, task);
  const Snapshot before(h);
  {
    LibraryCall guard;
    call_user_mod(h, task);
  }
  check_call(h, task, before);
  if (task == 3 || task == 6) {
    // Tasks 3 and 6 run the same code: the other one must give the same bits.
    const std::vector<double> Dmat = h.Dmat.copy(), Kw = h.Kw.copy();
    {
      LibraryCall guard;
      call_user_mod(h, task == 3 ? 6 : 3);
    }
    if (!same_bits(Dmat.data(), h.Dmat.get(), 36) || !same_bits(Kw.data(), h.Kw.get(), 1))
      fail("tasks 3 and 6 returned different Dmat or Kw");
  }
}

// Reruns a task 2 from the same inputs: the results must have the same bits.
// StVarEnd is an input too where nStateVars leaves entries uncopied, so it
// gets back the contents it had before the first run.
void check_repeatable(Host& h, const std::vector<double>& StVarEnd_before) {
  prepare_scalars(h, 2);
  const std::vector<double> SigEnd = h.SigEnd.copy(), PwEnd = h.PwEnd.copy(),
                            StVarEnd = h.StVarEnd.copy();
  std::memcpy(h.StVarEnd.get(), StVarEnd_before.data(), h.state_extent * sizeof(double));
  {
    LibraryCall guard;
    call_user_mod(h, 2);
  }
  if (!same_bits(SigEnd.data(), h.SigEnd.get(), 6) || !same_bits(PwEnd.data(), h.PwEnd.get(), 1) ||
      !same_bits(StVarEnd.data(), h.StVarEnd.get(), h.state_extent))
    fail("task 2 gave different results for the same inputs");
}

// With TERVALIN_FUZZ_TRACE set in the environment, every call is printed
// before it is made, with every value it passes, as a reproducer.
bool tracing() {
  static const bool on = std::getenv("TERVALIN_FUZZ_TRACE") != nullptr;
  return on;
}

void print_values(const char* name, const double* v, std::size_t n) {
  std::fprintf(stderr, "  %s =", name);
  for (std::size_t k = 0; k < n; ++k) std::fprintf(stderr, " %.17g", v[k]);
  std::fprintf(stderr, "\n");
}

void print_call(const Host& h, std::int32_t task) {
  std::fprintf(stderr, "call task %d iMod %d iUndrained %d iPos %d %d nStateVars %d\n", task,
               h.iMod, h.iUndrained, h.iPos1, h.iPos2, h.nStateVars);
  print_values("Props", h.Props.get(), 21);
  print_values("Sig0", h.Sig0.get(), 6);
  print_values("Pw0", h.Pw0.get(), 1);
  print_values("StVar0", h.StVar0.get(), h.state_extent);
  if (task == 2) {
    print_values("dStrain", h.dStrain.get(), 6);
    print_values("Dmat", h.Dmat.get(), 36);
    print_values("Kw", h.Kw.get(), 1);
  }
}

void override_entry(InputReader& in, double* values, std::size_t n) {
  const std::size_t k = in.take<std::uint8_t>() % n;
  const double current = values[k];
  const double scale = std::isfinite(current) && current != 0 ? std::fabs(current) : 1.0;
  values[k] = tagged_real(in, std::isfinite(current) ? current : 0.0, scale);
}

std::int32_t decode_task(InputReader& in) {
  static constexpr std::int32_t kTasks[8] = {1, 2, 2, 2, 3, 4, 5, 6};
  const auto selector = in.take<std::uint8_t>();
  const auto raw = in.take<std::int32_t>();
  return selector >= 0xF0 ? raw : kTasks[selector % 8];
}

void run_input(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  Host h;
  const auto selector = in.take<std::uint8_t>();
  const auto raw_iMod = in.take<std::int32_t>();
  const auto raw_nStateVars = in.take<std::int32_t>();
  const auto raw_iUndrained = in.take<std::int32_t>();
  const auto raw_iPos1 = in.take<std::int32_t>();
  const auto raw_iPos2 = in.take<std::int32_t>();
  if ((selector & 0x0F) == 0x0F) h.iMod = raw_iMod;
  if ((selector & 0x30) == 0x30) {
    // Any count the host may pass; the host's arrays hold at least the 17
    // entries the library uses, and at least as many as the count.
    h.nStateVars = raw_nStateVars > 64 ? 17 + raw_nStateVars % 48 : raw_nStateVars;
    if (h.nStateVars > 17) h.resize_state(static_cast<std::size_t>(h.nStateVars));
  }
  h.iUndrained = (selector & 0x40) ? 1 : raw_iUndrained;
  if (selector & 0x80) {
    h.iPos1 = raw_iPos1;
    h.iPos2 = raw_iPos2;
  }
  for (std::size_t k = 0; k < 21; ++k)
    h.Props.get()[k] =
        tagged_real(in, kBaseProps[k], kBaseProps[k] != 0 ? std::fabs(kBaseProps[k]) : 1.0);
  for (std::size_t k = 0; k < 6; ++k) h.Sig0.get()[k] = tagged_real(in, kBaseSig0[k], 100.0);
  *h.Pw0.get() = tagged_real(in, 0.0, 10.0);
  for (std::size_t k = 0; k < kStateVars; ++k) h.StVar0.get()[k] = tagged_real(in, 0.0, 1.0);

  std::int64_t substeps = 0;
  for (int call = 0; call < kMaxCalls && !in.exhausted(); ++call) {
    const std::int32_t task = decode_task(in);
    const auto flags = in.take<std::uint8_t>();
    for (std::size_t k = 0; k < 6; ++k) h.dStrain.get()[k] = tagged_real(in, 0.0, 1e-3);
    if (flags & 0x02) override_entry(in, h.StVar0.get(), kStateVars);
    if (flags & 0x04) override_entry(in, h.Props.get(), 21);
    if (flags & 0x08) override_entry(in, h.Sig0.get(), 6);
    if (flags & 0x10) h.iUndrained = h.iUndrained == 1 ? 0 : 1;
    if (flags & 0x20) override_entry(in, h.Dmat.get(), 36);
    if (flags & 0x40) {
      const bool report_point = h.iPos1 == 1 && h.iPos2 == 1;
      h.iPos1 = report_point ? 2 : 1;
      h.iPos2 = 1;
    }

    set_failure_context("call " + std::to_string(call + 1) + ", task " + std::to_string(task) +
                        ", iMod " + std::to_string(h.iMod) + ", nStateVars " +
                        std::to_string(h.nStateVars));
    if (tracing()) print_call(h, task);
    if (const char* message = expected_stop(h, task)) {
      // The host's process would end here: so does the sequence.
      expect_process_stop([&] { call_user_mod(h, task); }, message, kStopChildSeconds);
      return;
    }
    if (task == 2) {
      const std::int64_t n = requested_substeps(h);
      if (substeps + n > kMaxSubstepsPerInput) continue;
      substeps += n;
    }

    const std::vector<double> StVarEnd_before = h.StVarEnd.copy();
    checked_call(h, task);
    if (task == 2 && (flags & 0x80)) check_repeatable(h, StVarEnd_before);
    if (task == 2 && !(flags & 0x01)) {
      // The step is accepted: its end state starts the next one.
      std::memcpy(h.Sig0.get(), h.SigEnd.get(), 6 * sizeof(double));
      *h.Pw0.get() = *h.PwEnd.get();
      std::memcpy(h.StVar0.get(), h.StVarEnd.get(), h.state_extent * sizeof(double));
    }
  }
}

}  // namespace
}  // namespace tervalin::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The library writes its logs into PlaxisUdsmOutput in the working
  // directory. The error log gains lines with every call; the fuzz build of
  // the library moves it aside at 1 MiB (TERVALIN_ERROR_LOG_BOUND), so the
  // trace's formatting and the log's bound are fuzzed too while the two
  // files stay within about 2 MiB. The user log is restarted by every
  // initialisation of the report point and stays small.
  tervalin::fuzz::install_stop_guards();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tervalin::fuzz::run_input(data, size);
  return 0;
}
