// The material point of the flat shell (continuumElement): one through-thickness point of the
// element's centre.

#include <algorithm>
#include <cmath>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "elements/materials/continuum_material.h"
#include "elements/materials/point_records.h"
#include "elements/materials/elastic_matrices.h"
#include "elements/common/element_context.h"
#include "elements/common/pass_shape.h"
#include "elements/shell/flat_shell.h"
#include "elements/shell/flat_shell_point.h"
#include "elements/solid/solid_kernel.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// X <- Q X Q^T with Q the matrix whose columns are e1, e2, e3 (the rows of frame): local to
// global components.
void toGlobal(const double* frame, double* X) {
  double QX[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int32_t k = 0; k < 3; ++k) s += frame[3 * k + i] * X[k * 3 + j];
      QX[i * 3 + j] = s;
    }
  }
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int32_t k = 0; k < 3; ++k) s += QX[i * 3 + k] * frame[3 * k + j];
      X[i * 3 + j] = s;
    }
  }
}

double contract(const double* a, const double* b) {
  double s = 0.0;
  for (int32_t i = 0; i < 9; ++i) s += a[i] * b[i];
  return s;
}

// The places of a shell point's variables in its state record (-1 where the layout holds none)
// and how many of the user's variables the point keeps (64 at most).
struct ShellPointGroups {
  int32_t stress = -1;
  int32_t elasticStrain = -1;
  int32_t plasticStrain = -1;
  int32_t creepStrain = -1;
  int32_t totalStrain = -1;
  int32_t backStress = -1;
  int32_t damage = -1;
  int32_t equivalentPlasticStrain = -1;
  int32_t yield = -1;
  int32_t userVariables = -1;
  int32_t voidRatio = -1;
  int32_t energy = -1;
  int32_t temperature = -1;
  int32_t userCount = 0;
};

ShellPointGroups shellPointGroups(const ElementPassLayout& L, const AnalysisLayout& a) {
  ShellPointGroups g;
  g.stress = L.groupStart(kGroupStress);
  g.elasticStrain = L.groupStart(kGroupElasticStrain);
  g.plasticStrain = L.groupStart(kGroupPlasticStrain);
  g.creepStrain = L.groupStart(kGroupCreepStrain);
  g.totalStrain = L.groupStart(kGroupTotalStrain);
  g.backStress = L.groupStart(kGroupBackStress);
  g.damage = L.groupStart(kGroupDamage);
  g.equivalentPlasticStrain = L.groupStart(kGroupEquivalentPlasticStrain);
  g.yield = L.groupStart(kGroupYield);
  g.userVariables = L.groupStart(kGroupUserVariables);
  g.voidRatio = L.groupStart(kGroupVoidRatio);
  g.energy = L.groupStart(kGroupEnergy);
  g.temperature = L.groupStart(kGroupTemperature);
  g.userCount = g.userVariables >= 0 ? std::min(a.userVariableCount, 64) : 0;
  return g;
}

// The point's material values: the stiffness damping beta, the share of the plastic work that
// turns into heat and the density rho (the nodal mass's, or the material's times
// 1 - alpha (T - T_ref)).
struct ShellPointMaterial {
  double stiffnessDamping = 0.0;
  double heatFraction = 0.0;
  double density = 0.0;
};

ShellPointMaterial shellPointMaterial(const ElementPointContext& c, const ElementPassLayout& L,
                                      const AnalysisLayout& a) {
  const cmaterial* m = c.materialData;
  const double* state = c.currentValues;
  ShellPointMaterial material;
  material.stiffnessDamping = m ? firstPropertyValue(m->prop_stiffness_damping.get(), c.element, state, 0.0) : 0.0;
  material.heatFraction = m ? firstPropertyValue(m->prop_plastic_heatgeneration.get(), c.element, state, 0.0) : 0.0;
  const int32_t nodeMass = L.groupStart(kGroupNodeMass);
  double rho = 0.0;
  if (a.switchOn(kGroupNodeMass) != 0 && nodeMass >= 0) {
    rho = std::max(state[nodeMass], 0.0);
  } else if (m) {
    rho = firstPropertyValue(m->prop_mass_density.get(), c.element, state, 0.0);
  }
  const int32_t temperature = L.groupStart(kGroupTemperature);
  if (temperature >= 0 && m) {
    const double alpha = firstPropertyValue(m->prop_thermal_expansion.get(), c.element, state, 0.0);
    const double Tref = firstPropertyValue(m->prop_thermal_expansion_ref.get(), c.element, state, 0.0);
    rho *= 1.0 - alpha * (state[temperature] - Tref);
  }
  material.density = rho;
  return material;
}

