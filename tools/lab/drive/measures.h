#pragma once
// Quantities engineers read off a laboratory test, from a stress point's
// state. Geotechnical sign throughout: compression positive.
#include "lab/foundation/programme.h"

namespace tervalin::lab {

// Mean effective stress (σxx + σyy + σzz)/3.
double mean_stress(const Vec6& sig);
// Deviatoric stress q = √(3/2 s:s), tensor shear components.
double deviatoric_stress(const Vec6& sig);
// q with the sign of the third invariant: positive on the compression side
// of the deviatoric plane (σyy > σxx = σzz), negative on the extension side.
double signed_deviatoric_stress(const Vec6& sig);
// Volumetric strain εxx + εyy + εzz.
double volumetric_strain(const Vec6& eps);
// Deviatoric strain εq = √(2/3 e:e), engineering shear halved to tensor
// components; εq equals the axial strain of an isochoric triaxial path.
double deviatoric_strain(const Vec6& eps);

}  // namespace tervalin::lab
