#pragma once
// Isoparametric kinematics of one element of the continuum path (every type but rods and
// beams): at every integration point of its rule the shape values, natural derivatives, the
// reference and current Jacobians, the derivatives with respect to the reference and current
// coordinates, the weight (rule weight x determinant x type factor, x 2 pi r when axisymmetric),
// the point coordinates and the element's volume sums; distorted and inverted elements are
// detected, repaired and reported to the log file. Under the velocity group switch the
// strain-displacement operators follow. The records and their array layouts are in
// kinematics_records.h.

#include <atomic>
#include <cstdint>
#include <vector>

#include "analysis_data/element_types.h"
#include "analysis_data/integration_rules.h"
#include "core/store/keyword_code.h"
#include "elements/kinematics/kinematics_records.h"
#include "elements/kinematics/strain_operator_builders.h"

namespace vorbix {

void elementKinematics(const ElementKinematicsInput& input, PointKinematics& out);

// Fills the settings of the input from the run: the dimension, the material's integration
// keyword (default for a material number without a material), the system's axisymmetric
// option, and the strain-enriched flag, velocity switch, geometric matrix mode, dynamic stage
// and geometry formulation of the analysis layout.
void applyRunSettings(ElementKinematicsInput& input);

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

// Set when an element evaluated since the last clear was distorted or inverted. The element
// pass clears it when it starts; the equation-solution set-up reads it after the pass.
std::atomic<int32_t>& distortedElementMark();

// The mesh geometry check with the kinematics of this file (the judgement is described with
// checkMeshElementGeometry in analysis_data/mesh_geometry_check.h).
void checkMeshJacobians();
// The element code's installer: fills the analysis data's table of element hooks
// (analysis_data/element_hooks.h) with checkMeshJacobians as the check that the mesh set-up
// runs; the run entry calls it before it reads a model.
void installElementHooks();

}  // namespace vorbix
