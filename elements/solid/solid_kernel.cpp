#include "elements/solid/solid_kernel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/numerics/small_dense.h"
#include "elements/assembly/least_squares_assembly.h"
#include "elements/assembly/standard_assembly.h"
#include "elements/common/pass_shape.h"
#include "elements/finite/hyperelastic_point.h"
#include "elements/finite/rate_tangents.h"
#include "elements/kinematics/point_kinematics.h"
#include "elements/kinematics/polar_decomposition.h"
#include "elements/kinematics/strain_operators.h"
#include "elements/kinematics/tensor_turns.h"
#include "elements/materials/continuum_material.h"
#include "elements/materials/elastic_matrices.h"
#include "elements/materials/piezoelectric_stress.h"
#include "elements/materials/point_records.h"
#include "elements/materials/point_state_view.h"
#include "elements/simd/double_pair.h"
#include "elements/simd/instruction_set.h"
#include "elements/solid/initial_strain_loads.h"
#include "elements/solid/point_loads.h"
#include "model/model_classes.h"

namespace vorbix {

void symmetricTensorToBlock(const double* s6, double* S9) {
  std::fill(S9, S9 + 81, 0.0);
  for (int32_t b = 0; b < 3; ++b) {
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) S9[(3 * b + i) * 9 + 3 * b + j] = s6[symmetricIndex(i, j)];
    }
  }
}

