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

// Set when an element evaluated since the last clear was distorted or inverted. The element
// pass clears it when it starts; the equation-solution set-up reads it after the pass.
std::atomic<int32_t>& distortedElementMark();

}  // namespace vorbix