// b = a(x) (+ 2 omega x v under dynamic stages): the body acceleration at the point (global
// axes); true when a body load acts. Dynamic stages switch the hourglass control to the averaged
// kind.
bool shellBodyLoad(const ElementPointContext& c, const AnalysisLayout& a, ShellWorkspace& ws,
                   const ShellPointMaterial& material, double* point, double* body) {
  const ElementPassLayout& L = *c.layout;
  const int32_t velocity = L.groupStart(kGroupVelocity);
  const bool bodyLoad = addAccelerationLoad(body, point) != 0;
  if (a.dynamicSwitch == -kKwOn) {
    if (bodyLoad && velocity >= 0) {
      double v[3] = {};
      for (int32_t i = 0; i < L.dimension; ++i) v[i] = c.currentValues[velocity + i * L.valuesPerVariable];
      addCoriolisTerm(body, v);
    }
    ws.hourglassKind = 2;
    ws.rho = material.density;
    ws.hourglassRatio = std::min(50.0, 100.0 * material.stiffnessDamping) + 2.5;
  }
  return bodyLoad;
}

// The material point's inputs: the context's records and the old state (stress, total, plastic
// and creep strain, back stress, damage, equivalent plastic strain, the user's variables, which
// userOld and userCurrent receive).
void readPointState(const ElementPointContext& c, const ShellPointGroups& g, const double* point,
                    MaterialPointState& s, double* userOld, double* userCurrent) {
  const int32_t valuesPerVariable = c.layout->valuesPerVariable;
  bindPointRecords(c, point, s);
  readSymmetricTensorGroup(c.oldValues, g.stress, valuesPerVariable, s.stressIn);
  readSymmetricTensorGroup(c.oldValues, g.totalStrain, valuesPerVariable, s.totalStrainOld);
  readSymmetricTensorGroup(c.oldValues, g.plasticStrain, valuesPerVariable, s.plasticStrainOld);
  readSymmetricTensorGroup(c.oldValues, g.creepStrain, valuesPerVariable, s.creepStrainOld);
  readSymmetricTensorGroup(c.oldValues, g.backStress, valuesPerVariable, s.backStressOld);
  for (int32_t k = 0; k < g.userCount; ++k) {
    userOld[k] = c.oldValues[g.userVariables + k];
    userCurrent[k] = c.currentValues[g.userVariables + k];
  }
  s.userVariablesOld = userOld;
  s.userVariablesCurrent = userCurrent;
  s.damageOld = g.damage >= 0 ? c.oldValues[g.damage] : 0.0;
  s.damage = g.damage >= 0 ? c.currentValues[g.damage] : 0.0;
  s.equivalentPlasticStrainOld = g.equivalentPlasticStrain >= 0 ? c.oldValues[g.equivalentPlasticStrain] : 0.0;
}

// What the point's new state gives its nodal terms: the plastic heat beta sigma : d eps_p, the
// plastic volume change tr d eps_p, the void ratio and the energy increment d sigma : d eps.
struct ShellPointIncrements {
  double plasticHeat = 0.0;
  double plasticVolume = 0.0;
  double voidRatio = 0.0;
  double energyIncrement = 0.0;
};