namespace {

double contract(const double* a, const double* b) {
  double s = 0.0;
  for (int32_t i = 0; i < 9; ++i) s += a[i] * b[i];
  return s;
}

__attribute__((always_inline)) inline PointGroups pointGroups(const ElementPassLayout& layout, const AnalysisLayout& a) {
  return pointStateGroups(layout, a.userVariableCount);
}

// The material state of the point before its update: its old tensors, user variables, damage and
// equivalent plastic strain (userOld and userCurrent: 64 doubles each, which s points to).
__attribute__((always_inline)) inline void readPointState(const ElementPointContext& c, const AnalysisLayout& a,
                                                          const PointGroups& groups, const double* point,
                                                          double* userOld, double* userCurrent, MaterialPointState& s) {
  const PassShape shape = passShape(c);
  bindPointRecords(c, point, s);
  // The tensors of absent groups stay 0 as s starts.
  const PointStateView old(c.oldValues, groups, shape.valuesPerVariable);
  const PointStateView current(c.currentValues, groups, shape.valuesPerVariable);
  old.stress(a.leastSquaresFlag != 0, s.stressIn);
  old.totalStrain(s.totalStrainOld);
  old.plasticStrain(s.plasticStrainOld);
  old.creepStrain(s.creepStrainOld);
  old.backStress(s.backStressOld);
  for (int32_t k = 0; k < groups.userCount && k < 64; ++k) {
    userOld[k] = old.userVariable(k);
    userCurrent[k] = current.userVariable(k);
  }
  s.userVariablesOld = userOld;
  s.userVariablesCurrent = userCurrent;
  s.damageOld = old.damage();
  s.damage = current.damage();
  s.equivalentPlasticStrainOld = old.equivalentPlasticStrain();
}

// The scalar changes of the updated point that both its nodal terms and its new state take.
struct PointScalarChanges {
  double plasticVolume = 0.0;    // the trace of the plastic strain increment
  double voidRatio = 0.0;
  double energyIncrement = 0.0;  // (sigma_new - sigma_old) : d eps, with an energy group
  bool plasticHeating = false;
  double plasticHeat = 0.0;      // the heat fraction of sigma : d eps_p
};

__attribute__((always_inline)) inline PointScalarChanges pointScalarChanges(const ElementPointContext& c,
                                                                            const MaterialPointState& s,
                                                                            const PointGroups& groups,
                                                                            double heatFraction) {
  PointScalarChanges changes;
  const double* dPlastic = s.plasticStrainIncrement;
  changes.plasticVolume = dPlastic[0] + dPlastic[4] + dPlastic[8];
  changes.voidRatio = groups.voidStart >= 0 ? c.currentValues[groups.voidStart] : 0.0;
  double energyIncrement = 0.0;
  if (groups.energyStart >= 0) {
    for (int32_t i = 0; i < 9; ++i) energyIncrement += (s.stressOut[i] - s.stressIn[i]) * s.strainIncrement[i];
  }
  changes.energyIncrement = energyIncrement;
  changes.plasticHeating = groups.plasticStart >= 0 && groups.temperature >= 0;
  changes.plasticHeat = changes.plasticHeating ? heatFraction * contract(s.stressOut, dPlastic) : 0.0;
  return changes;
}

// The rows of a tensor group: the six changes (upper triangle, in the order of the group's
// variables) of the point, to, or to minus from, added node by node.
struct TensorRows {
  int32_t variable;
  double six[6];
};

// The point's tensor groups that are there: the stress (with a piezoelectric material's coupling
// part), the back stress, the elastic, plastic, creep and total strains, in this order.
struct PointTensorRows {
  TensorRows tensors[6];  // the first tensorCount set
  int32_t tensorCount = 0;
};

__attribute__((always_inline)) inline void formTensorRows(const ElementPointContext& c, const MaterialPointState& s,
                                                          const PointGroups& groups, int32_t valuesPerVariable,
                                                          PointTensorRows& out) {
  const auto variableOf = [valuesPerVariable](int32_t start) { return start / valuesPerVariable; };
  const int32_t stressStart = groups.stressStart, elasticStart = groups.elasticStart;
  const int32_t plasticStart = groups.plasticStart, creepStart = groups.creepStart, totalStart = groups.totalStart;
  const int32_t backStart = groups.backStart;
  const bool leastSquaresStress = groups.leastSquaresStress;
  const double* dPlastic = s.plasticStrainIncrement;
  TensorRows* tensors = out.tensors;
  int32_t& tensorCount = out.tensorCount;
  // The upper triangle (0, 1, 2, 4, 5 and 8 of the full tensor) in the order of the group's
  // variables (symmetricIndex).
  constexpr int32_t kUpper[6] = {0, 1, 2, 4, 5, 8};
  const auto addTensorGroup = [&](int32_t start, const double* to, const double* from) {
    if (start < 0) return;
    TensorRows& rows = tensors[tensorCount++];
    rows.variable = variableOf(start);
    if (from != nullptr) {
#pragma GCC unroll 6
      for (int32_t v = 0; v < 6; ++v) rows.six[v] = to[kUpper[v]] - from[kUpper[v]];
    } else {
#pragma GCC unroll 6
      for (int32_t v = 0; v < 6; ++v) rows.six[v] = to[kUpper[v]];
    }
  };
  addTensorGroup(leastSquaresStress ? -1 : stressStart, s.stressOut, s.stressIn);
  // A piezoelectric material's nodal stress is its total stress: the law's (elastic) stress and
  // the coupling's part P grad(phi), which the point's record does not hold.
  if (!leastSquaresStress && stressStart >= 0) {
    double piezo[6];
    if (piezoelectricStressChange(c, piezo)) {
      for (int32_t v = 0; v < 6; ++v) tensors[tensorCount - 1].six[v] += piezo[v];
    }
  }
  addTensorGroup(backStart, s.backStressNew, s.backStressOld);
  addTensorGroup(elasticStart, s.elasticStrainIncrement, nullptr);
  addTensorGroup(plasticStart, dPlastic, nullptr);
  addTensorGroup(creepStart, s.creepStrainNew, s.creepStrainOld);
  addTensorGroup(totalStart, s.strainIncrement, nullptr);
}

// The scalar terms of one node (its rows from base): wP the node's weight for the point
// variables, wN for the temperature.
__attribute__((always_inline)) inline void addScalarTerms(const ElementPointContext& c, const AnalysisLayout& a,
                                                          const MaterialPointState& s, const PointGroups& groups,
                                                          const PointScalarChanges& changes, const double* userOld,
                                                          const double* userCurrent, int32_t valuesPerVariable,
                                                          int32_t base, double wP, double wN) {
  const auto variableOf = [valuesPerVariable](int32_t start) { return start / valuesPerVariable; };
  const double dt = c.stepIncrement;
  const int32_t temperature = groups.temperature;
  const int32_t plasticStart = groups.plasticStart, damageStart = groups.damageStart;
  const int32_t epsPlasticStart = groups.epsPlasticStart, yieldStart = groups.yieldStart;
  const int32_t userStart = groups.userStart, userCount = groups.userCount;
  const int32_t voidStart = groups.voidStart, energyStart = groups.energyStart;
  double* Rv = c.residual;
  const double voidRatio = changes.voidRatio;
  for (int32_t q = 0; q < userCount; ++q) {
    Rv[base + variableOf(userStart) + q] += wP * (userCurrent[q] - userOld[q]) / dt;
  }
  if (damageStart >= 0) Rv[base + variableOf(damageStart)] += wP * (s.damage - s.damageOld) / dt;
  if (yieldStart >= 0) Rv[base + variableOf(yieldStart)] += wP * (s.yieldValue - c.oldValues[yieldStart]) / dt;
  if (epsPlasticStart >= 0) {
    Rv[base + variableOf(epsPlasticStart)] += wP * (s.equivalentPlasticStrain - s.equivalentPlasticStrainOld) / dt;
  }
  if (changes.plasticHeating) Rv[base + variableOf(temperature)] += wN * changes.plasticHeat / dt;
  if (voidStart >= 0 && plasticStart >= 0) {
    Rv[base + variableOf(voidStart)] += wP * (1.0 - voidRatio) * voidRatio * changes.plasticVolume;
  }
  if (energyStart >= 0) Rv[base + variableOf(energyStart)] += wP * (changes.energyIncrement - c.currentValues[energyStart]);
  if (temperature >= 0 && a.userSubroutinesActive != 0) {
    Rv[base + variableOf(temperature)] += wN * s.heatGeneration;
  }
}

// 10. Nodal terms of the point variables. Every term goes to its own row of a node (the
// temperature row alone takes two, added in the order below), so the terms may be taken group
// by group; what a term needs is formed only when its group is there.
__attribute__((always_inline)) inline void addPointVariableTerms(const ElementPointContext& c, const AnalysisLayout& a,
                                                                 const MaterialPointState& s,
                                                                 const PointGroups& groups,
                                                                 const PointScalarChanges& changes,
                                                                 const double* userOld, const double* userCurrent) {
  const PassShape shape = passShape(c);
  const double dt = c.stepIncrement;
  const double w = c.weight;
  const int32_t temperature = groups.temperature;
  double* Rv = c.residual;
  PointTensorRows tensorRows;
  formTensorRows(c, s, groups, shape.valuesPerVariable, tensorRows);
  const TensorRows* tensors = tensorRows.tensors;
  const int32_t tensorCount = tensorRows.tensorCount;
  const bool scalarTerms = groups.userCount > 0 || groups.damageStart >= 0 || groups.yieldStart >= 0 ||
                           groups.epsPlasticStart >= 0 || changes.plasticHeating ||
                           (groups.voidStart >= 0 && groups.plasticStart >= 0) || groups.energyStart >= 0 ||
                           (temperature >= 0 && a.userSubroutinesActive != 0);
  const double scale = 1.0 / dt;
  // The nodes that take the terms and their weights, a chunk at a time: w P_j for the point
  // variables (P the projection weights, N itself unless the element extrapolates to its nodes)
  // and w N_j for the temperature.
  const double* P = projectionWeights(c);
  constexpr int32_t kChunk = 32;
  for (int32_t first = 0; first < shape.nodeCount; first += kChunk) {
    int32_t nodes[kChunk];
    double weights[kChunk], heatWeights[kChunk];
    int32_t count = 0;
    const int32_t end = std::min(shape.nodeCount, first + kChunk);
    for (int32_t j = first; j < end; ++j) {
      if (std::fabs(P[j]) <= 1e-10 && std::fabs(c.N[j]) <= 1e-10) continue;
      nodes[count] = j * shape.unknownsPerNode;
      weights[count] = w * P[j];
      heatWeights[count] = w * c.N[j];
      ++count;
    }
    for (int32_t g = 0; g < tensorCount; ++g) {
      // The first four rows side by side (one AVX register where the code is built for it), then two.
      using Quad = double __attribute__((vector_size(32)));
      Quad s0123;
      std::memcpy(&s0123, tensors[g].six, sizeof s0123);
      const DoublePair s45 = loadPair(tensors[g].six + 4);
      double* rows = Rv + tensors[g].variable;
      for (int32_t i = 0; i < count; ++i) {
        double* r = rows + nodes[i];
        const double wP = weights[i];
        Quad r0123;
        std::memcpy(&r0123, r, sizeof r0123);
        r0123 += wP * s0123 * scale;
        std::memcpy(r, &r0123, sizeof r0123);
        storePair(r + 4, loadPair(r + 4) + wP * s45 * scale);
      }
    }
    if (!scalarTerms) continue;
    for (int32_t i = 0; i < count; ++i) {
      addScalarTerms(c, a, s, groups, changes, userOld, userCurrent, shape.valuesPerVariable, nodes[i], weights[i],
                     heatWeights[i]);
    }
  }
}

// 11. The point's new state.
__attribute__((always_inline)) inline void writePointState(const ElementPointContext& c, const MaterialPointState& s,
                                                           const PointGroups& groups,
                                                           const PointScalarChanges& changes,
                                                           const double* userCurrent) {
  const int32_t valuesPerVariable = c.layout->valuesPerVariable;
  const PointStateView previous(c.oldRecord, groups, valuesPerVariable);
  const WritablePointStateView record(c.newRecord, groups, valuesPerVariable);
  const bool plastic = groups.plasticStart >= 0;
  if (!groups.leastSquaresStress) record.setStress(s.stressOut);
  if (groups.elasticStart >= 0) {
    double e[9];
    previous.elasticStrain(e);
    for (int32_t i = 0; i < 9; ++i) e[i] += s.elasticStrainIncrement[i];
    record.setElasticStrain(e);
  }
  if (plastic) {
    double e[9];
    previous.plasticStrain(e);
    for (int32_t i = 0; i < 9; ++i) e[i] += s.plasticStrainIncrement[i];
    record.setPlasticStrain(e);
  }
  record.setCreepStrain(s.creepStrainNew);
  record.setTotalStrain(s.totalStrainNew);
  record.setBackStress(s.backStressNew);
  record.setDamage(s.damage);
  record.setEquivalentPlasticStrain(s.equivalentPlasticStrain);
  record.setYieldValue(s.yieldValue);
  for (int32_t q = 0; q < groups.userCount; ++q) record.setUserVariable(q, userCurrent[q]);
  if (plastic) record.addHeat(changes.plasticHeat);
  if (plastic) record.setVoidRatio(changes.plasticVolume * (1.0 - changes.voidRatio) * changes.voidRatio);
  record.setEnergy(changes.energyIncrement);
  if (groups.userCount > 0) record.addHeat(s.heatGeneration);
}

// 5. The point's kinematics and the strain its law works on, eps_new = eps_old + Delta eps of the
// formulation's measure (the Hencky strain for a plastic law under total_lagrangian, the Biot
// strain of an exact polar decomposition for the other laws there), into the material state.
__attribute__((always_inline)) inline HyperelasticPoint pointStrains(const ElementPointContext& c, const double* point,
                                                                     bool logarithmic, PointKinematicsResult& k,
                                                                     MaterialPointState& s) {
  const PassShape shape = passShape(c);
  const ElementPassLayout& layout = *c.layout;
  const double dt = c.stepIncrement;
  // Any other law under total_lagrangian (3-D, translations only) takes the strain of Fbar too,
  // and R and U of one exact polar decomposition, so that its tangent below is the slope of its
  // force to the precision of the arithmetic.
  const bool totalLagrangian = c.formulation == -kKwTotalLagrangian;
  const bool biotLaw = totalLagrangian && c.hyperelasticKind == 0 && !logarithmic && shape.dimension == 3 &&
                       !c.rotationDofs && c.directorShell == nullptr;
  // So does a director shell under it (the iterated decomposition stops at a turn of 1e-7, a
  // noise in the forces below which Newton's iteration of a shell rolled far cannot go), and a
  // point on the Hencky strain. Their kinematics form F alone: the iterated decomposition runs
  // only where the exact one fails, on the F the point ends with.
  const bool directorShellBiot = c.directorShell != nullptr && totalLagrangian && !logarithmic;
  const bool exactFollows = biotLaw || directorShellBiot || logarithmic;
  // A plane-strain or axisymmetric quadrilateral blends its out-of-plane normal strain too: the
  // gradients carry the blended in-plane rows, the blend's share of the zz (hoop) row is added.
  double outOfPlane[3] = {};
  const bool outOfPlaneBlend = c.centrePoint && c.B != nullptr && shape.dimension == 2 && c.dofPerNode == 2 &&
                               (c.axisymmetric || !c.planeStress) && !c.patchElement;
  if (outOfPlaneBlend) {
    const int32_t displacement = layout.groupStart(kGroupDisplacement);
    const int32_t velocity = layout.groupStart(kGroupVelocity);
    const int32_t t = shape.valuesPerVariable;
    if (displacement >= 0) {
      outOfPlane[0] = outOfPlaneBlendStrain(c.B, c.shapeStride, shape.nodeCount, 2, c.previousNodalValues, shape.valuesPerNode,
                                            displacement, t);
      outOfPlane[1] = outOfPlaneBlendStrain(c.B, c.shapeStride, shape.nodeCount, 2, c.currentNodalValues, shape.valuesPerNode,
                                            displacement, t);
    }
    if (velocity >= 0) {
      outOfPlane[2] =
          outOfPlaneBlendStrain(c.B, c.shapeStride, shape.nodeCount, 2, c.currentNodalValues, shape.valuesPerNode, velocity, t);
    }
  }
  pointKinematics(layout, c.material, c.oldValues, c.currentValues, c.gradientOld, c.gradientCurrent, s.totalStrainOld,
                  point, c.rotationState, c.formulation, c.smallRotation, c.axisymmetric, dt, k, logarithmic,
                  exactFollows, outOfPlaneBlend ? outOfPlane : nullptr);
  HyperelasticPoint hyper = hyperelasticPointKinematics(c, s.totalStrainOld, k, logarithmic, biotLaw, exactFollows);
  bool exact = false;
  if (hyper.biot || directorShellBiot) {
    exact = takeExactBiotStrain(k, s.totalStrainOld, hyper);
  } else if (logarithmic && exactPolarDecomposition(k.F, k.Rt, k.totalStrainNew)) {
    for (int32_t i = 0; i < 9; ++i) k.strainIncrement[i] = k.totalStrainNew[i] - s.totalStrainOld[i];
    exact = true;
  }
  if (exact) {
    storeRotation(k.Rt, c.rotationState);
  } else if (exactFollows) {
    iteratedTotalLagrangianStrain(c.rotationState, s.totalStrainOld, logarithmic, k);
  }
  std::copy(k.strainIncrement, k.strainIncrement + 9, s.strainIncrement);
  std::copy(k.totalStrainNew, k.totalStrainNew + 9, s.totalStrainNew);
  s.oldDeformationGradient = k.F0;
  s.deformationGradient = k.F;
  s.rotation = k.Ru;
  s.normal = c.normal;
  s.shellAxes = c.shellAxes;
  s.formulation = c.formulation;
  s.rotationDofs = c.rotationDofs;
  s.hyperelasticKind = c.hyperelasticKind;
  s.stepIncrement = dt;

  return hyper;
}

// A plastic law under the logarithmic strain starts from the Kirchhoff stress in the unturned axes of
// the step's start, tau = R0^T (J0 sigma) R0; the stored stress and back stress are kept to be put
// back after the law. Gives the volume ratio J of the step's end.
__attribute__((always_inline)) inline double startLogarithmicLaw(const PointKinematicsResult& k, const PointGroups& groups,
                                                                MaterialPointState& s, double* storedStress,
                                                                double* storedBackStress) {
  std::copy(s.stressIn, s.stressIn + 9, storedStress);
  std::copy(s.backStressOld, s.backStressOld + 9, storedBackStress);
  double oldVolumeRatio = determinant(k.F0, 3);
  double volumeRatio = determinant(k.F, 3);
  if (!(oldVolumeRatio > 0.0)) oldVolumeRatio = 1.0;
  if (!(volumeRatio > 0.0)) volumeRatio = 1.0;
  // The stored stress is the Cauchy stress in the global frame; the law continues from the
  // Kirchhoff stress in the unturned axes of the step's start, as it finds its plastic strain.
  // So does the back stress.
  for (double& v : s.stressIn) v *= oldVolumeRatio;
  double R0[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}, R0t[9];
  exactPolarDecomposition(k.F0, R0, nullptr);
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) R0t[i * 3 + j] = R0[j * 3 + i];
  }
  rotateTensor(R0t, s.stressIn);
  if (groups.backStart >= 0) rotateTensor(R0t, s.backStressOld);
  return volumeRatio;
}

