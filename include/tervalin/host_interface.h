/* The host interface of the TERVALIN model library: the entry points a
 * finite-element host resolves by name in tervalin.dll or libtervalin.so,
 * their argument lists, and the task codes of USER_MOD. C and C++.
 *
 * Every argument is passed by reference except the model-name buffer length
 * of GETMODELNAME, a 64-bit integer by value. Integers are 32-bit signed,
 * reals 64-bit IEEE doubles. Character buffers are fixed-length,
 * blank-padded and not zero-terminated. Stresses are in kPa.
 *
 * The function types name each entry point's argument list once: the
 * library declares its exports with them, and a host that loads the
 * library casts what it resolves to pointers of them. */
#ifndef TERVALIN_HOST_INTERFACE_H
#define TERVALIN_HOST_INTERFACE_H

#include <stdint.h>

/* The library marks its exports; everyone else declares them plainly (a
 * host resolves them at run time and links nothing). */
#if defined(TERVALIN_BUILDING_LIBRARY)
#if defined(_WIN32)
#define TERVALIN_API __declspec(dllexport)
#else
#define TERVALIN_API __attribute__((visibility("default")))
#endif
#else
#define TERVALIN_API
#endif

/* The task codes of USER_MOD, as the host passes them in iTask. */
enum tervalin_task {
  TERVALIN_TASK_INITIALISE = 1,        /* initial state variables of a stress point */
  TERVALIN_TASK_INTEGRATE = 2,         /* stresses and state variables over a strain increment */
  TERVALIN_TASK_STIFFNESS = 3,         /* elastic stiffness matrix and pore-fluid modulus */
  TERVALIN_TASK_STATE_VAR_COUNT = 4,   /* number of state variables */
  TERVALIN_TASK_MATRIX_ATTRIBUTES = 5, /* the four attribute flags of the stiffness matrix */
  TERVALIN_TASK_STIFFNESS_AGAIN = 6    /* as task 3 */
};

/* The length of the parameter-name, parameter-unit and state-variable-name
 * buffers the host passes to GETPARAMNAME, GETPARAMUNIT and
 * GETSTATEVARNAME. */
#define TERVALIN_NAME_BUFFER_LENGTH 255

#ifdef __cplusplus
extern "C" {
#endif

/* The constitutive entry point: 31 arguments, all by reference. Props holds
 * the 21 parameters, Sig0/SigEnd six stresses (host sign), dStrain six
 * strain increments (engineering shear strains), Dmat 36 reals column by
 * column, StVar0/StVarEnd the state variables. Arguments 4, 5, 8 to 12 and
 * 29 to 31 are received and never dereferenced. */
typedef void tervalin_user_mod(int32_t* iTask, int32_t* iMod, int32_t* iUndrained, int32_t* iArg4,
                               int32_t* iArg5, int32_t* iPos1, int32_t* iPos2, double* rArg8,
                               double* rArg9, double* rArg10, double* rArg11, double* rArg12,
                               double* Props, double* Sig0, double* Pw0, double* StVar0,
                               double* dStrain, double* Dmat, double* Kw, double* SigEnd,
                               double* PwEnd, double* StVarEnd, int32_t* iPlastic,
                               int32_t* nStateVars, int32_t* iAttr1, int32_t* iAttr2,
                               int32_t* iAttr3, int32_t* iAttr4, int32_t* iPathCodes,
                               int32_t* nPathCodes, int32_t* iErrorFlag);
/* GETMODELCOUNT: the number of models in the library. */
typedef void tervalin_model_count(int32_t* nModels);
/* GETMODELNAME: the name of model iModel, as counted text (a length byte,
 * then the text) in a buffer of nLength bytes. */
typedef void tervalin_model_name(int32_t* iModel, char* ModelName, int64_t nLength);
/* GETPARAMCOUNT and GETSTATEVARCOUNT (and their lower-case aliases): a count
 * of model iModel. */
typedef void tervalin_model_item_count(int32_t* iModel, int32_t* nItems);
/* GETPARAMNAME, GETPARAMUNIT and GETSTATEVARNAME: the text of item iItem
 * (1-based) of model iModel in a buffer of TERVALIN_NAME_BUFFER_LENGTH
 * bytes: counted text for the parameter names and units, blank-padded text
 * without a length byte for the state-variable names. */
typedef void tervalin_model_item_text(int32_t* iModel, int32_t* iItem, char* Text);

TERVALIN_API tervalin_user_mod USER_MOD;
TERVALIN_API tervalin_model_count GETMODELCOUNT;
TERVALIN_API tervalin_model_name GETMODELNAME;
TERVALIN_API tervalin_model_item_count GETPARAMCOUNT;
TERVALIN_API tervalin_model_item_text GETPARAMNAME;
TERVALIN_API tervalin_model_item_text GETPARAMUNIT;
TERVALIN_API tervalin_model_item_count GETSTATEVARCOUNT;
TERVALIN_API tervalin_model_item_text GETSTATEVARNAME;
/* GETPARAMCOUNT and GETSTATEVARCOUNT under the lower-case names the Kratos
 * GeoMechanics host resolves: the same functions, the same arguments. */
TERVALIN_API tervalin_model_item_count getparamcount;
TERVALIN_API tervalin_model_item_count getstatevarcount;

#ifdef __cplusplus
}
#endif

#endif /* TERVALIN_HOST_INTERFACE_H */