// 9. The point's new state in the local frame: stress, strains, back stress, damage, equivalent
// plastic strain, yield value and the user's variables; then its heat, void ratio and energy.
ShellPointIncrements writePointRecord(const ElementPointContext& c, const MaterialPointState& s,
                                      const ShellPointGroups& g, const double* stressIn, double heatFraction,
                                      const double* userCurrent) {
  const int32_t valuesPerVariable = c.layout->valuesPerVariable;
  double* out = c.newRecord;
  double dPlasticLocal[9];
  for (int32_t i = 0; i < 9; ++i) dPlasticLocal[i] = s.plasticStrainIncrement[i];
  writeSymmetricTensorGroup(out, g.stress, valuesPerVariable, s.stressOut);
  if (g.elasticStrain >= 0) {
    double e[9];
    readSymmetricTensorGroup(c.oldRecord, g.elasticStrain, valuesPerVariable, e);
    for (int32_t i = 0; i < 9; ++i) e[i] += s.elasticStrainIncrement[i];
    writeSymmetricTensorGroup(out, g.elasticStrain, valuesPerVariable, e);
  }
  if (g.plasticStrain >= 0) {
    double e[9];
    readSymmetricTensorGroup(c.oldRecord, g.plasticStrain, valuesPerVariable, e);
    for (int32_t i = 0; i < 9; ++i) e[i] += dPlasticLocal[i];
    writeSymmetricTensorGroup(out, g.plasticStrain, valuesPerVariable, e);
  }
  writeSymmetricTensorGroup(out, g.creepStrain, valuesPerVariable, s.creepStrainNew);
  writeSymmetricTensorGroup(out, g.totalStrain, valuesPerVariable, s.totalStrainNew);
  writeSymmetricTensorGroup(out, g.backStress, valuesPerVariable, s.backStressNew);
  if (g.damage >= 0) out[g.damage] = s.damage;
  if (g.equivalentPlasticStrain >= 0) out[g.equivalentPlasticStrain] = s.equivalentPlasticStrain;
  if (g.yield >= 0) out[g.yield] = s.yieldValue;
  for (int32_t q = 0; q < g.userCount; ++q) out[g.userVariables + q] = userCurrent[q];
  ShellPointIncrements increments;
  increments.plasticHeat = heatFraction * contract(s.stressOut, dPlasticLocal);
  if (g.temperature >= 0 && g.plasticStrain >= 0) out[g.temperature] = increments.plasticHeat;
  if (g.temperature >= 0 && g.userCount > 0) out[g.temperature] += s.heatGeneration;
  increments.plasticVolume = dPlasticLocal[0] + dPlasticLocal[4] + dPlasticLocal[8];
  increments.voidRatio = g.voidRatio >= 0 ? c.currentValues[g.voidRatio] : 0.0;
  if (g.voidRatio >= 0 && g.plasticStrain >= 0) {
    out[g.voidRatio] = increments.plasticVolume * (1.0 - increments.voidRatio) * increments.voidRatio;
  }
  double dStressLocal[9];
  for (int32_t i = 0; i < 9; ++i) dStressLocal[i] = s.stressOut[i] - stressIn[i];
  increments.energyIncrement = contract(dStressLocal, s.strainIncrement);
  if (g.energy >= 0) out[g.energy] = increments.energyIncrement;
  return increments;
}

