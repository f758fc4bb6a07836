// Element paths through the library's exports, for comparing the Windows DLL
// with the Linux library.
//
//   element_path [STATE] [LIBRARY]  runs the paths, one line per step
//   element_path --stop [LIBRARY]   initialises the report point with OCR
//                                   and POP together, which stops the process
//   element_path --compare A B TOL [MIN_SAME]
//                                   compares two such outputs
//
// STATE is the floating-point state the paths are run from, as a host may
// call with it: --thread (a new thread, on Windows one made by CreateThread,
// which starts with the 53-bit x87 precision of Windows), --x87 WORD (the x87
// control word, e.g. 0x27F) and --mxcsr VALUE (e.g. 0x9FC0 for flush-to-zero
// and denormals-are-zero), in any combination. The state the paths start
// from is written to the standard error stream.
//
// A path initialises one stress point (task 1), then per step asks for the
// elastic stiffness (task 3) and integrates the step (task 2) with that
// stiffness, as the host does, and carries the end state into the next step.
// Every line names its path and step and holds the step's Dmat, Kw, SigEnd,
// PwEnd and StVarEnd, each real written with 17 significant digits (the
// shortest form that reads back to the same double on any platform).
//
// The compare mode reads the lines of both outputs in order and requires
// the same labels and, value by value, |a - b| <= TOL * scale, with scale
// the larger of |a|, |b| and the largest magnitude on that line within the
// same group (Dmat, SigEnd, StVarEnd, ...). Scaling by the group keeps a
// component that cancels to nearly zero (a shear stress, a deviator) from
// turning a last-bit difference into a large relative one. Non-finite
// values must match in kind. It prints the largest relative difference it
// found, per path as well, and the share of values that are the same double
// in both, and exits with 1 if any value is beyond TOL or that share is below
// MIN_SAME (a fraction, 0 by default).
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "abi/caller_fp_state.h"
#include "hostlib/host_library.h"

