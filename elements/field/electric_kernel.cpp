/*
 * Assembles one integration point's electric contribution into the residual, diagonal and
 * stiffness arrays carried by ElementPointContext. electricPointKernel first gets the point's
 * conduction, volume charge and Joule share from electricConduction, then forms the voltage
 * gradient and the current it drives. It then walks the nodal variables. Voltage rows receive
 * source, conduction and, when piezoelectric coefficients and a velocity group exist, the coupling
 * from addPiezoelectricCoupling. Electric intensity and current density rows are relaxed toward
 * their projected point values. Joule heat goes into temperature rows only when thermalField is
 * set.
 */
#include "elements/field/electric_kernel.h"

#include <algorithm>
#include <cmath>

#include "analysis_data/analysis_layout.h"
#include "elements/common/pass_shape.h"
#include "elements/materials/continuum_material.h"
#include "elements/materials/elastic_matrices.h"
#include "elements/materials/piezoelectric_stress.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// The conduction of the point's material (an anisotropic tensor A in its frame, else the
// isotropic sigma), its volume charge and the share of its Joule heat that heats it.
struct ElectricConduction {
  double A[9] = {};
  // The identity frame is replaced only on the anisotropic path.
  double frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  bool anisotropic = false;
  double sigma = 0.0, source = 0.0, joule = 0.0;
};

// A null material leaves every value at zero. The tensor path needs both the conductivity and the
// axes properties and a nonzero return from evaluateMaterialProperty; otherwise the isotropic
// sigma is read. Only the first three evaluated values become alpha, and any that are missing stay
// zero.
ElectricConduction electricConduction(const ElementPointContext& ctx, bool thermalField) {
  const cmaterial* m = ctx.materialData;
  const double* state = ctx.currentValues;
  ElectricConduction e;
  double* A = e.A;
  double* frame = e.frame;
  bool& anisotropic = e.anisotropic;
  double& sigma = e.sigma;
  double& source = e.source;
  double& joule = e.joule;
  if (m != nullptr) {
    const cmat_aniso_electric* aniso = m->mat_aniso_electric.get();
    if (aniso && aniso->prop_electric_aniso_conductivity.get() && aniso->prop_anisotropic_axes.get()) {
      const auto* kp = aniso->prop_electric_aniso_conductivity.get();
      double values[64];
      int32_t count = 0;
      if (evaluateMaterialProperty(kp, kp->prop_multiplier, ctx.element, state, values, &count) != 0) {
        double alpha[3] = {};
        for (int32_t q = 0; q < 3 && q < count; ++q) alpha[q] = values[q];
        const cprop_anisotropic_axes* ax = aniso->prop_anisotropic_axes.get();
        const double axes[6] = {ax->ax, ax->ay, ax->az, ax->bx, ax->by, ax->bz};
        const double zNormal[3] = {0.0, 0.0, 1.0};
        // Without a point normal, the z axis is passed as the reference normal.
        materialFrameFromDirections(alpha, A, axes, frame, ctx.normal ? ctx.normal : zNormal, ctx.rotationDofs);
        anisotropic = true;
      }
    }
    if (!anisotropic) sigma = firstPropertyValue(m->prop_electric_conductivity.get(), ctx.element, state, 0.0);
    source = firstPropertyValue(m->prop_electric_volumecharge.get(), ctx.element, state, 0.0);
    // joule stays zero without a thermal field, which turns off the heat term in the kernel.
    if (thermalField) joule = firstPropertyValue(m->prop_electric_jouletothermal.get(), ctx.element, state, 0.0);
  }
  return e;
}

