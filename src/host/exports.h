#pragma once
// The entry points the host calls, with undecorated C names: the eight of
// the PLAXIS host and two lower-case aliases of the counts.
//
// Every argument is passed by reference except the model-name buffer length
// of GETMODELNAME, a 64-bit integer by value. Integers are 32-bit signed,
// reals 64-bit IEEE doubles. Character buffers are fixed-length, blank-padded
// and not zero-terminated.
#include <cstdint>

#if defined(_WIN32)
#define TERVALIN_EXPORT __declspec(dllexport)
#else
#define TERVALIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// The constitutive entry point: 31 arguments, all by reference. Arguments 4,
// 5, 8 to 12 and 29 to 31 are received and never dereferenced.
TERVALIN_EXPORT void USER_MOD(std::int32_t* iTask, std::int32_t* iMod, std::int32_t* iUndrained,
                              std::int32_t* iArg4, std::int32_t* iArg5, std::int32_t* iPos1,
                              std::int32_t* iPos2, double* rArg8, double* rArg9, double* rArg10,
                              double* rArg11, double* rArg12, double* Props, double* Sig0,
                              double* Pw0, double* StVar0, double* dStrain, double* Dmat,
                              double* Kw, double* SigEnd, double* PwEnd, double* StVarEnd,
                              std::int32_t* iPlastic, std::int32_t* nStateVars,
                              std::int32_t* iAttr1, std::int32_t* iAttr2, std::int32_t* iAttr3,
                              std::int32_t* iAttr4, std::int32_t* iPathCodes,
                              std::int32_t* nPathCodes, std::int32_t* iErrorFlag);

TERVALIN_EXPORT void GETMODELCOUNT(std::int32_t* nModels);
TERVALIN_EXPORT void GETMODELNAME(std::int32_t* iModel, char* ModelName, std::int64_t nLength);
TERVALIN_EXPORT void GETPARAMCOUNT(std::int32_t* iModel, std::int32_t* nParams);
TERVALIN_EXPORT void GETPARAMNAME(std::int32_t* iModel, std::int32_t* iParam, char* ParamName);
TERVALIN_EXPORT void GETPARAMUNIT(std::int32_t* iModel, std::int32_t* iParam, char* Units);
TERVALIN_EXPORT void GETSTATEVARCOUNT(std::int32_t* iModel, std::int32_t* nVars);
TERVALIN_EXPORT void GETSTATEVARNAME(std::int32_t* iModel, std::int32_t* iVar, char* Name);

// GETPARAMCOUNT and GETSTATEVARCOUNT under the lower-case names the Kratos
// GeoMechanics host resolves: the same functions, the same arguments.
TERVALIN_EXPORT void getparamcount(std::int32_t* iModel, std::int32_t* nParams) noexcept;
TERVALIN_EXPORT void getstatevarcount(std::int32_t* iModel, std::int32_t* nVars) noexcept;

}  // extern "C"
