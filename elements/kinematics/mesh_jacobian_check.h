#pragma once
// The check of the mesh's element maps before a run.

namespace vorbix {

// The mesh geometry check with the element kinematics (element_kinematics.h; the judgement is
// described with checkMeshElementGeometry in analysis_data/mesh_geometry_check.h).
void checkMeshJacobians();
// The element code's installer: fills the analysis data's table of element hooks
// (analysis_data/element_hooks.h) with checkMeshJacobians as the check that the mesh set-up
// runs; the run entry calls it before it reads a model.
void installElementHooks();

}  // namespace vorbix
