#pragma once
// The piezoelectric stress of a material that carries the continuum and the electric field: its
// coefficients at a point (as stress per unit voltage gradient, or as strain turned into stress
// by the isotropic elastic matrix), the stress P grad(phi) of a voltage gradient, and the change
// of that stress over a step, which the continuum's stress projection adds to the law's stress
// so that the nodal stress is the body's total stress.

#include "elements/common/element_context.h"

namespace vorbix {

// The coefficients of one point: 6 x 3 (rows 11, 12, 13, 22, 23, 33), their form, the elastic
// matrix of the strain form and the material frame of an anisotropic conduction (the frame
// the coefficients are given in).
struct PiezoelectricCoefficients {
  double P[6][3] = {};
  bool stressForm = true;
  double C[81] = {};
  double frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  bool turned = false;
};

// The point's coefficients; false when its material carries no continuum field, the point has
// no strain operator or the material no piezoelectric coefficients.
bool piezoelectricCoefficients(const ElementPointContext& context, PiezoelectricCoefficients& coefficients);

// The stress (global axes, xx, xy, xz, yy, yz, zz) of the voltage gradient (global axes).
void piezoelectricStress(const PiezoelectricCoefficients& coefficients, const double* gradient, double* stress);

// The change over the step of the piezoelectric stress at the point, from the change of the
// nodal voltages, for a material that also carries the electric field; false (and change
// untouched) when the point has no such coupling.
bool piezoelectricStressChange(const ElementPointContext& context, double* change);

}  // namespace vorbix
