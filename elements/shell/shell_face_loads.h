#pragma once
// Distributed conditions on the surface of a shell element: the face-load integration of the
// boundary conditions hands each loaded shell and condition here. The condition is integrated
// over the shell's mid-surface with the surface rule of its type's descriptor (shell3, shell6,
// shell4, shell9, shell16; any other type adds nothing) and added to the element's residual
// vector, diagonal vector and (convection, radiation) the diagonal of its element matrix.
//
// Conditions: bc_convection (film coefficient, ambient temperature), bc_force (components of
// the displacement variables named by the type variables), bc_pressure and bc_lorentz_surface
// (along the current surface normal n = t1 x t2, reversed when, in the reference configuration,
// n points towards the reference point given after the type variables' values, the origin by
// default: the side is chosen on the undeformed shell and kept as it moves and turns; a
// reference point in the shell's plane leaves +n, the side of the element's node order),
// bc_flux (heat, or charge with the voltage variable), bc_radiation (values 2 and 3 the
// coefficient, 4 the ambient temperature, 5 the offset), bc_user_distributed (the user library)
// and bc_fsinterface (the nodes' pressure along n, side number above 0 keeps the sign). Any
// other condition adds nothing. Under arc-length control the force-type loads are also added,
// without the load factor, to the arc-length reference block of the variables.
//
// Arrays: coordinates (current) and referenceCoordinates (the undeformed mesh; null: the
// current ones) 3 per node, nodal values valuesPerNode per node, residual and diagonal
// variablesPerNode per node, the matrix of order nodeCount x variablesPerNode. resultKeywords
// and groupCodes are the layout records 223 and 225 (valuesPerNode values each).

#include <cstdint>

#include "core/store/keyword_code.h"

namespace vorbix {

void elementFaceLoads(int32_t element, int32_t type, int32_t passThrough, int32_t nodeCount, const int32_t* nodes,
                      int32_t side, const double* coordinates, const double* referenceCoordinates,
                      const double* nodalValues, double* residual, double* diagonal, double* matrix,
                      KeywordCode conditionType, double loadFactor, const double* typeValues, int32_t valueCount,
                      const int32_t* typeVariables, int32_t variableCount, const int32_t* resultKeywords,
                      const int32_t* groupCodes, int32_t arcLength, int32_t localCoordinates);

}  // namespace vorbix