// The law's update, in its own axes: an anisotropic law under updated_lagrangian reads its inputs
// turned back by R0 and gives its stress and tangent turned forth again, sigma = R0 sigma' R0^T.
__attribute__((always_inline)) inline void updateMaterialInItsAxes(const ElementPointContext& c,
                                                                  const PointKinematicsResult& k, MaterialPointState& s) {
  const cmaterial* m = c.materialData;
  // An anisotropic law under updated_lagrangian: its axes turn with the body, by R of the polar
  // decomposition of the total deformation gradient at the step's start (the step's own turn Ru
  // follows in 8.). The law works in its unturned axes: the stress it continues from and the
  // step's strain are turned back by R0, its stress and tangent forth again. A rigid turn then
  // leaves the law's axes on the body's, and the tangent stays the slope of the stress.
  double anisotropicTurn[9];
  const bool turnedAxes = c.formulation == -kKwUpdatedLagrangian && !c.smallRotation && !c.rotationDofs &&
                          c.hyperelasticKind == 0 && c.directorShell == nullptr && m != nullptr &&
                          m->mat_aniso_stress && updatedLagrangianStartRotation(k, anisotropicTurn);
  // The tensors the law reads, turned back and restored after it (the stored ones stay global).
  double* const lawInputs[] = {s.stressIn,         s.backStressOld,    s.strainIncrement, s.totalStrainOld,
                               s.totalStrainNew,   s.plasticStrainOld, s.creepStrainOld};
  double storedInputs[7][9];
  if (turnedAxes) {
    double back[9];
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) back[i * 3 + j] = anisotropicTurn[j * 3 + i];
    }
    for (int32_t g = 0; g < 7; ++g) {
      std::copy(lawInputs[g], lawInputs[g] + 9, storedInputs[g]);
      rotateTensor(back, lawInputs[g]);
    }
  }
  updateContinuumMaterial(s);
  if (turnedAxes) {
    for (double* out : {s.stressOut, s.backStressNew, s.elasticStrainIncrement, s.plasticStrainIncrement,
                        s.creepStrainNew}) {
      rotateTensor(anisotropicTurn, out);
    }
    rotatePointTangent(anisotropicTurn, s.tangent);
    for (int32_t g = 0; g < 7; ++g) std::copy(storedInputs[g], storedInputs[g] + 9, lawInputs[g]);
  }
}