// 8. and 11. The body force and, when the geometric matrix is wanted, the initial-stress matrix
// of the point's stress sigma (global axes).
void addBodyForceAndInitialStress(const ElementPointContext& c, const AnalysisLayout& a, double* R, double dt,
                                  double rho, const double* body, bool bodyLoad, const double* sigma) {
  const ElementPassLayout& L = *c.layout;
  const PassShape shape = passShape(c);
  const int32_t velocityVariable = L.groupVariable(kGroupVelocity);
  const int32_t rotationalVariable = L.groupVariable(kGroupRotationalVelocity);
  const int32_t order = shape.order();
  const bool geometric = a.geometricMatrixMode != 0 && c.geometric != nullptr && c.G != nullptr;
  const int32_t dpn = shape.dofPerNode;
  const int32_t ndof = shape.strainColumns();
  const double w = c.weight;
  double* Gp = geometric ? c.work : nullptr;
  if (geometric) {
    double s6[6], S9[81];
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = i; j < 3; ++j) s6[symmetricIndex(i, j)] = sigma[i * 3 + j];
    }
    symmetricTensorToBlock(s6, S9);
    const double* Gop = c.G;
    for (int32_t row = 0; row < ndof; ++row) {
      for (int32_t col = 0; col < ndof; ++col) {
        double sum = 0.0;
        for (int32_t p = 0; p < 9; ++p) {
          const double g = Gop[p * ndof + row];
          if (g == 0.0) continue;
          for (int32_t q = 0; q < 9; ++q) sum += g * S9[p * 9 + q] * Gop[q * ndof + col];
        }
        Gp[static_cast<std::size_t>(row) * ndof + col] = sum;
      }
    }
  }
  for (int32_t j = 0; j < shape.nodeCount && velocityVariable >= 0; ++j) {
    for (int32_t i = 0; i < shape.dimension; ++i) {
      const int32_t r = shape.row(j, velocityVariable + i);
      if (bodyLoad) R[r] += rho * c.N[j] * body[i] * w;
      if (!geometric) continue;
      for (int32_t k = 0; k < shape.nodeCount; ++k) {
        for (int32_t l = 0; l < shape.dimension; ++l) {
          const int32_t col = shape.row(k, velocityVariable + l);
          c.geometric[static_cast<std::size_t>(r) * order + col] +=
              dt * w * Gp[static_cast<std::size_t>(j * dpn + i) * ndof + k * dpn + l];
          if (c.rotationDofs && rotationalVariable >= 0 && dpn >= shape.dimension + 3) {
            const int32_t r2 = shape.row(j, rotationalVariable + i);
            const int32_t c2 = shape.row(k, rotationalVariable + l);
            c.geometric[static_cast<std::size_t>(r2) * order + c2] +=
                dt * w * Gp[static_cast<std::size_t>(j * dpn + i + 3) * ndof + k * dpn + l + 3];
          }
        }
      }
    }
  }
}

// 12. Nodal terms of the point variables: the rates of the point's values over the step at each
// node the point's shape value reaches.
void addPointVariableRows(const ElementPointContext& c, const MaterialPointState& s, const AnalysisLayout& a, double* R,
                          double dt, const double* sigma, const double* sigmaIn, const ShellPointGroups& g,
                          const double* userOld, const double* userCurrent, const ShellPointIncrements& increments) {
  const PassShape shape = passShape(c);
  // The element row of unknown q of node j's variable of the group whose first value is start.
  const auto rowOf = [&](int32_t j, int32_t start, int32_t q) {
    return shape.row(j, start / shape.valuesPerVariable + q);
  };
  double dStress[9], dBack[9], dCreep[9];
  for (int32_t i = 0; i < 9; ++i) {
    dStress[i] = sigma[i] - sigmaIn[i];
    dBack[i] = s.backStressNew[i] - s.backStressOld[i];
    dCreep[i] = s.creepStrainNew[i] - s.creepStrainOld[i];
  }
  const auto addTensorRows = [&](int32_t start, const double* change, int32_t j, double wN) {
    if (start < 0) return;
    for (int32_t p = 0; p < 3; ++p) {
      for (int32_t q = p; q < 3; ++q) R[rowOf(j, start, symmetricIndex(p, q))] += wN * change[p * 3 + q] / dt;
    }
  };
  const double oldEnergy = g.energy >= 0 ? c.oldValues[g.energy] : 0.0;
  for (int32_t j = 0; j < shape.nodeCount; ++j) {
    if (std::fabs(c.N[j]) <= 1e-10) continue;
    const double wN = c.weight * c.N[j];
    for (int32_t q = 0; q < g.userCount; ++q) {
      R[rowOf(j, g.userVariables, q)] += wN * (userCurrent[q] - userOld[q]) / dt;
    }
    if (g.damage >= 0) R[rowOf(j, g.damage, 0)] += wN * (s.damage - s.damageOld) / dt;
    addTensorRows(g.stress, dStress, j, wN);
    if (g.yield >= 0) R[rowOf(j, g.yield, 0)] += wN * (s.yieldValue - c.oldValues[g.yield]) / dt;
    if (g.equivalentPlasticStrain >= 0) {
      R[rowOf(j, g.equivalentPlasticStrain, 0)] += wN * (s.equivalentPlasticStrain - s.equivalentPlasticStrainOld) / dt;
    }
    addTensorRows(g.backStress, dBack, j, wN);
    addTensorRows(g.elasticStrain, s.elasticStrainIncrement, j, wN);
    addTensorRows(g.plasticStrain, s.plasticStrainIncrement, j, wN);
    if (g.plasticStrain >= 0 && g.temperature >= 0) R[rowOf(j, g.temperature, 0)] += wN * increments.plasticHeat / dt;
    addTensorRows(g.creepStrain, dCreep, j, wN);
    addTensorRows(g.totalStrain, s.strainIncrement, j, wN);
    if (g.voidRatio >= 0 && g.plasticStrain >= 0) {
      R[rowOf(j, g.voidRatio, 0)] +=
          wN * (1.0 - increments.voidRatio) * increments.voidRatio * increments.plasticVolume;
    }
    if (g.energy >= 0) R[rowOf(j, g.energy, 0)] += wN * (increments.energyIncrement - oldEnergy);
    if (g.temperature >= 0 && a.userSubroutinesActive != 0) R[rowOf(j, g.temperature, 0)] += wN * s.heatGeneration;
  }
}

}  // namespace

