#pragma once
// An element's integration settings and the rule they select, its reference corners, and the
// faults of a mesh element that end the run: what the point kinematics and the mesh check share.

#include <cstdint>
#include <string>

#include "analysis_data/integration_rules.h"
#include "core/store/keyword_code.h"
#include "elements/kinematics/kinematics_records.h"

namespace vorbix {

// The node's d coordinates as a point of three (0 beyond d).
inline void point3(const double* coordinates, int32_t node, int32_t d, double* out) {
  out[0] = out[1] = out[2] = 0.0;
  for (int32_t i = 0; i < d && i < 3; ++i) out[i] = coordinates[node * d + i];
}

// The last two entries of the element's node list are one node (a collapsed element).
inline bool lastTwoNodesEqual(const ElementKinematicsInput& in) {
  return in.nodes && in.meshNodeCount >= 2 && in.nodes[in.meshNodeCount - 1] == in.nodes[in.meshNodeCount - 2];
}

// A hexa8 that lists one node at two of its corners (the mesh reader takes that only as a wedge).
inline bool hexa8WithRepeatedNode(const ElementKinematicsInput& in) {
  if (in.type != kElementHexa8 || !in.nodes || in.meshNodeCount < 8) return false;
  for (int32_t i = 0; i < 8; ++i) {
    for (int32_t j = i + 1; j < 8; ++j) {
      if (in.nodes[i] == in.nodes[j]) return true;
    }
  }
  return false;
}

// What chooses the element's integration rule, from its input.
IntegrationSettings integrationSettingsOf(const ElementKinematicsInput& in);

// The rule of the settings, kept per thread from the previous element when its settings are the
// same (the rule depends on the settings only; the element number serves the reports of a
// settings that has none, which stop the run). Valid until the thread's next call.
const IntegrationRule& integrationRuleOf(const IntegrationSettings& settings, bool countOnly);

// Signed volume of a tetrahedron from its corners in the reference coordinates.
double referenceTetrahedronVolume(const ElementKinematicsInput& in);

// The reference geometry is the mesh as read unless it follows the last converged state.
inline bool referenceIsTheMesh(const ElementKinematicsInput& in) { return in.formulation != -kKwUpdatedLagrangian; }

// An element of the mesh that is inverted or flat at every integration point has no volume to
// integrate: a repair would only hide wrong numbers. Distortion that the deformation brings,
// and mesh elements that are bad at some points only, stay warnings.
[[noreturn]] void unusableMeshElement(int32_t element, int32_t points, double first);

// A mesh element whose map is inverted in a part of it: at the named place its Jacobian
// determinant is below 0 while other places see a positive volume.
[[noreturn]] void foldedMeshElement(int32_t element, const std::string& place, double det);

}  // namespace vorbix
