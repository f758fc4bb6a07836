// A stand-in model library for the laboratory's own tests: the eight
// exports of the host's ABI over a linear elastic law, so that the
// laboratory's answers are known in closed form. TERVALIN_FAKE_MODE selects
// a misbehaviour, to show that the laboratory catches it:
//   nonlinear      the stress increment softens with the size of the strain
//                  increment (the chord iteration with the elastic matrix
//                  converges slowly)
//   write-tail     task 2 writes SigEnd[6], beyond the six stresses
//   skip-sigend    task 2 leaves SigEnd[2] unwritten
//   touch-dstrain  task 2 changes dStrain[0]
//   touch-props    task 3 changes Props[25]
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

std::string mode() {
  const char* m = std::getenv("TERVALIN_FAKE_MODE");
  return m ? m : "";
}

// Linear isotropic elasticity with K = 1/kappa (Props[0]) and Poisson's
// ratio Props[1], in the host's column-by-column layout.
void elastic(const double* Props, double* D, double& K, double& G) {
  const double nu = Props[1];
  K = 1.0 / Props[0];
  G = 1.5 * (1.0 - 2.0 * nu) * K / (1.0 + nu);
  for (int i = 0; i < 36; ++i) D[i] = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) D[i + 6 * j] = (i == j ? K + 4.0 * G / 3.0 : K - 2.0 * G / 3.0);
  for (int i = 3; i < 6; ++i) D[i + 6 * i] = G;
}

void write_counted(const char* text, char* buffer, std::int64_t length) {
  const std::size_t n = std::strlen(text);
  std::memset(buffer, ' ', static_cast<std::size_t>(length));
  buffer[0] = static_cast<char>(n);
  std::memcpy(buffer + 1, text, n);
}

const char* kParams[21] = {"@k#",    "@n#",  "@l#",    "M_c#", "M_e#",   "N_c#", "n_y#",
                           "r_y#",   "n_p#", "m_p#",   "@m#",  "psi_r#", "a_r#", "b_r#",
                           "@a#_0#", "h_l#", "phi_1#", "e_0#", "OCR",    "POP",  "StepSize"};
const char* kStates[3] = {"e_current#", "pm", "init"};

}  // namespace

FAKE_EXPORT void USER_MOD(std::int32_t* iTask, std::int32_t*, std::int32_t* iUndrained,
                          std::int32_t*, std::int32_t*, std::int32_t*, std::int32_t*, double*,
                          double*, double*, double*, double*, double* Props, double* Sig0,
                          double* Pw0, double* StVar0, double* dStrain, double* Dmat, double* Kw,
                          double* SigEnd, double* PwEnd, double* StVarEnd, std::int32_t* iPlastic,
                          std::int32_t* nStateVars, std::int32_t*, std::int32_t*, std::int32_t*,
                          std::int32_t*, std::int32_t*, std::int32_t*, std::int32_t*) {
  const std::string m = mode();
  double D[36], K, G;
  elastic(Props, D, K, G);
  switch (*iTask) {
    case 1:
      if (StVar0[2] == 123.0) return;
      StVar0[0] = Props[17];
      StVar0[1] = 0.0;
      StVar0[2] = 123.0;
      return;
    case 3:
    case 6: {
      for (int i = 0; i < 36; ++i) Dmat[i] = D[i];
      const double nu = Props[1];
      *Kw = *iUndrained == 1 ? (149.4999999999999 - (1.0 + nu) / (1.0 - 2.0 * nu)) * (2.0 * G / 3.0)
                             : 0.0;
      if (m == "touch-props") Props[25] = 1.0;
      return;
    }
    case 4:
      *nStateVars = 3;
      return;
    case 2: {
      double norm = 0.0;
      for (int i = 0; i < 6; ++i) norm += dStrain[i] * dStrain[i];
      const double soft = m == "nonlinear" ? 1.0 / (1.0 + 2000.0 * std::sqrt(norm)) : 1.0;
      for (int i = 0; i < 6; ++i) {
        double ds = 0.0;
        for (int j = 0; j < 6; ++j) ds += Dmat[i + 6 * j] * dStrain[j];
        SigEnd[i] = Sig0[i] + soft * ds;
      }
      const double dv = dStrain[0] + dStrain[1] + dStrain[2];
      *PwEnd = *iUndrained == 1 ? *Pw0 + *Kw * dv : *Pw0;
      for (int i = 0; i < *nStateVars; ++i) StVarEnd[i] = StVar0[i];
      StVarEnd[0] = StVar0[0] + (1.0 + StVar0[0]) * dv;
      *iPlastic = 0;
      if (m == "write-tail") SigEnd[6] = 1.0;
      if (m == "skip-sigend") SigEnd[2] = -6.02214076e+299;
      if (m == "touch-dstrain") dStrain[0] += 1e-3;
      return;
    }
    default:
      return;
  }
}

FAKE_EXPORT void GETMODELCOUNT(std::int32_t* n) { *n = 1; }
FAKE_EXPORT void GETMODELNAME(std::int32_t*, char* name, std::int64_t length) {
  write_counted("FAKE", name, length);
}
FAKE_EXPORT void GETPARAMCOUNT(std::int32_t*, std::int32_t* n) { *n = 21; }
FAKE_EXPORT void GETPARAMNAME(std::int32_t*, std::int32_t* i, char* name) {
  write_counted(kParams[*i - 1], name, 255);
}
FAKE_EXPORT void GETPARAMUNIT(std::int32_t*, std::int32_t* i, char* unit) {
  write_counted(*i == 20 ? "F/L^2#" : "-", unit, 255);
}
FAKE_EXPORT void GETSTATEVARCOUNT(std::int32_t*, std::int32_t* n) { *n = 3; }
FAKE_EXPORT void GETSTATEVARNAME(std::int32_t*, std::int32_t* i, char* name) {
  std::memset(name, ' ', 255);
  std::memcpy(name, kStates[*i - 1], std::strlen(kStates[*i - 1]));
}