// After a plastic law under the logarithmic strain: its tangent made the rate tangent of the
// Cauchy stress less the convected part of tau, per current volume, sigma = tau / J; the stored
// stress and back stress put back.
__attribute__((always_inline)) inline void finishLogarithmicLaw(const PointKinematicsResult& k, MaterialPointState& s,
                                                               const double* storedStress,
                                                               const double* storedBackStress, double volumeRatio) {
  logarithmicRateTangent(k, s.stressOut, s.tangent);
  // The law's tangent relates the Kirchhoff stress to the logarithmic strain; the element's
  // stiffness pairs the rate of the Cauchy stress with the initial-stress block, so the
  // tangent loses the stress's own convected part, (d_ik tau_jl + d_il tau_jk + tau_ik d_jl +
  // tau_il d_jk) / 2, and is taken per current volume.
  const double* tau = s.stressOut;
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = i; j < 3; ++j) {
      for (int32_t p = 0; p < 3; ++p) {
        for (int32_t q = p; q < 3; ++q) {
          const double convected = 0.5 * ((i == p ? tau[j * 3 + q] : 0.0) + (i == q ? tau[j * 3 + p] : 0.0) +
                                          (j == q ? tau[i * 3 + p] : 0.0) + (j == p ? tau[i * 3 + q] : 0.0));
          s.tangent[symmetricIndex(i, j) * 6 + symmetricIndex(p, q)] -= convected;
        }
      }
    }
  }
  // The stored tensors stay as they were: the point's new ones are written as their changes.
  std::copy(storedStress, storedStress + 9, s.stressIn);
  std::copy(storedBackStress, storedBackStress + 9, s.backStressOld);
  for (double& v : s.stressOut) v /= volumeRatio;
  for (double& v : s.tangent) v /= volumeRatio;
}

