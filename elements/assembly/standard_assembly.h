#pragma once
// The standard form of a continuum (or director-shell) point's terms, after its material update:
// the stiffness dt w B^T D B (plus stiffness damping) with the initial-stress stiffness where the
// point takes it, the internal force w B^T sigma, the body force, and the initial-stress matrix
// dt w G^T diag(S, S, S) G into the geometric matrix; into the element arrays of the
// variable-order path, the equation-order path (whole rows, lower triangle or node blocks) or,
// where nothing reads the stiffness, the loads and the diagonal alone.

#include "elements/common/element_context.h"
#include "elements/finite/hyperelastic_point.h"
#include "elements/materials/material_point_state.h"

namespace vorbix {

// s: the point's updated state (stress and tangent in the global frame); beta the stiffness
// damping (damping: whether it acts); rho the density; body the body acceleration (null for
// none); hyper what the point takes beyond its law (its initial stress).
void assembleStandard(const ElementPointContext& c, const MaterialPointState& s, double beta, bool damping, double rho,
                      const double* body, const HyperelasticPoint& hyper);

}  // namespace vorbix
