// The material point of the flat shell (continuumElement): one through-thickness point of the
// element's centre.

#include <algorithm>
#include <cmath>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "elements/materials/continuum_material.h"
#include "elements/materials/elastic_matrices.h"
#include "elements/common/element_context.h"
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

// 9. The point's new state in the local frame: stress, strains, back stress, damage, equivalent
// plastic strain, yield value and the user's variables.
void writePointRecord(const ElementPointContext& c, const MaterialPointState& s, double* out,
                      const double* dPlasticLocal, int32_t t, int32_t stressStart, int32_t elasticStart,
                      int32_t plasticStart, int32_t creepStart, int32_t totalStart, int32_t backStart,
                      int32_t damageStart, int32_t epsPlasticStart, int32_t yieldStart, int32_t userStart,
                      int32_t userCount, const double* userCurrent) {
  writeSymmetricTensorGroup(out, stressStart, t, s.stressOut);
  if (elasticStart >= 0) {
    double e[9];
    readSymmetricTensorGroup(c.oldRecord, elasticStart, t, e);
    for (int32_t i = 0; i < 9; ++i) e[i] += s.elasticStrainIncrement[i];
    writeSymmetricTensorGroup(out, elasticStart, t, e);
  }
  if (plasticStart >= 0) {
    double e[9];
    readSymmetricTensorGroup(c.oldRecord, plasticStart, t, e);
    for (int32_t i = 0; i < 9; ++i) e[i] += dPlasticLocal[i];
    writeSymmetricTensorGroup(out, plasticStart, t, e);
  }
  writeSymmetricTensorGroup(out, creepStart, t, s.creepStrainNew);
  writeSymmetricTensorGroup(out, totalStart, t, s.totalStrainNew);
  writeSymmetricTensorGroup(out, backStart, t, s.backStressNew);
  if (damageStart >= 0) out[damageStart] = s.damage;
  if (epsPlasticStart >= 0) out[epsPlasticStart] = s.equivalentPlasticStrain;
  if (yieldStart >= 0) out[yieldStart] = s.yieldValue;
  for (int32_t q = 0; q < userCount; ++q) out[userStart + q] = userCurrent[q];
}

