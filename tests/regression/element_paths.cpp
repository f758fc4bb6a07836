/*
 * Builds strain-driven element tests, runs each through a host library or directly through the
 * core, and compares the resulting curves. Both runs initialise the state, turn it for a tilted
 * path, then take a fresh stiffness and integrate for every strain increment, with the end values
 * of one step starting the next. Both record their steps through the same row layout, so their
 * curves can be compared column by column. Curves can also be stored as CSV with enough digits for
 * a comparison bit by bit.
 */
#include "regression/element_paths.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "diagnostics/trace.h"
#include "hostlib/host_library.h"
#include "material/elasticity.h"
#include "material/initial_state.h"
#include "material/state_vector.h"

namespace tervalin::regression {
namespace {

void set(PropsVector& p, Param id, double v) { p[static_cast<std::size_t>(id)] = v; }

// n equal increments of d.
void repeat(std::vector<Vec6>& steps, int n, const Vec6& d) {
  for (int k = 0; k < n; ++k) steps.push_back(d);
}

// Relies on the six components of each tensor lying side by side in both Col and StVar, counted
// from the named first one. The sig_x block of the state vector is the centre and goes to the SigC
// columns; the current stress comes from sig.
Row row_of(const double* sig, double pw, const double* stvar) {
  Row r{};
  for (std::size_t k = 0; k < 6; ++k) r[col(Col::sig_xx) + k] = sig[k];
  r[col(Col::pw)] = pw;
  for (std::size_t k = 0; k < 6; ++k) r[col(Col::alpha_x) + k] = stvar[idx(StVar::alpha_x) + k];
  r[col(Col::alpha_scalar)] = stvar[idx(StVar::alpha_scalar)];
  r[col(Col::pm)] = stvar[idx(StVar::pm)];
  r[col(Col::e_current)] = stvar[idx(StVar::e_current)];
  for (std::size_t k = 0; k < 6; ++k) r[col(Col::SigC_x) + k] = stvar[idx(StVar::sig_x) + k];
  r[col(Col::Gamma)] = stvar[idx(StVar::Gamma)];
  r[col(Col::init)] = stvar[idx(StVar::init)];
  return r;
}

// Turns the anisotropy tensor and the centre of a state built by task 1.
void tilt_state(const ElementPath& path, double* stvar) {
  // The path's Sig0 is already turned when the path is built, so only the state tensors follow
  // here. Scalars such as pm and the void ratio do not depend on the axes and stay as they are.
  if (!path.tilted) return;
  for (StVar first : {StVar::alpha_x, StVar::sig_x}) {
    Vec6 v;
    for (std::size_t k = 0; k < 6; ++k) v[k] = stvar[idx(first) + k];
    const Vec6 turned = rotated(path.rotation, v, false);
    for (std::size_t k = 0; k < 6; ++k) stvar[idx(first) + k] = turned[k];
  }
}

// Stricter than ==: 0.0 and -0.0 differ, while a NaN matches a NaN of the same bits.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Computes R T R^T for a symmetric tensor stored as xx, yy, zz, xy, yz, zx, with R row by row.
// Engineering shear is twice the tensor component, so it is halved going in and doubled coming
// out: 2e-4 enters T as 1e-4 and, under the identity rotation, returns as 2e-4. Stresses pass
// false, strain increments true.
Vec6 rotated(const Rotation& R, const Vec6& v, bool engineering_shear) {
  const double f = engineering_shear ? 0.5 : 1.0;
  const double T[3][3] = {
      {v[0], f * v[3], f * v[5]}, {f * v[3], v[1], f * v[4]}, {f * v[5], f * v[4], v[2]}};
  double out[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) out[i][j] += R[3 * i + k] * T[k][l] * R[3 * j + l];
  return {out[0][0], out[1][1], out[2][2], out[0][1] / f, out[1][2] / f, out[2][0] / f};
}

Rotation tilt() {
  // 25 degrees about the axis (1, 0.4, -0.7), normalised.
  const double n = std::sqrt(1.0 + 0.16 + 0.49);
  // The matrix below is a rotation only for an axis of unit length. Here n = sqrt(1.65) = 1.2845,
  // giving about (0.7785, 0.3114, -0.5449).
  const double x = 1.0 / n, y = 0.4 / n, z = -0.7 / n;
  const double c = std::cos(25.0 * 3.141592653589793 / 180.0);
  const double s = std::sin(25.0 * 3.141592653589793 / 180.0);
  const double C = 1.0 - c;
  // The axis-angle rotation matrix, row by row, as rotated() indexes it with 3 * i + k.
  return {c + x * x * C,     x * y * C - z * s, x * z * C + y * s, y * x * C + z * s, c + y * y * C,
          y * z * C - x * s, z * x * C - y * s, z * y * C + x * s, c + z * z * C};
}

// Common base of the paths. OCR and POP are both zero here, and a path that wants a preload sets
// one of them on its own copy.
PropsVector soft_clay_props() {
  PropsVector p{};
  set(p, Param::kappa, 0.02);
  set(p, Param::nu, 0.2);
  set(p, Param::lambda, 0.2);
  set(p, Param::M_c, 1.2);
  set(p, Param::M_e, 0.9);
  set(p, Param::N_c, 1.0);
  set(p, Param::n_y, 2);
  set(p, Param::r_y, 2);
  set(p, Param::n_p, 2);
  set(p, Param::m_p, 1.5);
  set(p, Param::mu, 10);
  set(p, Param::psi_r, 0.5);
  set(p, Param::a_r, 1);
  set(p, Param::b_r, 1);
  set(p, Param::alpha_0, 0.2);
  set(p, Param::h_l, 0.01);
  set(p, Param::phi_1, 0);
  set(p, Param::e_0, 1.2);
  set(p, Param::OCR, 0);
  set(p, Param::POP, 0);
  set(p, Param::StepSize, 4);
  return p;
}

std::vector<ElementPath> element_paths() {
  std::vector<ElementPath> paths;
  const std::array<double, 6> k0{-60, -100, -60, 0, 0, 0};
  // Undrained triaxial compression at constant volume: axial shortening,
  // lateral extension of half of it (host sign: compression negative).
  const Vec6 triaxial{1e-4, -2e-4, 1e-4, 0, 0, 0};

  // The fourth value is iUndrained: 1 for an undrained path, 0 for a drained one.
  ElementPath ocr2{"ocr2_undrained_triaxial", soft_clay_props(), k0, 1, {}};
  set(ocr2.props, Param::OCR, 2);
  // 100 steps of -2e-4 reach 2 % axial shortening, and 1e-4 - 2e-4 + 1e-4 = 0 keeps the volume.
  repeat(ocr2.dStrain, 100, triaxial);
  paths.push_back(ocr2);

  ElementPath pop{"pop30_undrained_triaxial", soft_clay_props(), k0, 1, {}};
  set(pop.props, Param::POP, 30);
  repeat(pop.dStrain, 100, triaxial);
  paths.push_back(pop);

  // Drained oedometer: 2 % axial compression, 0.6 % back, 2 % again.
  ElementPath oedo{"oedometer_load_unload_reload", soft_clay_props(), k0, 0, {}};
  // 40 * 5e-4 = 2 % down, 30 * 2e-4 = 0.6 % back, then 2 % down again, ending at 3.4 %. The reload
  // therefore passes the strain where unloading began.
  repeat(oedo.dStrain, 40, {0, -5e-4, 0, 0, 0, 0});
  repeat(oedo.dStrain, 30, {0, 2e-4, 0, 0, 0, 0});
  repeat(oedo.dStrain, 40, {0, -5e-4, 0, 0, 0, 0});
  paths.push_back(oedo);

  // Undrained simple shear, two cycles of +-0.5 % engineering shear strain
  // from the K0 state.
  ElementPath shear{"undrained_simple_shear_cycles", soft_clay_props(), k0, 1, {}};
  const Vec6 up{0, 0, 0, 2.5e-4, 0, 0}, down{0, 0, 0, -2.5e-4, 0, 0};
  // 20 * 2.5e-4 = 0.5 % brings the strain to its upper peak. Each 40 steps then swing from one
  // peak to the other, and the last 20 return it to zero, 200 steps in all.
  repeat(shear.dStrain, 20, up);
  for (int cycle = 0; cycle < 2; ++cycle) {
    repeat(shear.dStrain, 40, down);
    repeat(shear.dStrain, 40, up);
  }
  repeat(shear.dStrain, 20, down);
  paths.push_back(shear);

  // Initial stresses with shear: OCR and POP act on the normal stresses
  // alone. Undrained simple shear from there, a cycle and a half.
  const std::array<double, 6> k0_shear{-60, -100, -62, -9, 4, -3};
  ElementPath ocr_shear{"ocr2_sheared_start_simple_shear", soft_clay_props(), k0_shear, 1, {}};
  set(ocr_shear.props, Param::OCR, 2);
  repeat(ocr_shear.dStrain, 20, up);
  repeat(ocr_shear.dStrain, 40, down);
  repeat(ocr_shear.dStrain, 20, up);
  paths.push_back(ocr_shear);

  ElementPath pop_shear{"pop30_sheared_start_simple_shear", soft_clay_props(), k0_shear, 1, {}};
  set(pop_shear.props, Param::POP, 30);
  // The same increments as the OCR path, so the two differ only in name and preload.
  pop_shear.dStrain = ocr_shear.dStrain;
  paths.push_back(pop_shear);

  // Tilted bedding: the K0 sample and its state turned about an oblique
  // axis, then drained triaxial compression along the turned vertical axis,
  // unloading and reloading beyond it. Poisson's ratio 0.3, where the orders
  // of the shear modulus's factors round differently; three sub-steps a
  // step, so that the sub-step's strain is not an exact fraction.
  ElementPath tilted{"tilted_bedding_drained_triaxial", soft_clay_props(), {}, 0, {}};
  set(tilted.props, Param::nu, 0.3);
  set(tilted.props, Param::StepSize, 3);
  tilted.tilted = true;
  tilted.rotation = tilt();
  const Vec6 turned_k0 = rotated(tilted.rotation, {-60, -100, -60, 0, 0, 0}, false);
  for (std::size_t k = 0; k < 6; ++k) tilted.Sig0[k] = turned_k0[k];
  // Engineering shear this time, unlike the stress above: the wrong flag would leave the turned
  // shear strains off by a factor of two.
  const Vec6 load = rotated(tilted.rotation, {2e-4, -8e-4, 2e-4, 0, 0, 0}, true);
  Vec6 unload;
  // Half a load step backwards: 40 steps load to 3.2 % along the turned axis, 20 steps take back
  // 0.8 %, and the reload ends at 5.6 %.
  for (std::size_t k = 0; k < 6; ++k) unload[k] = -0.5 * load[k];
  repeat(tilted.dStrain, 40, load);
  repeat(tilted.dStrain, 20, unload);
  repeat(tilted.dStrain, 40, load);
  paths.push_back(tilted);
  return paths;
}

Curve run_through_library(const std::string& library, const ElementPath& path) {
  host::HostLibrary lib(library);
  host::HostCall c;
  for (std::size_t k = 0; k < kNumParams; ++k) c.Props[k] = path.props[k];
  c.iUndrained = path.iUndrained;
  for (std::size_t k = 0; k < 6; ++k) c.Sig0[k] = path.Sig0[k];
  c.iTask = 1;
  c.call(lib);
  // Read after task 1, which fills in the state variables, and turned before the first step, so
  // every later call sees the tilted state.
  std::array<double, 20> sig = c.Sig0;
  std::array<double, 50> stvar = c.StVar0;
  tilt_state(path, stvar.data());
  double pw = 0;

  Curve curve;
  for (const Vec6& d : path.dStrain) {
    c.Sig0 = sig;
    c.StVar0 = stvar;
    c.Pw0 = pw;
    // Task 3 computes the stiffness from the stress and state just loaded, and task 2 follows on
    // the same call object. run_through_core keeps this order; changing it in one place would make
    // the curves differ.
    c.iTask = 3;
    c.call(lib);
    for (std::size_t k = 0; k < 6; ++k) c.dStrain[k] = d[k];
    c.iTask = 2;
    c.call(lib);
    sig = c.SigEnd;
    stvar = c.StVarEnd;
    pw = c.PwEnd;
    curve.push_back(row_of(sig.data(), pw, stvar.data()));
  }
  return curve;
}

Curve run_through_core(const ElementPath& path, IntegrationStats& stats) {
  const Parameters prm = unpack_parameters(path.props.data());
  const InitialState init = compute_initial_state(prm, path.Sig0.data());
  std::array<double, 6> sig = path.Sig0;
  StateVector stvar = init.StVar;
  tilt_state(path, stvar.data());
  double pw = 0;
  SilentTrace silent;
  Curve curve;
  for (const Vec6& d : path.dStrain) {
    const ElasticStiffness el =
        elastic_stiffness(prm, sig.data(), stvar[idx(StVar::e_current)], path.iUndrained);
    // The step reads its start values through pointers while it writes its results, so the end
    // values get arrays of their own and are copied back only afterwards.
    std::array<double, 6> sig_end{};
    StateVector stvar_end{};
    double pw_end = 0;
    std::int32_t iPlastic = 0;
    IntegrateStep(prm,
                  StepInput{path.iUndrained, sig.data(), pw, stvar.data(), d.data(), el.Dmat.data(),
                            el.Kw, static_cast<std::int32_t>(kNumStateVars)},
                  StepOutput{sig_end.data(), &pw_end, stvar_end.data(), &iPlastic}, silent, &stats);
    sig = sig_end;
    stvar = stvar_end;
    pw = pw_end;
    curve.push_back(row_of(sig.data(), pw, stvar.data()));
  }
  return curve;
}

void write_csv(const std::string& file, const Curve& curve) {
  std::ofstream out(file);
  for (std::size_t j = 0; j < kNumColumns; ++j) out << (j ? "," : "") << kColumnNames[j];
  out << '\n';
  for (const Row& r : curve) {
    for (std::size_t j = 0; j < kNumColumns; ++j) {
      char buf[64];
      // Without a precision, to_chars gives the shortest text that reads back as the same double,
      // which exact tolerances depend on. 64 characters are ample for that.
      const auto res = std::to_chars(buf, buf + sizeof buf, r[j]);
      out << (j ? "," : "") << std::string(buf, res.ptr);
    }
    out << '\n';
  }
}

Curve read_csv(const std::string& file) {
  std::ifstream in(file);
  Curve curve;
  std::string line;
  // A file that cannot be opened gives an empty curve, which compare_curves reports as a differing
  // row count. The header is skipped without a check, so columns are taken by position.
  if (!std::getline(in, line)) return curve;  // header
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    Row r{};
    std::stringstream ss(line);
    std::string item;
    // Missing trailing values stay zero and surplus ones are ignored; text that is not a number
    // makes stod throw.
    for (std::size_t j = 0; j < kNumColumns && std::getline(ss, item, ','); ++j)
      r[j] = std::stod(item);
    curve.push_back(r);
  }
  return curve;
}

// Returns one line per deviation; an empty result means the curves agree. Curves of different
// length are not compared further, because their rows cannot be paired.
std::vector<std::string> compare_curves(const Curve& reference, const Curve& actual,
                                        const Tolerances& tol) {
  std::vector<std::string> findings;
  if (reference.size() != actual.size()) {
    findings.push_back("row count " + std::to_string(actual.size()) + " instead of " +
                       std::to_string(reference.size()));
    return findings;
  }
  for (std::size_t i = 0; i < reference.size(); ++i) {
    for (std::size_t j = 0; j < kNumColumns; ++j) {
      const double r = reference[i][j], a = actual[i][j];
      // The two tolerances add up: abs = 0.01 and rel = 0.001 at r = -200 allow 0.01 + 0.2 = 0.21.
      const double bound = tol[j].abs + tol[j].rel * std::fabs(r);
      const bool exact = tol[j].abs == 0 && tol[j].rel == 0;
      // Zero tolerances ask for identical bits. Otherwise the negated <= also reports a NaN, for
      // which every ordered comparison is false.
      if (exact ? !same_bits(a, r) : !(std::fabs(a - r) <= bound)) {
        std::ostringstream os;
        // 17 significant digits tell any two different doubles apart, so an exact mismatch never
        // prints as two equal numbers.
        os.precision(17);
        os << "step " << i + 1 << ", " << kColumnNames[j] << ": " << a << " instead of " << r
           << " (bound " << bound << ")";
        findings.push_back(os.str());
      }
    }
  }
  return findings;
}

}  // namespace tervalin::regression
