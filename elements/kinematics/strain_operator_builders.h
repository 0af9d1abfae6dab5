#pragma once
// The builders of the strain-displacement operators of an element's points (B, B0, G, the shell
// rotation terms and the B-bar blend) from the point kinematics.

#include "elements/kinematics/kinematics_records.h"

namespace vorbix {

// Continuation of elementKinematics under the velocity group switch: B, G and the B-bar blend
// (which sets E to 0 when the strain-enriched formulation is on).
void buildStrainOperators(const ElementKinematicsInput& input, PointKinematics& kinematics);

// The operators of one Dravo patch element (one layer of a shell patch per call): the caller has
// filled the shape values and the reference and current derivatives of kinematics' points (and,
// for a shell with rotations, the inverse Jacobians and thickness coordinates); this writes the
// point coordinates (N x), the counts per direction (1, 1, 1 in 3-D, 1, 1, 0 in 2-D; third 2
// for a shell with rotations that is not flat), E = 0, and builds B, G and the shell rotation
// terms. It never blends.
void dravoStrainAssembly(const ElementKinematicsInput& input, PointKinematics& kinematics);

}  // namespace vorbix
