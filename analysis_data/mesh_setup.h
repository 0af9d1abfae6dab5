#pragma once
// The re-setup of everything the analysis derives from the mesh, the element materials, the
// length scale of the node coordinates, and record copies between versions.

#include <cstdint>

namespace vorbix {

// Reruns the mesh-derived set-ups in their fixed order; keep 0 first clears the node-group
// databases that keep no version 2.
void rebuildAfterMeshChange(int32_t keep);
// Database 66 from the materials' geometry pairs: -1 for an element that no enabled material
// names, the later material winning.
void assignElementMaterials();
// Applies (undo 0) or undoes the model's length_scale (factor, offset) on the coordinates of
// database 1. Applied at most once per run; a factor of 0 or below is refused with a warning.
void scaleNodeCoordinates(int32_t undo);

// Copies every node and element record from one version to another, renumbering into free
// indices, then clears the source version and reruns the re-setup with the target version.
void copyRecordVersion(int32_t fromVersion, int32_t toVersion);
// Renumbers the nodes and elements of a version consecutively from the given first numbers
// (an element naming a node the version lacks stops the run); on version 0 the re-setup runs.
void renumberMeshVersion(int32_t version, int32_t firstElement, int32_t firstNode);
// Record helpers on version 0.
void deleteRecordsFrom(int32_t database, int32_t firstIndex);
void copyRecordTo(int32_t database, int32_t fromIndex, int32_t toIndex);
void copyRecordName(int32_t database, int32_t fromIndex, int32_t toIndex);
void moveRecordTo(int32_t database, int32_t fromIndex, int32_t toIndex);

}  // namespace vorbix