// 8. and 11. The body force and, when the geometric matrix is wanted, the initial-stress matrix
// of the point's stress sigma (global axes).
void addBodyForceAndInitialStress(const ElementPointContext& c, const ElementPassLayout& L, const AnalysisLayout& a,
                                  double* R, int32_t n, int32_t U, int32_t d, double dt, double w, double rho,
                                  const double* body, bool bodyLoad, const double* sigma) {
  const int32_t velocityVariable = L.groupVariable(kGroupVelocity);
  const int32_t rotationalVariable = L.groupVariable(kGroupRotationalVelocity);
  const int32_t order = n * U;
  const bool geometric = a.geometricMatrixMode != 0 && c.geometric != nullptr && c.G != nullptr;
  const int32_t dpn = c.dofPerNode;
  const int32_t ndof = n * dpn;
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
  for (int32_t j = 0; j < n && velocityVariable >= 0; ++j) {
    for (int32_t i = 0; i < d; ++i) {
      const int32_t r = j * U + velocityVariable + i;
      if (bodyLoad) R[r] += rho * c.N[j] * body[i] * w;
      if (!geometric) continue;
      for (int32_t k = 0; k < n; ++k) {
        for (int32_t l = 0; l < d; ++l) {
          const int32_t col = k * U + velocityVariable + l;
          c.geometric[static_cast<std::size_t>(r) * order + col] +=
              dt * w * Gp[static_cast<std::size_t>(j * dpn + i) * ndof + k * dpn + l];
          if (c.rotationDofs && rotationalVariable >= 0 && dpn >= d + 3) {
            const int32_t r2 = j * U + rotationalVariable + i;
            const int32_t c2 = k * U + rotationalVariable + l;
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
                          int32_t n, int32_t U, int32_t t, double dt, double w, const double* sigma,
                          const double* sigmaIn, int32_t stressStart, int32_t elasticStart, int32_t plasticStart,
                          int32_t creepStart, int32_t totalStart, int32_t backStart, int32_t damageStart,
                          int32_t epsPlasticStart, int32_t yieldStart, int32_t userStart, int32_t voidStart,
                          int32_t energyStart, int32_t temperature, int32_t userCount, const double* userOld,
                          const double* userCurrent, double plasticHeat, double plasticVolume, double voidRatio,
                          double energyIncrement) {
  double dStress[9], dBack[9], dCreep[9];
  for (int32_t i = 0; i < 9; ++i) {
    dStress[i] = sigma[i] - sigmaIn[i];
    dBack[i] = s.backStressNew[i] - s.backStressOld[i];
    dCreep[i] = s.creepStrainNew[i] - s.creepStrainOld[i];
  }
  const auto addTensorRows = [&](int32_t start, const double* change, int32_t j, double wN) {
    if (start < 0) return;
    const int32_t v = start / t;
    for (int32_t p = 0; p < 3; ++p) {
      for (int32_t q = p; q < 3; ++q) R[j * U + v + symmetricIndex(p, q)] += wN * change[p * 3 + q] / dt;
    }
  };
  const double oldEnergy = energyStart >= 0 ? c.oldValues[energyStart] : 0.0;
  for (int32_t j = 0; j < n; ++j) {
    if (std::fabs(c.N[j]) <= 1e-10) continue;
    const double wN = w * c.N[j];
    const int32_t base = j * U;
    for (int32_t q = 0; q < userCount; ++q) R[base + userStart / t + q] += wN * (userCurrent[q] - userOld[q]) / dt;
    if (damageStart >= 0) R[base + damageStart / t] += wN * (s.damage - s.damageOld) / dt;
    addTensorRows(stressStart, dStress, j, wN);
    if (yieldStart >= 0) R[base + yieldStart / t] += wN * (s.yieldValue - c.oldValues[yieldStart]) / dt;
    if (epsPlasticStart >= 0) {
      R[base + epsPlasticStart / t] += wN * (s.equivalentPlasticStrain - s.equivalentPlasticStrainOld) / dt;
    }
    addTensorRows(backStart, dBack, j, wN);
    addTensorRows(elasticStart, s.elasticStrainIncrement, j, wN);
    addTensorRows(plasticStart, s.plasticStrainIncrement, j, wN);
    if (plasticStart >= 0 && temperature >= 0) R[base + temperature / t] += wN * plasticHeat / dt;
    addTensorRows(creepStart, dCreep, j, wN);
    addTensorRows(totalStart, s.strainIncrement, j, wN);
    if (voidStart >= 0 && plasticStart >= 0) R[base + voidStart / t] += wN * (1.0 - voidRatio) * voidRatio * plasticVolume;
    if (energyStart >= 0) R[base + energyStart / t] += wN * (energyIncrement - oldEnergy);
    if (temperature >= 0 && a.userSubroutinesActive != 0) R[base + temperature / t] += wN * s.heatGeneration;
  }
}

}  // namespace

void continuumElement(const ElementPointContext& c, ShellWorkspace& ws, const double* frame, double zeta,
                      double thicknessWeight) {
  const ElementPassLayout& L = *c.layout;
  const AnalysisLayout& a = analysisLayout();
  const cmaterial* m = c.materialData;
  const int32_t d = L.dimension;
  const int32_t U = L.variablesPerNode;
  const int32_t t = L.valuesPerVariable;
  const int32_t n = c.nodeCount;
  const double w = c.weight;
  const double* state = c.currentValues;

  // 1.-2. Step increment and material data.
  const double dt = c.stepIncrement;
  const double beta = m ? firstPropertyValue(m->prop_stiffness_damping.get(), c.element, state, 0.0) : 0.0;
  const double heatFraction = m ? firstPropertyValue(m->prop_plastic_heatgeneration.get(), c.element, state, 0.0) : 0.0;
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

  // 3. Body load; dynamic stages switch the hourglass control to the averaged kind.
  const int32_t velocity = L.groupStart(kGroupVelocity);
  double body[3] = {};
  double point[3] = {c.coordinates[0], d > 1 ? c.coordinates[1] : 0.0, d > 2 ? c.coordinates[2] : 0.0};
  const bool bodyLoad = addAccelerationLoad(body, point) != 0;
  if (a.dynamicSwitch == -kKwOn) {
    if (bodyLoad && velocity >= 0) {
      double v[3] = {};
      for (int32_t i = 0; i < d; ++i) v[i] = state[velocity + i * t];
      addCoriolisTerm(body, v);
    }
    ws.hourglassKind = 2;
    ws.rho = rho;
    ws.hourglassRatio = std::min(50.0, 100.0 * beta) + 2.5;
  }

  // 4. Point variables.
  const int32_t stressStart = L.groupStart(kGroupStress);
  const int32_t elasticStart = L.groupStart(kGroupElasticStrain);
  const int32_t plasticStart = L.groupStart(kGroupPlasticStrain);
  const int32_t creepStart = L.groupStart(kGroupCreepStrain);
  const int32_t totalStart = L.groupStart(kGroupTotalStrain);
  const int32_t backStart = L.groupStart(kGroupBackStress);
  const int32_t damageStart = L.groupStart(kGroupDamage);
  const int32_t epsPlasticStart = L.groupStart(kGroupEquivalentPlasticStrain);
  const int32_t yieldStart = L.groupStart(kGroupYield);
  const int32_t userStart = L.groupStart(kGroupUserVariables);
  const int32_t voidStart = L.groupStart(kGroupVoidRatio);
  const int32_t energyStart = L.groupStart(kGroupEnergy);
  const int32_t userCount = userStart >= 0 ? std::min(a.userVariableCount, 64) : 0;

  MaterialPointState s;
  s.layout = &L;
  s.materialData = m;
  s.element = c.element;
  s.material = c.material;
  s.point = c.point;
  s.coordinates = point;
  s.volumeSums = c.volumeSums;
  s.oldValues = c.oldValues;
  s.currentValues = c.currentValues;
  s.oldRecord = c.oldRecord;
  s.newRecord = c.newRecord;
  readSymmetricTensorGroup(c.oldValues, stressStart, t, s.stressIn);
  readSymmetricTensorGroup(c.oldValues, totalStart, t, s.totalStrainOld);
  readSymmetricTensorGroup(c.oldValues, plasticStart, t, s.plasticStrainOld);
  readSymmetricTensorGroup(c.oldValues, creepStart, t, s.creepStrainOld);
  readSymmetricTensorGroup(c.oldValues, backStart, t, s.backStressOld);
  double userOld[64] = {}, userCurrent[64] = {};
  for (int32_t k = 0; k < userCount; ++k) {
    userOld[k] = c.oldValues[userStart + k];
    userCurrent[k] = c.currentValues[userStart + k];
  }
  s.userVariablesOld = userOld;
  s.userVariablesCurrent = userCurrent;
  s.damageOld = damageStart >= 0 ? c.oldValues[damageStart] : 0.0;
  s.damage = damageStart >= 0 ? c.currentValues[damageStart] : 0.0;
  s.equivalentPlasticStrainOld = epsPlasticStart >= 0 ? c.oldValues[epsPlasticStart] : 0.0;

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
  double dPlasticLocal[9];
  for (int32_t i = 0; i < 9; ++i) dPlasticLocal[i] = s.plasticStrainIncrement[i];
  double* out = c.newRecord;
  writePointRecord(c, s, out, dPlasticLocal, t, stressStart, elasticStart, plasticStart, creepStart, totalStart, backStart,
                   damageStart, epsPlasticStart, yieldStart, userStart, userCount, userCurrent);
  const double plasticHeat = heatFraction * contract(s.stressOut, dPlasticLocal);
  if (temperature >= 0 && plasticStart >= 0) out[temperature] = plasticHeat;
  if (temperature >= 0 && userCount > 0) out[temperature] += s.heatGeneration;
  const double plasticVolume = dPlasticLocal[0] + dPlasticLocal[4] + dPlasticLocal[8];
  const double voidRatio = voidStart >= 0 ? c.currentValues[voidStart] : 0.0;
  if (voidStart >= 0 && plasticStart >= 0) out[voidStart] = plasticVolume * (1.0 - voidRatio) * voidRatio;
  double dStressLocal[9];
  for (int32_t i = 0; i < 9; ++i) dStressLocal[i] = s.stressOut[i] - stressIn[i];
  const double energyIncrement = contract(dStressLocal, s.strainIncrement);
  if (energyStart >= 0) out[energyStart] = energyIncrement;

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
  addBodyForceAndInitialStress(c, L, a, R, n, U, d, dt, w, rho, body, bodyLoad, sigma);

  // 12. Nodal terms of the point variables.
  addPointVariableRows(c, s, a, R, n, U, t, dt, w, sigma, sigmaIn, stressStart, elasticStart, plasticStart, creepStart,
                       totalStart, backStart, damageStart, epsPlasticStart, yieldStart, userStart, voidStart, energyStart,
                       temperature, userCount, userOld, userCurrent, plasticHeat, plasticVolume, voidRatio,
                       energyIncrement);
}

}  // namespace vorbix