void continuumElement(const ElementPointContext& c, ShellWorkspace& ws, const double* frame, double zeta,
                      double thicknessWeight) {
  const ElementPassLayout& L = *c.layout;
  const AnalysisLayout& a = analysisLayout();
  const int32_t dimension = L.dimension;
  const double dt = c.stepIncrement;

  // 1.-3. Material data, point variables and body load.
  const ShellPointMaterial material = shellPointMaterial(c, L, a);
  const ShellPointGroups g = shellPointGroups(L, a);
  double body[3] = {};
  double point[3] = {c.coordinates[0], dimension > 1 ? c.coordinates[1] : 0.0,
                     dimension > 2 ? c.coordinates[2] : 0.0};
  const bool bodyLoad = shellBodyLoad(c, a, ws, material, point, body);

  // 4. The point's old state.
  MaterialPointState s;
  double userOld[64] = {}, userCurrent[64] = {};
  readPointState(c, g, point, s, userOld, userCurrent);

  // 5. The shell's strain increment at the point (local frame).
  shellMaterialPointTerms(ws, c.point, s.strainIncrement, s.totalStrainOld, s.totalStrainNew, zeta);

  // 6. Material update in the element's frame.
  s.normal = c.normal;
  s.shellAxes = c.shellAxes;
  s.formulation = -kKwUpdatedLagrangian;
  s.localFrame = true;
  s.rotationDofs = c.rotationDofs;
  s.hyperelasticKind = c.hyperelasticKind;
  s.stepIncrement = dt;
  updateContinuumMaterial(s);

  // 7. The shell forms the point's stress and adds its share of the resultants.
  const double stressIn[9] = {s.stressIn[0], s.stressIn[1], s.stressIn[2], s.stressIn[3], s.stressIn[4],
                              s.stressIn[5], s.stressIn[6], s.stressIn[7], s.stressIn[8]};
  shellIntegrationPointTerms(ws, c.point, s.tangent, s.stressOut, stressIn, s.strainIncrement, s.totalStrainNew,
                             thicknessWeight);

  // 9. The point's new state, in the local frame.
  const ShellPointIncrements increments = writePointRecord(c, s, g, stressIn, material.heatFraction, userCurrent);

  // 10. Global axes for the nodal terms.
  double sigma[9], sigmaIn[9];
  std::copy(s.stressOut, s.stressOut + 9, sigma);
  std::copy(stressIn, stressIn + 9, sigmaIn);
  for (double* X : {sigma, sigmaIn, s.backStressNew, s.backStressOld, s.elasticStrainIncrement,
                    s.plasticStrainIncrement, s.creepStrainNew, s.creepStrainOld, s.strainIncrement}) {
    toGlobal(frame, X);
  }

  // 8. and 11. Body force and initial-stress matrix. The initial-stress matrix takes the
  // point's stress in global axes, as the gradient operator is.
  double* R = c.residual;
  addBodyForceAndInitialStress(c, a, R, dt, material.density, body, bodyLoad, sigma);

  // 12. Nodal terms of the point variables.
  addPointVariableRows(c, s, a, R, dt, sigma, sigmaIn, g, userOld, userCurrent, increments);
}

}  // namespace vorbix
