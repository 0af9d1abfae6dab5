#pragma once
// The shape values and natural derivatives of the continuum and shell types, and the edge and
// face geometry of the linear triangle and tetrahedron.

#include <cstdint>

#include "analysis_data/element_types.h"

namespace vorbix {

// Shape values and natural derivatives of a type at a point (d rows of S values; nodes beyond
// the type's own and rows beyond its directions are 0).
void elementShapeFunctions(ElementTypeCode type, bool shellFlag, int32_t dimension, const double* xi, int32_t S,
                           double* N, double* dNdxi);

// Area, outward in-plane edge normals (3 x 3) and edge lengths of a triangle (edges X1 - X0,
// X2 - X1, X0 - X2). Vertices are three doubles each (2-D: third 0).
void triangleEdgeGeometry(const double* X0, const double* X1, const double* X2, double* area, double* normals,
                          double* lengths);
// Volume, unit normals (4 x 3) and areas of the faces (0,2,1), (0,1,3), (0,3,2), (1,2,3).
void tetrahedronFaceGeometry(const double* X0, const double* X1, const double* X2, const double* X3, double* volume,
                             double* normals, double* areas);

}  // namespace vorbix
