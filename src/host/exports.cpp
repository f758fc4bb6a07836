// The exports (declared in include/tervalin/host_interface.h): thin C
// shells over the C++ core. Every body runs through
// run_export, which keeps exceptions from crossing into the host and runs
// the body under the library's own floating-point state (host/fp_state.h).
#include <string_view>

#include "diagnostics/log_files.h"
#include "diagnostics/process_stop.h"
#include "host/catalogue.h"
#include "host/dispatch.h"
#include "host/fp_state.h"
#include "tervalin/host_interface.h"

namespace {

constexpr std::string_view kMsgInvalidModel = "ERROR - SR User_Mod: invalid model number iMod";

// The catalogue exports do no floating-point arithmetic; they run under the
// same scope so that no export depends on the caller's state, whatever is
// added to them later.
template <class Body>
void run_export(Body&& body) noexcept {
  try {
    const tervalin::FpStateScope fp_state;
    body();
  } catch (...) {
    // Nothing below throws; this keeps a fault from unwinding into the host.
  }
}

}  // namespace

extern "C" {

TERVALIN_API void USER_MOD(std::int32_t* iTask, std::int32_t* iMod, std::int32_t* iUndrained,
                           std::int32_t* /*iArg4*/, std::int32_t* /*iArg5*/, std::int32_t* iPos1,
                           std::int32_t* iPos2, double* /*rArg8*/, double* /*rArg9*/,
                           double* /*rArg10*/, double* /*rArg11*/, double* /*rArg12*/,
                           double* Props, double* Sig0, double* Pw0, double* StVar0,
                           double* dStrain, double* Dmat, double* Kw, double* SigEnd, double* PwEnd,
                           double* StVarEnd, std::int32_t* iPlastic, std::int32_t* nStateVars,
                           std::int32_t* iAttr1, std::int32_t* iAttr2, std::int32_t* iAttr3,
                           std::int32_t* iAttr4, std::int32_t* /*iPathCodes*/,
                           std::int32_t* /*nPathCodes*/, std::int32_t* /*iErrorFlag*/) {
  run_export([&] {
    // The lines of this call are written when it ends.
    tervalin::FileTrace trace;
    if (*iMod != 1) {
      tervalin::stop_process(trace, kMsgInvalidModel, tervalin::StopLogLine::None);
    }
    const tervalin::UserModArgs args{iTask,    iUndrained, iPos1,  iPos2,  Props,  Sig0,  Pw0,
                                     StVar0,   dStrain,    Dmat,   Kw,     SigEnd, PwEnd, StVarEnd,
                                     iPlastic, nStateVars, iAttr1, iAttr2, iAttr3, iAttr4};
    tervalin::run_user_mod(args, trace);
  });
}

TERVALIN_API void GETMODELCOUNT(std::int32_t* nModels) {
  run_export([&] { *nModels = tervalin::kModelCount; });
}

TERVALIN_API void GETMODELNAME(std::int32_t* iModel, char* ModelName, std::int64_t nLength) {
  run_export([&] {
    tervalin::write_counted_text(tervalin::model_name_text(*iModel), ModelName, nLength);
  });
}

TERVALIN_API void GETPARAMCOUNT(std::int32_t* iModel, std::int32_t* nParams) {
  run_export([&] { *nParams = tervalin::param_count(*iModel); });
}

TERVALIN_API void GETPARAMNAME(std::int32_t* iModel, std::int32_t* iParam, char* ParamName) {
  run_export([&] {
    tervalin::write_counted_text(tervalin::param_name_text(*iModel, *iParam), ParamName,
                                 tervalin::kCatalogueBufferLength);
  });
}

TERVALIN_API void GETPARAMUNIT(std::int32_t* iModel, std::int32_t* iParam, char* Units) {
  run_export([&] {
    tervalin::write_counted_text(tervalin::param_unit_text(*iModel, *iParam), Units,
                                 tervalin::kCatalogueBufferLength);
  });
}

TERVALIN_API void GETSTATEVARCOUNT(std::int32_t* iModel, std::int32_t* nVars) {
  run_export([&] { *nVars = tervalin::state_var_count(*iModel); });
}

TERVALIN_API void GETSTATEVARNAME(std::int32_t* iModel, std::int32_t* iVar, char* Name) {
  run_export([&] {
    tervalin::write_plain_text(tervalin::state_var_name_text(*iModel, *iVar), Name,
                               tervalin::kCatalogueBufferLength);
  });
}

// Lower-case aliases of the two counts, for hosts that resolve them by these
// names (the GeoMechanics application of Kratos Multiphysics refuses a
// library without getparamcount). They are the same functions as the
// upper-case exports, at the same address. GCC finds that the targets never
// throw (their bodies run under run_export) and warns that the aliases do
// not say so; they are declared as the host interface declares them, which
// says nothing of exceptions to a C host, so the warning is silenced here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-attributes"
#endif
TERVALIN_API void getparamcount(std::int32_t* iModel, std::int32_t* nParams)
    __attribute__((alias("GETPARAMCOUNT")));
TERVALIN_API void getstatevarcount(std::int32_t* iModel, std::int32_t* nVars)
    __attribute__((alias("GETSTATEVARCOUNT")));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // extern "C"
