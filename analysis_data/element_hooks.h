#pragma once
// The hooks through which the analysis data reach the element code, which sits above them: the
// check of the mesh geometry with the element kinematics (mesh_geometry_check.h). The element
// code fills the table (installElementHooks in elements/kinematics/mesh_jacobian_check.h) and the
// run entry installs it before a run. Until then the table is empty, and a mesh set-up stops the
// run: a mesh is never set up unchecked.

namespace vorbix {

struct ElementHooks {
  // The mesh geometry check that checkMeshElementGeometry runs; null: none installed.
  void (*checkMeshGeometry)() = nullptr;
};

// The process-wide table.
ElementHooks& elementHooks();

}  // namespace vorbix