// Piezoelectric coupling of node I's voltage row with the continuum rows: s = P (w grad N_I)
// (turned by C and the material frame as needed), K_u,phi = K_phi,u^T = B^T s, with the
// residuals of the current voltage and velocities.
void addPiezoelectricCoupling(const ElementPointContext& ctx, const PiezoelectricCoefficients& piezo, int32_t I,
                              int32_t row, int32_t voltageStart, int32_t velocityVariable) {
  const PassShape shape = passShape(ctx);
  const int32_t order = shape.order();
  const double w = ctx.weight;
  double gradient[3] = {};
  // The gradient already carries the weight, so s and every coupling term built from it are
  // weighted too.
  for (int32_t k = 0; k < shape.dimension; ++k) gradient[k] = w * ctx.dN[k * ctx.shapeStride + I];
  double s[6];
  piezoelectricStress(piezo, gradient, s);
  const int32_t dof = ctx.dofPerNode;
  const int32_t columns = shape.nodeCount * dof;
  const double phi = ctx.currentNodalValues[I * shape.valuesPerNode + voltageStart];
  for (int32_t l = 0; l < shape.nodeCount; ++l) {
    for (int32_t k = 0; k < shape.dimension && k < dof; ++k) {
      double c = 0.0;
      // c is one entry of B^T s, taken from node l's column for component k; zero entries add
      // nothing and are skipped.
      for (int32_t r = 0; r < 6; ++r) c += ctx.B[r * columns + l * dof + k] * s[r];
      if (c == 0.0) continue;
      const int32_t rowU = l * shape.unknownsPerNode + velocityVariable + k;
      const double v = ctx.currentNodalValues[l * shape.valuesPerNode + (velocityVariable +
          k) * shape.valuesPerVariable];
      // Each residual uses the same c as the stiffness. The continuum row loses c times node I's
      // voltage, and the voltage row loses c times node l's velocity, matching the two symmetric
      // entries added below.
      ctx.residual[rowU] -= c * phi;
      ctx.residual[row] -= c * v;
      ctx.stiffness[static_cast<std::size_t>(rowU) * order + row] += c;
      ctx.stiffness[static_cast<std::size_t>(row) * order + rowU] += c;
    }
  }
}

}  // namespace