namespace {

using tervalin::host::HostCall;
using tervalin::host::HostLibrary;
using tervalin::testing_support::CallerFpState;

constexpr int kStateVars = 17;

// A lightly over-consolidated clay; the values sit in the usual range of
// the model's parameters, not at any edge.
constexpr std::array<double, 21> kProps = {
    0.01,  // kappa
    0.25,  // nu
    0.08,  // lambda
    1.2,   // M_c
    0.9,   // M_e
    1.1,   // N_c
    1.7,   // n_y
    2.2,   // r_y
    1.4,   // n_p
    1.6,   // m_p
    5.0,   // mu
    0.1,   // psi_r
    2.0,   // a_r
    1.3,   // b_r
    0.2,   // alpha_0
    0.5,   // h_l
    0.0,   // phi_1: the default, from h_l
    0.8,   // e_0
    1.3,   // OCR
    0.0,   // POP
    10.0,  // StepSize: ten sub-steps
};

struct Stage {
  int steps;
  std::array<double, 6> dStrain;  // host sign, engineering shear strains
};

struct Path {
  const char* name;
  bool report_point;  // stress point (1, 1): task 1 writes the user log's report
  int iUndrained;
  double step_size;            // Props StepSize for this path
  std::array<double, 6> Sig0;  // host sign
  std::vector<Stage> stages;
};

std::vector<Path> paths() {
  return {
      // Oedometric loading past the preconsolidation, unloading, reloading.
      {"oedometer",
       true,
       0,
       10.0,
       {-60, -100, -60, 0, 0, 0},
       {{40, {0, -0.0005, 0, 0, 0, 0}},
        {10, {0, 0.0004, 0, 0, 0, 0}},
        {20, {0, -0.0006, 0, 0, 0, 0}}}},
      // Drained simple shear under constant vertical strain, then reversed.
      {"simple_shear",
       false,
       0,
       10.0,
       {-70, -110, -70, -5, 0, 0},
       {{30, {0, 0, 0, 0.001, 0, 0}}, {30, {0, 0, 0, -0.0015, 0, 0}}}},
      // Undrained triaxial compression and extension with a small volume
      // change, so that the pore pressure moves; sub-steps sized from the
      // strain increment.
      {"undrained_triaxial",
       false,
       1,
       -0.2,
       {-80, -120, -80, 0, 0, 0},
       {{40, {0.000195, -0.0004, 0.000195, 0, 0, 0}},
        {40, {-0.000295, 0.0006, -0.000295, 0, 0, 0}}}},
      // A general increment with all shear components.
      {"general",
       false,
       0,
       10.0,
       {-90, -100, -80, -4, 3, -2},
       {{30, {0.0001, -0.0003, 0.00005, 0.0004, -0.0002, 0.0001}}}},
      // Drained triaxial compression from a lightly anisotropic stress, lateral
      // strains as they come out of a drained test.
      {"drained_triaxial",
       false,
       0,
       10.0,
       {-100, -130, -100, 0, 0, 0},
       {{30, {0.00008, -0.0004, 0.00008, 0, 0, 0}}}},
      // Oedometric loading, then unloading far towards the apex of the
      // surface: the image point of the inside steps lies near the tip.
      {"unloading_to_apex",
       false,
       0,
       10.0,
       {-60, -100, -60, 0, 0, 0},
       {{20, {0, -0.0005, 0, 0, 0, 0}}, {30, {0, 0.0004, 0, 0, 0, 0}}}},
  };
}

void put(std::string& line, double v) {
  line += ' ';
  if (std::isnan(v)) {
    line += "nan";
  } else if (std::isinf(v)) {
    line += v < 0 ? "-inf" : "inf";
  } else {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    line.append(buf, r.ptr);
  }
}

template <std::size_t N>
void put_group(std::string& line, const char* label, const std::array<double, N>& v,
               std::size_t n = N) {
  line += ' ';
  line += label;
  for (std::size_t i = 0; i < n; ++i) put(line, v[i]);
}

void put_group(std::string& line, const char* label, double v) {
  line += ' ';
  line += label;
  put(line, v);
}

int write_paths(const HostLibrary& lib) {
  for (const Path& path : paths()) {
    HostCall call;
    std::copy(kProps.begin(), kProps.end(), call.Props.begin());
    call.Props[20] = path.step_size;
    call.iUndrained = path.iUndrained;
    call.nStateVars = kStateVars;
    std::copy(path.Sig0.begin(), path.Sig0.end(), call.Sig0.begin());
    call.iPos1 = path.report_point ? 1 : 2;
    call.iPos2 = path.report_point ? 1 : 3;

    call.iTask = 1;
    call.call(lib);
    std::string init = std::string(path.name) + " init";
    put_group(init, "StVar0", call.StVar0, kStateVars);
    std::printf("%s\n", init.c_str());

    int step = 0;
    for (const Stage& stage : path.stages) {
      for (int k = 0; k < stage.steps; ++k) {
        ++step;
        call.iTask = 3;
        call.call(lib);
        std::copy(stage.dStrain.begin(), stage.dStrain.end(), call.dStrain.begin());
        call.iTask = 2;
        call.call(lib);
        std::string line = std::string(path.name) + " " + std::to_string(step);
        put_group(line, "Dmat", call.Dmat);
        put_group(line, "Kw", call.Kw);
        put_group(line, "SigEnd", call.SigEnd, 6);
        put_group(line, "PwEnd", call.PwEnd);
        put_group(line, "StVarEnd", call.StVarEnd, kStateVars);
        std::printf("%s\n", line.c_str());
        // The end of this step is the start of the next.
        std::copy(call.SigEnd.begin(), call.SigEnd.begin() + 6, call.Sig0.begin());
        std::copy(call.StVarEnd.begin(), call.StVarEnd.begin() + kStateVars, call.StVar0.begin());
        call.Pw0 = call.PwEnd;
      }
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int run_paths(const std::string& library, const CallerFpState& state) {
  HostLibrary lib(library);
  int status = 0;
  tervalin::testing_support::with_caller_fp_state(state, [&] {
    std::fprintf(stderr, "element_path: x87 control word 0x%X, MXCSR 0x%X%s\n",
                 unsigned{tervalin::read_x87_control_word()}, unsigned{tervalin::read_mxcsr()},
                 state.new_thread ? ", on a new thread" : "");
    status = write_paths(lib);
  });
  return status;
}

// Task 1 at the report point with a parameter combination the library
// rejects: the library ends the process, so this returns only if it did not.
int run_stop(const std::string& library) {
  HostLibrary lib(library);
  HostCall call;
  std::copy(kProps.begin(), kProps.end(), call.Props.begin());
  call.Props[18] = 2.0;   // OCR
  call.Props[19] = 10.0;  // POP
  call.Sig0 = {-60, -100, -60, 0, 0, 0};
  call.iTask = 1;
  call.call(lib);
  std::printf("the library did not stop the process\n");
  return 0;
}

// One output line: the path, the step and the groups of values.
struct Group {
  std::string label;
  std::vector<double> values;
};
struct Record {
  std::string path, step;
  std::vector<Group> groups;
};

bool read_number(const std::string& t, double& v) {
  if (t == "nan") {
    v = std::nan("");
    return true;
  }
  if (t == "inf" || t == "-inf") {
    v = t[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  char* end = nullptr;
  v = std::strtod(t.c_str(), &end);
  return end != t.c_str() && *end == '\0';
}

Record parse(const std::string& line) {
  Record r;
  std::istringstream in(line);
  in >> r.path >> r.step;
  for (std::string t; in >> t;) {
    double v = 0;
    if (read_number(t, v) && !r.groups.empty()) {
      r.groups.back().values.push_back(v);
    } else {
      r.groups.push_back({t, {}});
    }
  }
  return r;
}

bool same_layout(const Record& a, const Record& b) {
  if (a.path != b.path || a.step != b.step || a.groups.size() != b.groups.size()) return false;
  for (std::size_t g = 0; g < a.groups.size(); ++g) {
    if (a.groups[g].label != b.groups[g].label ||
        a.groups[g].values.size() != b.groups[g].values.size())
      return false;
  }
  return true;
}

double group_scale(const Group& a, const Group& b) {
  double s = 0;
  for (double v : a.values)
    if (std::isfinite(v)) s = std::max(s, std::fabs(v));
  for (double v : b.values)
    if (std::isfinite(v)) s = std::max(s, std::fabs(v));
  return s;
}

double relative_difference(double x, double y, double scale) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    const bool same = (std::isnan(x) && std::isnan(y)) || x == y;
    return same ? 0 : HUGE_VAL;
  }
  const double s = std::max({std::fabs(x), std::fabs(y), scale});
  return s > 0 ? std::fabs(x - y) / s : 0;
}

int compare(const std::string& a_path, const std::string& b_path, double tol, double min_same) {
  std::ifstream a(a_path), b(b_path);
  if (!a || !b) {
    std::fprintf(stderr, "cannot read %s or %s\n", a_path.c_str(), b_path.c_str());
    return 2;
  }
  double worst = 0;
  std::string worst_where = "none";
  long values = 0, differing = 0, beyond = 0, lines = 0, non_finite = 0;
  // Per path: values, differing values, largest relative difference.
  std::vector<std::string> path_order;
  std::map<std::string, std::array<double, 3>> per_path;
  for (std::string la, lb;;) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) break;
    ++lines;
    const Record ra = parse(la), rb = parse(lb);
    if (more_a != more_b || !same_layout(ra, rb)) {
      std::printf("line %ld differs in layout:\n  %s\n  %s\n", lines, la.c_str(), lb.c_str());
      return 1;
    }
    if (!per_path.count(ra.path)) path_order.push_back(ra.path);
    std::array<double, 3>& pp = per_path[ra.path];
    for (std::size_t g = 0; g < ra.groups.size(); ++g) {
      const Group& ga = ra.groups[g];
      const Group& gb = rb.groups[g];
      const double scale = group_scale(ga, gb);
      for (std::size_t i = 0; i < ga.values.size(); ++i) {
        ++values;
        pp[0] += 1;
        if (!std::isfinite(ga.values[i])) ++non_finite;
        const double rel = relative_difference(ga.values[i], gb.values[i], scale);
        if (rel > 0) ++differing;
        if (rel > 0) pp[1] += 1;
        pp[2] = std::max(pp[2], rel);
        if (rel > tol) ++beyond;
        if (rel > worst) {
          worst = rel;
          worst_where = ra.path + " " + ra.step + " " + ga.label + "[" + std::to_string(i) + "]";
        }
      }
    }
  }
  std::printf(
      "compared %ld values (%ld not finite) on %ld lines: %ld differ, the largest "
      "relative difference is %.3g (at %s); %ld beyond %.3g\n",
      values, non_finite, lines, differing, worst, worst_where.c_str(), beyond, tol);
  for (const std::string& p : path_order) {
    const std::array<double, 3>& pp = per_path[p];
    std::printf("  %-20s %6.0f values, %6.0f differ, largest relative difference %.3g\n", p.c_str(),
                pp[0], pp[1], pp[2]);
  }
  const double same = values > 0 ? 1.0 - static_cast<double>(differing) / values : 0.0;
  std::printf("the same double: %.4f %% of the values (at least %.4f %% required)\n", 100 * same,
              100 * min_same);
  return beyond == 0 && values > 0 && same >= min_same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--compare") {
      if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s --compare A B TOL [MIN_SAME]\n", argv[0]);
        return 2;
      }
      return compare(argv[2], argv[3], std::strtod(argv[4], nullptr),
                     argc == 6 ? std::strtod(argv[5], nullptr) : 0.0);
    }
    if (first == "--stop") {
      return run_stop(argc > 2 ? argv[2] : tervalin::host::default_library_path());
    }
    CallerFpState state;
    std::string library = tervalin::host::default_library_path();
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--thread") {
        state.new_thread = true;
      } else if ((a == "--x87" || a == "--mxcsr") && i + 1 < argc) {
        const std::uint32_t v = tervalin::testing_support::parse_register_value(argv[++i]);
        if (a == "--x87") {
          state.x87 = static_cast<std::uint16_t>(v);
        } else {
          state.mxcsr = v;
        }
      } else {
        library = a;
      }
    }
    return run_paths(library, state);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "element_path: %s\n", e.what());
    return 2;
  }
}
