/*
 * Finds a point's piezoelectric coefficients, turns a voltage gradient into stress with them, and
 * gives the stress change over a step from the change of the nodal voltages.
 * piezoelectricStressChange checks the coupling and the layout's voltage group, then calls
 * piezoelectricCoefficients. That call needs the continuum field, a strain operator and
 * coefficients that evaluate; it builds the isotropic elastic matrix for the strain form and the
 * conduction frame. The gradient of the voltage change then goes to piezoelectricStress, with the
 * coefficients struct carrying all shared state between these calls.
 */
#include "elements/materials/piezoelectric_stress.h"

#include <algorithm>

#include "analysis_data/analysis_layout.h"
#include "elements/common/pass_shape.h"
#include "elements/materials/continuum_material.h"
#include "elements/materials/elastic_matrices.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// A field code listed with either sign counts as carried.
bool carriesField(const cmaterial& m, KeywordCode field) {
  return std::any_of(m.resolvedFieldCodes.begin(), m.resolvedFieldCodes.end(),
                     [field](int32_t code) { return code == field || code == -field; });
}

double valueOr(double value, double fallback) { return isUnset(value) ? fallback : value; }

// The coefficients as the material gives them; false when it has none or they evaluate to
// nothing.
bool coefficientValues(const cmaterial& m, int32_t element, const double* state, double (*P)[3], bool* stressForm) {
  const cprop_electric_piezo* piezo = m.prop_electric_piezo.get();
  if (piezo == nullptr) return false;
  double values[64];
  int32_t count = 0;
  // A zero result from the evaluator returns false, the same as a material with no piezoelectric
  // property.
  if (evaluateMaterialProperty(piezo, piezo->prop_multiplier, element, state, values, &count) == 0) return false;
  const double raw[18] = {piezo->s11g1, piezo->s11g2, piezo->s11g3, piezo->s12g1, piezo->s12g2, piezo->s12g3,
                          piezo->s13g1, piezo->s13g2, piezo->s13g3, piezo->s22g1, piezo->s22g2, piezo->s22g3,
                          piezo->s23g1, piezo->s23g2, piezo->s23g3, piezo->s33g1, piezo->s33g2, piezo->s33g3};
  // Entry k fills row k / 3 and column k % 3. The first count evaluated values take precedence and
  // the rest come from the stored components, with unset ones as 0; with count 6, for example,
  // rows 11 and 12 are evaluated and rows 13 through 33 are as stored.
  for (int32_t k = 0; k < 18; ++k) P[k / 3][k % 3] = k < count ? values[k] : valueOr(raw[k], 0.0);
  *stressForm = piezo->piezo_stress != 0;
  return true;
}

// The material frame of an anisotropic electric conduction (its conductivity and axes), which
// the coefficients are given in; false without one.
bool conductionFrame(const ElementPointContext& ctx, const cmaterial& m, double* frame) {
  const cmat_aniso_electric* aniso = m.mat_aniso_electric.get();
  if (!aniso || !aniso->prop_electric_aniso_conductivity.get() || !aniso->prop_anisotropic_axes.get()) return false;
  const auto* kp = aniso->prop_electric_aniso_conductivity.get();
  double values[64];
  int32_t count = 0;
  if (evaluateMaterialProperty(kp, kp->prop_multiplier, ctx.element, ctx.currentValues, values, &count) == 0) {
    return false;
  }
  double alpha[3] = {};
  // At most three conductivities are taken; with fewer values, the remaining ones stay 0.
  for (int32_t q = 0; q < 3 && q < count; ++q) alpha[q] = values[q];
  const cprop_anisotropic_axes* ax = aniso->prop_anisotropic_axes.get();
  const double axes[6] = {ax->ax, ax->ay, ax->az, ax->bx, ax->by, ax->bz};
  const double zNormal[3] = {0.0, 0.0, 1.0};
  double A[9] = {};
  // A point without a normal passes the unit z direction; A only receives output that is not used
  // here.
  materialFrameFromDirections(alpha, A, axes, frame, ctx.normal ? ctx.normal : zNormal, ctx.rotationDofs);
  return true;
}

}  // namespace