// After a law of the Biot strain: its rate tangent, whether the stress's own terms enter the
// stiffness, and a hyperelastic point's volume scale on its stress and tangent.
__attribute__((always_inline)) inline void finishBiotAndVolume(const PointKinematicsResult& k, HyperelasticPoint& hyper,
                                                              MaterialPointState& s) {
  if (hyper.biot) {
    biotRateTangent(k, hyper, s.stressOut, s.tangent);
    // The stress's own terms only where the strain is small, the range of a law of the Biot
    // strain: their skew part, which the symmetric stiffness cannot hold, is of the order of the
    // strain times the law's tangent, and at a strain of tens of percent (a far start of Newton's
    // iteration, as a support turned through a radian in one step leaves it) their symmetric part
    // alone can make the stiffness indefinite.
    double largest = 0.0;
    for (const double v : k.totalStrainNew) largest = std::max(largest, std::fabs(v));
    hyper.stressTerms = largest < 0.05;
  }
  if (hyper.volumeScale != 1.0) {
    for (double& v : s.stressOut) v *= hyper.volumeScale;
    for (double& v : s.tangent) v *= hyper.volumeScale;
  }
}

// 8. The stress, back stress and tangent turned to the global frame, sigma = R sigma' R^T, by the
// step's turn Ru (updated_lagrangian) or the total one Rt (total_lagrangian).
__attribute__((always_inline)) inline void turnPointToGlobal(const ElementPointContext& c, const PointKinematicsResult& k,
                                                            const PointGroups& groups, bool logarithmic,
                                                            const HyperelasticPoint& hyper, MaterialPointState& s) {
  const double* R = c.formulation == -kKwUpdatedLagrangian ? k.Ru
                    : c.formulation == -kKwTotalLagrangian ? k.Rt
                                                           : nullptr;
  if (R) {
    // A Biot point's stress is symmetric (a law of the symmetric U - I).
    if (hyper.biot) {
      turnSymmetricTensor(R, s.stressOut);
    } else {
      rotateTensor(R, s.stressOut);
    }
    // The back stress is read only where the layout keeps it.
    if (groups.backStart >= 0) rotateTensor(R, s.backStressNew);
    // Every law gives its tangent in the frame of its stress, the unturned one: it turns with
    // the stress, as the strain operator is that of the current configuration (a director
    // shell's law works in the axes of the unturned shell, a plastic point under the logarithmic
    // strain in those of its stress). An isotropic tangent is the same in every frame.
    // A Biot point's rate tangent may have been turned with its rate terms already.
    const bool turned = hyper.biot && hyper.tangentTurned;
    if (!turned && (c.hyperelasticKind != 0 || c.directorShell != nullptr || logarithmic || hyper.biot ||
                    !isotropicTangent(s.tangent))) {
      rotatePointTangent(R, s.tangent);
    }
  }
}

