// The eight exports: thin C shells over the C++ core. No exception may cross
// into the host, so every body is wrapped; the core itself is noexcept.
#include "host/exports.h"

#include <string_view>

#include "diagnostics/log_files.h"
#include "diagnostics/process_stop.h"
#include "host/catalogue.h"
#include "host/dispatch.h"

namespace {

constexpr std::string_view kMsgInvalidModel = "ERROR - SR User_Mod: invalid model number iMod";

}  // namespace

extern "C" {

TERVALIN_EXPORT void USER_MOD(std::int32_t* iTask, std::int32_t* iMod, std::int32_t* iUndrained,
                              std::int32_t* /*iArg4*/, std::int32_t* /*iArg5*/, std::int32_t* iPos1,
                              std::int32_t* iPos2, double* /*rArg8*/, double* /*rArg9*/,
                              double* /*rArg10*/, double* /*rArg11*/, double* /*rArg12*/,
                              double* Props, double* Sig0, double* Pw0, double* StVar0,
                              double* dStrain, double* Dmat, double* Kw, double* SigEnd,
                              double* PwEnd, double* StVarEnd, std::int32_t* iPlastic,
                              std::int32_t* nStateVars, std::int32_t* iAttr1, std::int32_t* iAttr2,
                              std::int32_t* iAttr3, std::int32_t* iAttr4,
                              std::int32_t* /*iPathCodes*/, std::int32_t* /*nPathCodes*/,
                              std::int32_t* /*iErrorFlag*/) {
  try {
    // The lines of this call are written when it ends.
    tervalin::FileTrace trace;
    if (*iMod != 1) {
      tervalin::stop_process(trace, kMsgInvalidModel, tervalin::StopLogLine::None);
    }
    const tervalin::UserModArgs args{iTask,    iUndrained, iPos1,  iPos2,  Props,  Sig0,  Pw0,
                                     StVar0,   dStrain,    Dmat,   Kw,     SigEnd, PwEnd, StVarEnd,
                                     iPlastic, nStateVars, iAttr1, iAttr2, iAttr3, iAttr4};
    tervalin::run_user_mod(args, trace);
  } catch (...) {
    // Nothing below throws; this keeps a fault from unwinding into the host.
  }
}

TERVALIN_EXPORT void GETMODELCOUNT(std::int32_t* nModels) {
  try {
    *nModels = tervalin::kModelCount;
  } catch (...) {
  }
}

TERVALIN_EXPORT void GETMODELNAME(std::int32_t* iModel, char* ModelName, std::int64_t nLength) {
  try {
    tervalin::write_counted_text(tervalin::model_name_text(*iModel), ModelName, nLength);
  } catch (...) {
  }
}

TERVALIN_EXPORT void GETPARAMCOUNT(std::int32_t* iModel, std::int32_t* nParams) {
  try {
    *nParams = tervalin::param_count(*iModel);
  } catch (...) {
  }
}

TERVALIN_EXPORT void GETPARAMNAME(std::int32_t* iModel, std::int32_t* iParam, char* ParamName) {
  try {
    tervalin::write_counted_text(tervalin::param_name_text(*iModel, *iParam), ParamName,
                                 tervalin::kCatalogueBufferLength);
  } catch (...) {
  }
}

TERVALIN_EXPORT void GETPARAMUNIT(std::int32_t* iModel, std::int32_t* iParam, char* Units) {
  try {
    tervalin::write_counted_text(tervalin::param_unit_text(*iModel, *iParam), Units,
                                 tervalin::kCatalogueBufferLength);
  } catch (...) {
  }
}

TERVALIN_EXPORT void GETSTATEVARCOUNT(std::int32_t* iModel, std::int32_t* nVars) {
  try {
    *nVars = tervalin::state_var_count(*iModel);
  } catch (...) {
  }
}

TERVALIN_EXPORT void GETSTATEVARNAME(std::int32_t* iModel, std::int32_t* iVar, char* Name) {
  try {
    tervalin::write_plain_text(tervalin::state_var_name_text(*iModel, *iVar), Name,
                               tervalin::kCatalogueBufferLength);
  } catch (...) {
  }
}

}  // extern "C"
