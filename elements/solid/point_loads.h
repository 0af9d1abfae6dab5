#pragma once
// The loads of a continuum point: its material data (stiffness damping, the heating share of the
// plastic work, the density at its temperature), whether its damping acts, and its body load
// (the body acceleration at its coordinates, with the Coriolis term of a dynamic stage). Built
// into the kernel that calls it, with its instruction set.

#include <cmath>
#include <cstdint>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "analysis_data/constraint_hooks.h"
#include "elements/common/element_context.h"
#include "elements/common/pass_shape.h"
#include "elements/materials/material_point_state.h"
#include "elements/materials/point_state_view.h"
#include "model/model_classes.h"

namespace vorbix {

// The point's material data, damping and body load.
struct PointLoads {
  double beta = 0.0;          // stiffness damping
  double heatFraction = 0.0;  // the share of the plastic work that heats
  double rho = 0.0;           // density, at the point's temperature
  bool damping = false;
  bool bodyLoad = false;
  double body[3] = {};        // the body acceleration, when bodyLoad
  double point[3] = {};       // the point's coordinates
};

__attribute__((always_inline)) inline void pointLoads(const ElementPointContext& c, const AnalysisLayout& a,
                                                      const PointGroups& groups, PointLoads& out) {
  const PassShape shape = passShape(c);
  const cmaterial* m = c.materialData;
  const double* state = c.currentValues;

  // 1. Material data.
  double beta = m ? firstPropertyValue(m->prop_stiffness_damping.get(), c.element, state, 0.0) : 0.0;
  const double heatFraction = m ? firstPropertyValue(m->prop_plastic_heatgeneration.get(), c.element, state, 0.0) : 0.0;
  double rho = m ? firstPropertyValue(m->prop_mass_density.get(), c.element, state, 0.0) : 0.0;

  // 2. Damping.
  bool damping = false;
  if (std::abs(a.stageAnalysisType) != kKwFrequencydomain) {
    // The stabilising stiffness damping of a hyperelastic point acts in dynamic stages only: in a
    // static stage the velocity is the step's displacement over its pseudo-time, and a force
    // beta K v would shift the equilibrium (by beta K tr(v) in the pressure of a nearly
    // incompressible law).
    if (c.hyperelasticKind != 0 && a.dynamicSwitch == -kKwOn) {
      double Z = beta + 1e-4;
      if (constraintHooks().contactSurfacesPresent()) Z += 0.02;
      beta += a.newtonIteration > 3 ? Z : (4 - a.newtonIteration) * Z;
    }
    damping = beta > 0.0;
  }

  // 3. Body load.
  const int32_t velocity = groups.velocity;
  const int32_t temperature = groups.temperature;
  double* body = out.body;
  double* point = out.point;
  point[0] = c.coordinates[0];
  point[1] = shape.dimension > 1 ? c.coordinates[1] : 0.0;
  point[2] = shape.dimension > 2 ? c.coordinates[2] : 0.0;
  bool bodyLoad = addAccelerationLoad(body, point) != 0;
  if (bodyLoad && a.dynamicSwitch == -kKwOn && velocity >= 0) {
    double v[3] = {};
    for (int32_t i = 0; i < shape.dimension; ++i) v[i] = state[shape.valueIndex(velocity, i)];
    addCoriolisTerm(body, v);
  }
  if (temperature >= 0 && m) {
    const double alpha = firstPropertyValue(m->prop_thermal_expansion.get(), c.element, state, 0.0);
    const double Tref = firstPropertyValue(m->prop_thermal_expansion_ref.get(), c.element, state, 0.0);
    rho *= 1.0 - alpha * (state[temperature] - Tref);
  }
  out.beta = beta;
  out.heatFraction = heatFraction;
  out.rho = rho;
  out.damping = damping;
  out.bodyLoad = bodyLoad;
}

}  // namespace vorbix