// Built also for AVX and chosen at run time where the processor has it (wider clearing and
// copying of the point state; neither build fuses a multiply and an add, so the numbers are the
// same). The choice is made by a test of the processor, not by the loader: a loader-resolved
// choice runs before a sanitizer's run time is set up. Its parts are inlined into it, and so
// built for its instruction set too.
__attribute__((always_inline)) inline void solidPointKernelBody(const ElementPointContext& c) {
  const AnalysisLayout& a = analysisLayout();
  const PassShape shape = passShape(c);
  const ElementPassLayout& layout = *c.layout;
  const double dt = c.stepIncrement;

  // 1 to 3. Material data, damping and body load.
  const PointGroups groups = pointGroups(layout, a);
  PointLoads loads;
  pointLoads(c, a, groups, loads);
  const double beta = loads.beta;
  const double rho = loads.rho;
  const bool damping = loads.damping;
  const bool bodyLoad = loads.bodyLoad;
  const double* body = loads.body;
  const double* point = loads.point;
  const int32_t velocity = groups.velocity;

  // 4. Point variables.
  MaterialPointState s;
  double userOld[64] = {}, userCurrent[64] = {};
  readPointState(c, a, groups, point, userOld, userCurrent, s);

  // 5. Kinematics (the initial state of a first pass enters as the old state only).
  // A solid point of a plasticity law under total_lagrangian works on the Hencky strain: its
  // law gives the Kirchhoff stress in the unturned axes, the Cauchy stress is that over J.
  const cmaterial* m = c.materialData;
  const bool logarithmic = c.formulation == -kKwTotalLagrangian && c.hyperelasticKind == 0 && !c.rotationDofs &&
                           c.directorShell == nullptr && m != nullptr &&
                           (m->prop_vonmises_yield || m->prop_mohrcoulomb || m->prop_user_plasticity);
  PointKinematicsResult k;
  HyperelasticPoint hyper = pointStrains(c, point, logarithmic, k, s);

  // 7. Material update.
  double volumeRatio = 1.0;
  double storedStress[9], storedBackStress[9];
  if (logarithmic) volumeRatio = startLogarithmicLaw(k, groups, s, storedStress, storedBackStress);
  updateMaterialInItsAxes(c, k, s);
  if (logarithmic) finishLogarithmicLaw(k, s, storedStress, storedBackStress, volumeRatio);
  finishBiotAndVolume(k, hyper, s);

  // 8. Rotation to the global frame.
  turnPointToGlobal(c, k, groups, logarithmic, hyper, s);

  // 9. Assembly.
  if (a.leastSquaresFlag != 0) {
    double acceleration[3] = {};
    if (a.dynamicSwitch == -kKwOn && velocity >= 0) {
      for (int32_t i = 0; i < shape.dimension; ++i) {
        const int32_t v = shape.valueIndex(velocity, i);
        acceleration[i] = (c.currentValues[v] - c.oldValues[v]) / dt;
      }
    }
    assembleLeastSquares(c, s.tangent, rho, bodyLoad ? body : nullptr, acceleration);
  } else {
    assembleStandard(c, s, beta, damping, rho, bodyLoad ? body : nullptr, hyper);
    addInitialStrainForces(c, s.tangent, groups.temperature);
  }

  // 10 and 11. The nodal terms of the point variables and the point's new state.
  const PointScalarChanges changes = pointScalarChanges(c, s, groups, loads.heatFraction);
  addPointVariableTerms(c, a, s, groups, changes, userOld, userCurrent);
  writePointState(c, s, groups, changes, userCurrent);
}

__attribute__((target("avx"))) void solidPointKernelAvx(const ElementPointContext& c) { solidPointKernelBody(c); }

void solidPointKernelPlain(const ElementPointContext& c) { solidPointKernelBody(c); }

}  // namespace

void solidPointKernel(const ElementPointContext& c) {
  if (processorHas(InstructionSet::Avx)) {
    solidPointKernelAvx(c);
  } else {
    solidPointKernelPlain(c);
  }
}

}  // namespace vorbix