void electricPointKernel(const ElementPointContext& ctx, bool thermalField) {
  const PassShape shape = passShape(ctx);
  const ElementPassLayout& layout = *ctx.layout;
  const int32_t order = shape.order();
  const double dt = ctx.stepIncrement;
  const double w = ctx.weight;
  const double* dN = ctx.dN;
  const int32_t stride = ctx.shapeStride;

  // 1. Properties and the voltage gradient.
  const ElectricConduction conduction = electricConduction(ctx, thermalField);
  const double* A = conduction.A;
  const bool anisotropic = conduction.anisotropic;
  const double sigma = conduction.sigma, source = conduction.source, joule = conduction.joule;
  // A negative start means there is no voltage group; g and the current then stay zero.
  const int32_t voltageStart = layout.groupStart(kGroupVoltage);
  double g[3] = {};
  for (int32_t k = 0; k < shape.dimension && voltageStart >= 0; ++k) {
    g[k] = ctx.gradientCurrent[k * shape.valuesPerNode + voltageStart];
  }
  double current[3] = {};  // -A g or -sigma g
  for (int32_t k = 0; k < 3; ++k) {
    if (anisotropic) {
      for (int32_t j = 0; j < 3; ++j) current[k] -= A[k * 3 + j] * g[j];
    } else {
      current[k] = -sigma * g[k];
    }
  }

  // Piezoelectric coefficients, as stress per unit gradient.
  PiezoelectricCoefficients coupling;
  const bool piezo = piezoelectricCoefficients(ctx, coupling);

  const int32_t intensityVariable = layout.groupVariable(kGroupElectricIntensity);
  const int32_t currentVariable = layout.groupVariable(kGroupCurrentDensity);
  const int32_t velocityVariable = layout.groupVariable(kGroupVelocity);
  const int32_t temperatureVariable = layout.groupVariable(kGroupTemperature);
  // Zero without an intensity group, otherwise at least one even when electricComponents is zero.
  const int32_t intensityCount = intensityVariable < 0 ? 0 : std::max(1, analysisLayout().electricComponents);
  // Component of a projected variable: a single one is the z component.
  const auto component = [&](int32_t i, int32_t first) { return intensityCount == 1 ? 2 : i - first; };

  // 2. Per nodal variable and node.
  for (int32_t i = 0; i < shape.unknownsPerNode; ++i) {
    // valueGroup stores the group code negated at each variable's first value, hence the sign
    // flip.
    const KeywordCode code = -layout.valueGroup[i * shape.valuesPerVariable];
    const bool intensity = code == kGroupElectricIntensity;
    const bool density = code == kGroupCurrentDensity;
    const bool voltage = code == kGroupVoltage;
    if (!intensity && !density && !voltage) continue;
    double projected = 0.0;
    if (intensity || density) {
      const int32_t k = component(i, intensity ? intensityVariable : currentVariable);
      // Intensity is E = -grad phi. A component outside 0..2 leaves projected at zero.
      if (k >= 0 && k < 3) projected = intensity ? -g[k] : current[k];
    }
    for (int32_t I = 0; I < shape.nodeCount; ++I) {
      const int32_t row = I * shape.unknownsPerNode + i;
      const int32_t p = I * shape.valuesPerNode + i * shape.valuesPerVariable;
      if (intensity || density) {
        // Point variables use projection weights instead of shape functions.
        const double NI = pointVariable(layout, i) ? projectionWeights(ctx)[I] : ctx.N[I];
        // These three lines net to a residual of w NI (projected - current)/dt over a diagonal of
        // w NI/dt, so one diagonal step lands on projected. For example, with projected 5, current
        // 3, previous 2, w NI 0.5 and dt 0.1, the residual is -5+15=10, the diagonal is 5, the
        // step is 2 and the new value is 5.
        ctx.residual[row] -= w * NI * (ctx.currentNodalValues[p] - ctx.previousNodalValues[p]) / dt;
        ctx.diagonal[row] += w * NI / dt;
        ctx.residual[row] += w * NI * (projected - ctx.previousNodalValues[p]) / dt;
        continue;
      }
      // a. Source.
      if (source != 0.0) ctx.residual[row] += w * ctx.N[I] * source;
      // b. Piezoelectric coupling with the continuum rows.
      if (piezo && velocityVariable >= 0) {
        addPiezoelectricCoupling(ctx, coupling, I, row, voltageStart, velocityVariable);
      }
      // c. Conduction.
      for (int32_t k = 0; k < shape.dimension; ++k) {
        double Z = 0.0;
        if (anisotropic) {
          double sum = 0.0;
          // Z is the k-th entry of grad N_I^T A scaled by w; the isotropic branch reduces this to
          // w sigma dN_k.
          for (int32_t j = 0; j < shape.dimension; ++j) sum += dN[j * stride + I] * A[j * 3 + k];
          Z = w * sum;
        } else {
          Z = w * sigma * dN[k * stride + I];
        }
        if (Z == 0.0) continue;
        // This is the weak form of the conduction term tested with N_I. The diagonal gets node I's
        // self term, and the stiffness row couples to every node's value of the same variable i.
        ctx.residual[row] -= Z * g[k];
        ctx.diagonal[row] += Z * dN[k * stride + I];
        for (int32_t mm = 0; mm < shape.nodeCount; ++mm) {
          ctx.stiffness[static_cast<std::size_t>(row) * order + mm * shape.unknownsPerNode + i] +=
              Z * dN[k * stride + mm];
        }
      }
      // d. Joule heat.
      if (thermalField && joule != 0.0 && temperatureVariable >= 0) {
        double v = 0.0;
        // -current equals A g, so v is the weighted product g·A g, or sigma |g|^2 in the isotropic
        // case.
        for (int32_t k = 0; k < shape.dimension; ++k) v += w * g[k] * (anisotropic ? -current[k] : sigma * g[k]);
        ctx.residual[I * shape.unknownsPerNode + temperatureVariable] += joule * ctx.N[I] * v;
      }
    }
    // 3. The point result of a projected variable.
    if ((intensity || density) && ctx.pointResults != nullptr) ctx.pointResults[i] = projected;
  }
}

}  // namespace vorbix
