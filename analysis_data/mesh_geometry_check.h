#pragma once
// The check of the mesh geometry before an analysis. It integrates over every element with the
// element kinematics, which sit above the analysis data: the element code installs it in its
// table of hooks (element_hooks.h) and the mesh set-up calls it through here.

namespace vorbix {

// Checks the mesh geometry of every solid (three dimensions) and plane (two dimensions)
// element on its node coordinates with its material's integration rule: an element whose
// Jacobian determinant is not above 0 at any integration point (in two dimensions: is 0 at
// every point; a clockwise plane element is turned, not refused), a tetra4 of no positive
// volume or a tri3 of no area stops the run (fatal exit) with its number and the determinant.
// Elements bad at some points only are left to the element pass, which warns and repairs.
// With no check installed the run stops: a mesh is never set up unchecked.
void checkMeshElementGeometry();

}  // namespace vorbix
