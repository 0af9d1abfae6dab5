#pragma once
// The check of the mesh geometry before an analysis (defined with the element kinematics; this
// header stays free of the element tables so that the mesh set-up can call it).

namespace vorbix {

// Checks the mesh geometry of every solid (three dimensions) and plane (two dimensions)
// element on its node coordinates with its material's integration rule: an element whose
// Jacobian determinant is not above 0 at any integration point (in two dimensions: is 0 at
// every point; a clockwise plane element is turned, not refused), a tetra4 of no positive
// volume or a tri3 of no area stops the run (fatal exit) with its number and the determinant.
// Elements bad at some points only are left to the element pass, which warns and repairs.
void checkMeshElementGeometry();

}  // namespace vorbix
