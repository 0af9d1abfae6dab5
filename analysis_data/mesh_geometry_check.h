#pragma once
// The check of the mesh geometry before an analysis. It integrates over every element with the
// element kinematics, which sit above the analysis data: the element code registers it
// (registerMeshGeometryCheck in elements/kinematics/element_kinematics.h, once before a mesh is set up) and
// the mesh set-up calls it through here.

namespace vorbix {

using MeshGeometryCheck = void (*)();

// Installs the check that checkMeshElementGeometry runs; null removes it.
void setMeshGeometryCheck(MeshGeometryCheck check);

// Checks the mesh geometry of every solid (three dimensions) and plane (two dimensions)
// element on its node coordinates with its material's integration rule: an element whose
// Jacobian determinant is not above 0 at any integration point (in two dimensions: is 0 at
// every point; a clockwise plane element is turned, not refused), a tetra4 of no positive
// volume or a tri3 of no area stops the run (fatal exit) with its number and the determinant.
// Elements bad at some points only are left to the element pass, which warns and repairs.
// With no check installed the run stops: a mesh is never set up unchecked.
void checkMeshElementGeometry();

}  // namespace vorbix