bool piezoelectricCoefficients(const ElementPointContext& ctx, PiezoelectricCoefficients& c) {
  const cmaterial* m = ctx.materialData;
  const double* state = ctx.currentValues;
  if (m == nullptr || !carriesField(*m, kKwContinuumField) || ctx.B == nullptr ||
      !coefficientValues(*m, ctx.element, state, c.P, &c.stressForm)) {
    return false;
  }
  // Only the strain form needs the elastic matrix; a missing Young's modulus or Poisson ratio
  // evaluates as 0.
  if (!c.stressForm) {
    int32_t made = 0;
    const double young = firstPropertyValue(m->prop_young_modulus.get(), ctx.element, state, 0.0);
    const double poisson = firstPropertyValue(m->prop_poisson_ratio.get(), ctx.element, state, 0.0);
    isotropicElasticMatrix(young, poisson, c.C, &made, ElasticLawSelector{}, nullptr, false, false);
  }
  // Without a conduction frame, turned stays false and the frame keeps its identity default.
  c.turned = conductionFrame(ctx, *m, c.frame);
  return true;
}

void piezoelectricStress(const PiezoelectricCoefficients& c, const double* gradientIn, double* s) {
  const double* frame = c.frame;
  double gradient[3] = {gradientIn[0], gradientIn[1], gradientIn[2]};
  // The gradient is taken into the material frame as local = frame * gradient, so the rows of the
  // frame are the material axes in global components.
  if (c.turned) {
    double local[3] = {};
    for (int32_t a = 0; a < 3; ++a)
      for (int32_t j = 0; j < 3; ++j) local[a] += frame[a * 3 + j] * gradient[j];
    std::copy_n(local, 3, gradient);
  }
  std::fill(s, s + 6, 0.0);
  for (int32_t r = 0; r < 6; ++r)
    for (int32_t k = 0; k < 3; ++k) s[r] += c.P[r][k] * gradient[k];
  if (!c.stressForm) {
    // s <- D s: the coefficients are strains (engineering shear, as the strain operator).
    double strain[3][3], stress[6] = {};
    for (int32_t a = 0; a < 3; ++a)
      for (int32_t b = 0; b < 3; ++b) strain[a][b] = s[symmetricIndex(a, b)] * (a == b ? 1.0 : 0.5);
    for (int32_t a = 0; a < 3; ++a)
      for (int32_t b = a; b < 3; ++b)
        for (int32_t k = 0; k < 3; ++k)
          for (int32_t d = 0; d < 3; ++d) stress[symmetricIndex(a, b)] += c.C[tangentIndex(a, b, k, d)] * strain[k][d];
    std::copy_n(stress, 6, s);
  }
  // The turn back is global_ij = sum of frame_ai frame_bj s_ab, the transpose of the first turn;
  // only i2 <= j2 is formed because the stress is symmetric.
  if (c.turned) {
    double global[6] = {};
    for (int32_t i2 = 0; i2 < 3; ++i2)
      for (int32_t j2 = i2; j2 < 3; ++j2)
        for (int32_t a = 0; a < 3; ++a)
          for (int32_t b = 0; b < 3; ++b)
            global[symmetricIndex(i2, j2)] += frame[a * 3 + i2] * frame[b * 3 + j2] * s[symmetricIndex(a, b)];
    std::copy_n(global, 6, s);
  }
}

bool piezoelectricStressChange(const ElementPointContext& ctx, double* change) {
  const cmaterial* m = ctx.materialData;
  if (m == nullptr || m->prop_electric_piezo.get() == nullptr || ctx.layout == nullptr || ctx.dN == nullptr ||
      ctx.currentNodalValues == nullptr || ctx.previousNodalValues == nullptr || !carriesField(*m, kKwElectricField)) {
    return false;
  }
  // A negative start means the layout has no voltage group and there is no coupling.
  const int32_t voltageStart = ctx.layout->groupStart(kGroupVoltage);
  PiezoelectricCoefficients coefficients;
  if (voltageStart < 0 || !piezoelectricCoefficients(ctx, coefficients)) return false;
  const PassShape shape = passShape(ctx);
  double gradient[3] = {};
  for (int32_t k = 0; k < shape.dimension; ++k) {
    for (int32_t I = 0; I < shape.nodeCount; ++I) {
      // Values are interleaved per node: with 4 values per node and a voltage start of 3, node 2's
      // voltage is at 11.
      const int32_t p = I * shape.valuesPerNode + voltageStart;
      // Since the stress is linear in the gradient, the gradient of the voltage change gives the
      // stress change directly; components beyond shape.dimension stay 0.
      gradient[k] += ctx.dN[k * ctx.shapeStride + I] * (ctx.currentNodalValues[p] - ctx.previousNodalValues[p]);
    }
  }
  piezoelectricStress(coefficients, gradient, change);
  return true;
}

}  // namespace vorbix
