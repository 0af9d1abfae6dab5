#include "elements/dravo/dravo_shell_patch.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "elements/common/element_material.h"
#include "elements/dravo/dravo_common.h"
#include "elements/kinematics/element_kinematics.h"
#include "elements/kinematics/strain_operators.h"
#include "elements/shell/shell_directors.h"
#include "elements/shell/shell_procedure.h"
#include "elements/worker/element_worker.h"
#include "elements/worker/pass_state.h"
#include "elements/worker/shell_steps.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

int32_t option(int32_t value) { return isUnset(value) ? 0 : value; }

[[noreturn]] void notAvailable(const char* what, int32_t node) {
  logFormat("Error! %s in a strain-enriched layered shell patch are not available in this build, node %d\n", what, node);
  endRunForMissingCapability();
}

// The evaluated point of layer l of a shell element: shell4 its centre evaluation at thickness
// point l (evaluated after the regular points in this mode, though the operators drop it from
// the extra-point count), other types the first in-plane point of thickness layer l.
int32_t layerPoint(ElementTypeCode type, const PointKinematics& kin, int32_t l) {
  const std::size_t evaluated = static_cast<std::size_t>(kin.pointCount + kDravoShellLayers);
  if (type == kElementShell4 && kin.dNdx.size() >= evaluated * kin.dimension * kin.nodeCount &&
      kin.inverseJacobian.size() >= evaluated * 9) {
    return kin.pointCount + l;
  }
  return l * (kin.pointCount / kDravoShellLayers);
}

// 4. The patch's materials in first-appearance order, each element's slot among them and the
// shares; the type of the patch's first shell.
void gatherShellMaterials(int32_t node, const cfeamodel* model, std::span<const int32_t> patchElements,
                          std::vector<DravoPatchMaterial>& materials, std::vector<int32_t>& elementSlot,
                          double* shares, const DravoBlendCoefficients& blend, ElementTypeCode& representativeType) {
  for (std::size_t k = 0; k < patchElements.size(); ++k) {
    const int32_t element = patchElements[k];
    int32_t type = 0;
    const int32_t* elementNodes = nullptr;
    if (getElementRecord(element, &type, &elementNodes) <= 0) continue;
    if (type == kElementRod || type == kElementBeam) continue;
    if (!isShellType(type)) notAvailable("Elements other than shells", node);
    int32_t number = 0;
    const cmaterial* mat = elementMaterial(model, element, number);
    if (mat->prop_rigidbody.get()) continue;
    if (representativeType == 0) representativeType = type;
    // The continuum share of a shell-brought material: what the shell element leaves over. A
    // layered patch needs the structural field; a flow field beside it has no solution here, nor
    // for the ordinary shells.
    const std::size_t known = materials.size();
    elementSlot[k] = dravoMaterialSlot(materials, number, mat, 1.0 - blend.shell, true, shares);
    if (elementSlot[k] < 0) notAvailable("Flow fields", node);
    if (materials.size() > known && mat->prop_thickness.get() && !isUnset(mat->prop_thickness->value)) {
      materials.back().thickness = mat->prop_thickness->value;
    }
  }
}

// 5, 6. Smoothing per layer and material slot (slot m + l M): the slot's node weights, current
// and reference gradients and smoothed shell gradients, its weight, thickness and layer position;
// the patch normal from the shells' normals.
void smoothShellLayers(int32_t node, const int32_t* nodes, int32_t P, int32_t N, int32_t d, int32_t M,
                       std::span<const int32_t> patchElements, const std::vector<int32_t>& elementSlot,
                       const std::vector<DravoPatchMaterial>& materials, PointKinematics& kin,
                       std::vector<double>& smoothed, std::vector<double>& layerThickness, double* patchNormal,
                       const double* zetaOfLayer) {
  for (int32_t l = 0; l < kDravoShellLayers; ++l) {
    for (int32_t mi = 0; mi < M; ++mi) {
      const int32_t s = mi + l * M;
      const DravoPatchMaterial& material = materials[static_cast<std::size_t>(mi)];
      double* W = kin.N.data() + static_cast<std::size_t>(s) * N;
      double* A1 = kin.dNdx.data() + static_cast<std::size_t>(s) * d * N;
      double* A2 = kin.dNdX.data() + static_cast<std::size_t>(s) * d * N;
      double* B = smoothed.data() + static_cast<std::size_t>(s) * N * 6;
      double V0 = 0.0, V1 = 0.0;
      for (std::size_t k = 0; k < patchElements.size(); ++k) {
        if (elementSlot[k] != mi) continue;
        const int32_t element = patchElements[k];
        int32_t type = 0;
        const int32_t* elementNodes = nullptr;
        const int32_t m = getElementRecord(element, &type, &elementNodes);
        const std::span<double> summary = mdbRealView(kDbElementSummary, element, 0);
        if (summary.size() < static_cast<std::size_t>(kDravoSummaryHeader) ||
            static_cast<int32_t>(summary[4]) != kDravoShellLayers || static_cast<int32_t>(summary[5]) != m ||
            summary.size() < static_cast<std::size_t>(dravoShellSummaryLength(m))) {
          logIntValue("Error! Invalid element summary record of element", element);
          fatalExit(99);
        }
        const double w0 = summary[0], w1 = summary[1];
        const double* G1 = summary.data() + kDravoSummaryHeader + l * d * m;
        const double* G2 = summary.data() + kDravoSummaryHeader + (kDravoShellLayers + l) * d * m;
        const double* S1 = summary.data() + kDravoSummaryHeader + 2 * kDravoShellLayers * d * m + l * m * 9;
        const double* S2 = S1 + kDravoShellLayers * m * 9;
        const double* elementNormal = summary.data() + dravoShellSummaryLength(m) - 3;
        for (int32_t j = 0; j < m; ++j) {
          const int32_t position = dravoNodePosition(node, nodes, P, N, elementNodes[j], material.number);
          for (int32_t c = 0; c < d; ++c) {
            A1[c * N + position] += w1 * G1[c * m + j];
            A2[c * N + position] += w0 * G2[c * m + j];
            B[position * 6 + c] += w0 * S1[j * 9 + c];
            B[position * 6 + 3 + c] += w0 * S2[j * 9 + c];
          }
          W[position] += w0;
        }
        if (l == 0) {
          for (int32_t c = 0; c < 3; ++c) patchNormal[c] += w0 * elementNormal[c];
        }
        V0 += w0;
        V1 += w1;
      }
      if (V0 <= 0.0 || V1 <= 0.0) continue;
      normaliseDravoSlot(W, A1, A2, N, d, V0, V1);
      for (int32_t i = 0; i < N; ++i) {
        for (int32_t c = 0; c < d; ++c) {
          B[i * 6 + c] /= V1;
          B[i * 6 + 3 + c] /= V0;
        }
      }
      V0 /= kDravoShellLayers;
      V1 /= kDravoShellLayers;
      kin.weight[static_cast<std::size_t>(s)] = V0;
      kin.natural[static_cast<std::size_t>(3 * s + 2)] = zetaOfLayer[l];
      layerThickness[static_cast<std::size_t>(s)] = material.thickness;
      kin.volume += V0;
      kin.referenceVolume += V1;
    }
  }
}

// The first pass of the patch: the patch normal as every node's director, the slots' initial
// state, the state record written and taken as the iteration's.
void startShellPatchState(const ElementPassLayout& L, ElementWorker& w, const PointKinematics& kin,
                          const std::vector<DravoPatchMaterial>& materials, int32_t node, int32_t e, int32_t N,
                          int32_t d, int32_t Q, int32_t M, int32_t V, int64_t length, std::size_t shellStart,
                          double* shares, double (&patchNormal)[3], double* reference, double* committed,
                          double* directors) {
  ShellScratch& shell = w.shell;
  // The patch normal (the weighted mean of its shells' normals) as every node's director.
  const double size = std::sqrt(patchNormal[0] * patchNormal[0] + patchNormal[1] * patchNormal[1] +
                                patchNormal[2] * patchNormal[2]);
  if (!(size > 0.0)) {
    logIntValue("Error! The strain-enriched shell patch has no normal, node", node);
    fatalExit(99);
  }
  for (double& c : patchNormal) c /= size;
  for (int32_t k = 0; k < N; ++k) {
    std::copy(patchNormal, patchNormal + 3, reference + 3 * k);
    std::copy(patchNormal, patchNormal + 3, committed + 3 * k);
    std::copy(patchNormal, patchNormal + 3, directors + 3 * k);
  }
  shell.directorForm = true;
  startDravoState(w, length, shares, 1, 1, 2, Q);
  for (int32_t s = 0; s < Q; ++s) {
    const DravoPatchMaterial& material = materials[static_cast<std::size_t>(s % M)];
    if (material.data->prop_user_initdata.get() == nullptr) continue;
    double centre[3] = {};
    const double* Wn = kin.shape(s);
    for (int32_t k = 0; k < N; ++k) {
      for (int32_t c = 0; c < 3; ++c) centre[c] += Wn[k] * w.coordinatesCurrent[static_cast<std::size_t>(k) * d + c];
    }
    setInitialSlotState(L, e, s, material.number, material.data, centre, w.stateOld.data() + static_cast<std::size_t>(s) * V);
  }
  storeShellDirectors(w, N, w.stateOld.data() + shellStart, true);
  writeDravoState(e, w, length, 0);
  std::copy_n(w.stateOld.begin(), length, w.stateNew.begin());
}

// The directors of the iteration from the nodes' rotations, the frames the rotations turn and the
// patch normal (the mean reference director), into the shell values of the new state.
void updatePatchDirectors(const ElementPassLayout& L, ElementWorker& w, int32_t N, KeywordCode formulation,
                          std::size_t shellStart, double* reference, double* committed, double* directors) {
  ShellScratch& shell = w.shell;
  // The directors of the iteration from the nodes' rotations, and the frames the rotations turn
  // (those of the iteration's directors under the finite-rotation formulations).
  updateShellDirectors(L, N, formulation, w.nodalOld.data(), w.nodalCurrent.data(),
                       formulation == -kKwLinear ? reference : committed, reference, shell.frames.data(), committed,
                       directors);
  if (formulation != -kKwLinear) {
    const double none[3] = {};
    for (int32_t k = 0; k < N; ++k) {
      double* vector = directors + 3 * k;
      buildDirectorFrame(shell.frames.data() + 6 * k, vector, vector, none, 2);
    }
  }
  {
    double mean[3] = {};
    for (int32_t k = 0; k < N; ++k) {
      for (int32_t c = 0; c < 3; ++c) mean[c] += reference[3 * k + c];
    }
    const double size = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
    for (int32_t c = 0; c < 3; ++c) shell.normal[c] = size > 0.0 ? mean[c] / size : 0.0;
  }
  shell.directorForm = true;
  storeShellDirectors(w, N, w.stateNew.data() + shellStart);
}

// 11. The slots, layer by layer: each one's values and gradients (with the directors' share), its
// weight and context, its fields' kernels and the projection of its gradients onto the nodes.
void runShellSlots(ElementWorker& w, PointKinematics& kin, const std::vector<DravoPatchMaterial>& materials,
                   const DravoSlotFrame& frame, int32_t Q, int32_t M, int32_t N, int32_t d, int32_t V, int32_t dof,
                   int32_t planeStressOption, bool gradientFlag, KeywordCode formulation, const double* shares,
                   int32_t heatFluxVariable, bool recoveryOn) {
  for (int32_t p = 0; p < Q; ++p) {
    const DravoPatchMaterial& m = materials[static_cast<std::size_t>(p % M)];
    const double slotVolume = kin.weight[static_cast<std::size_t>(p)];
    if (slotVolume <= 0.0) continue;
    const double* Wn = kin.shape(p);
    double* recordOld = w.stateOld.data() + static_cast<std::size_t>(p) * V;
    double* recordNew = w.stateNew.data() + static_cast<std::size_t>(p) * V;
    dravoSlotValues(w, N, Wn, recordOld, recordNew);
    dravoSlotGradients(w, kin, p, N);
    // The directors' share of the layer's gradients.
    if (gradientFlag && dof >= d + 3) addDirectorGradients(w, p, N, m.thickness);
    // Slot weight: its volume (the shells' thickness is in it), times the thickness again only
    // under the plane-stress option, as for the shell elements themselves.
    double weight = (planeStressOption >= 1 ? m.thickness : 1.0) * slotVolume;
    ElementPointContext c;
    double coordinates[3] = {};
    setDravoSlotContext(c, w, frame, p, coordinates);
    c.material = m.number;
    c.materialData = m.data;
    c.hyperelasticKind = m.hyperelasticKind;
    c.thermalMaterial = m.thermal;
    c.flowMaterial = false;
    c.rotationDofs = true;
    c.thickness = m.thickness;
    c.axisymmetric = false;
    c.rotationState = nullptr;
    double director[3];
    pointDirector(w, p, N, formulation, director);
    c.normal = director;
    runDravoSlotKernels(c, m.fields, m.fieldCount, weight, shares, false, m.thermal);
    if (heatFluxVariable >= 0) keepPointFluxes(w, p, heatFluxVariable);
    if (recoveryOn) addPointRecovery(w, N, Wn);
  }
}

}  // namespace

void writeDravoShellSummary(int32_t element, ElementTypeCode type, const ElementWorker& w, int32_t meshNodeCount,
                            double thickness, KeywordCode formulation, double stiffnessDamping, double massDamping) {
  const PointKinematics& kin = w.kinematics;
  const ShellScratch& shell = w.shell;
  const int32_t d = kin.dimension;
  const int32_t S = kin.nodeCount;
  const int32_t m = std::min(meshNodeCount, S);
  if (m <= 0 || d != 3 || kin.pointCount < kDravoShellLayers) return;
  // The volume of the regular points (the centre evaluations repeat the element's middle).
  double volume = 0.0, referenceVolume = 0.0;
  for (int32_t p = 0; p < kin.pointCount; ++p) {
    const double weight = kin.weight[static_cast<std::size_t>(p)];
    const double det = kin.det[static_cast<std::size_t>(p)];
    volume += weight;
    referenceVolume += det != 0.0 ? weight * kin.det0[static_cast<std::size_t>(p)] / det : weight;
  }
  const double f = 1.0 / m;
  const double half = 0.5 * thickness;
  const bool linear = formulation == -kKwLinear;
  std::vector<double> record(static_cast<std::size_t>(dravoShellSummaryLength(m)), 0.0);
  record[0] = volume * f;
  record[1] = referenceVolume * f;
  record[2] = stiffnessDamping;
  record[3] = massDamping;
  record[4] = kDravoShellLayers;
  record[5] = m;
  double* G1 = record.data() + kDravoSummaryHeader;
  double* G2 = G1 + kDravoShellLayers * d * m;
  double* S1 = G2 + kDravoShellLayers * d * m;
  double* S2 = S1 + kDravoShellLayers * 9 * m;
  double* normal = S2 + kDravoShellLayers * 9 * m;
  for (int32_t l = 0; l < kDravoShellLayers; ++l) {
    const int32_t p = layerPoint(type, kin, l);
    const double* current = kin.currentDerivatives(p);
    const double* reference = kin.referenceDerivatives(p);
    for (int32_t c = 0; c < d; ++c) {
      for (int32_t j = 0; j < m; ++j) {
        G1[(l * d + c) * m + j] = current[c * S + j];
        G2[(l * d + c) * m + j] = reference[c * S + j];
      }
    }
    const double zeta = kin.natural[static_cast<std::size_t>(3 * p + 2)];
    const double* N = kin.shape(p);
    const double* dN = kin.naturalDerivatives(p);
    const double* inverse0 = &kin.inverseJacobian0[static_cast<std::size_t>(9 * p)];
    const double* inverse = &kin.inverseJacobian[static_cast<std::size_t>(9 * p)];
    for (int32_t k = 0; k < m; ++k) {
      const double natural[3] = {zeta * dN[0 * S + k], zeta * dN[1 * S + k], N[k]};
      double* s1 = S1 + (l * m + k) * 9;
      double* s2 = S2 + (l * m + k) * 9;
      for (int32_t j = 0; j < 3; ++j) {
        for (int32_t a = 0; a < 3; ++a) {
          s1[j] += inverse[j * 3 + a] * natural[a];
          s2[j] += inverse0[j * 3 + a] * natural[a];
        }
        const double d0 = shell.referenceDirectors[static_cast<std::size_t>(3 * k + j)];
        const double now = half * (shell.directors[static_cast<std::size_t>(3 * k + j)] - d0);
        const double committed = half * (shell.committedDirectors[static_cast<std::size_t>(3 * k + j)] - d0);
        s1[3 + j] = s1[6 + j] = s2[3 + j] = now;
        s2[6 + j] = linear ? now : committed;
      }
    }
  }
  std::copy(shell.normal, shell.normal + 3, normal);
  int32_t count = static_cast<int32_t>(record.size());
  mdbAccessRecord(kDbElementSummary, element, nullptr, record.data(), &count, 0, kAccessWrite);
}

namespace {

// The reference and committed directors of a shell patch from its state record (3 per node,
// after the 6 nodal forces and moments per node of the shell values).
void readPatchDirectors(const ElementWorker& w, std::size_t shellStart, int32_t N, double* reference,
                        double* committed) {
  std::copy_n(w.stateOld.begin() + static_cast<std::ptrdiff_t>(shellStart + 6 * N), 3 * N, reference);
  std::copy_n(w.stateOld.begin() + static_cast<std::ptrdiff_t>(shellStart + 9 * N), 3 * N, committed);
}

// The shell part of a shell patch's kinematics input: a director shell with rotations, its
// thickness, its reference, current and committed directors and their frames, the smoothed shell
// gradients and each slot's layer thickness.
void setShellPatchDirectors(ElementKinematicsInput& in, double thickness, const double* reference,
                            const double* directors, const double* committed, const double* frames,
                            const double* smoothed, const double* layerThickness) {
  in.shellFlag = true;
  in.shellRotationFlag = true;
  in.flatShellFlag = false;
  in.shell.thickness = thickness;
  in.shell.referenceDirectors = reference;
  in.shell.currentDirectors = directors;
  in.shell.committedDirectors = committed;
  in.shell.directorFrames = frames;
  in.shell.smoothedGradients = smoothed;
  in.shell.pointThicknesses = layerThickness;
}

}  // namespace

void dravoShellPatchProcedure(int32_t node, int32_t slot, int32_t lastNode, int32_t highestElement, ElementWorker& w) {
  const ElementPassLayout& L = *w.layout;
  const AnalysisLayout& a = analysisLayout();
  const int32_t d = L.dimension;
  const int32_t V = L.valuesPerNode;
  const int32_t e = highestElement + node;
  // Shells exist in three dimensions only (the mesh reader refuses them in fewer).
  if (d != 3) {
    logIntValue("Error! A strain-enriched shell patch outside three dimensions, node", node);
    fatalExit(99);
  }

  // 1. Step data.
  const DravoStepData step = readDravoStepData();
  const double dt = step.dt;

  // 2. The patch and the element's nodes.
  DravoPatch patchRecord;
  if (!readDravoPatch(node, e, w, patchRecord)) return;
  const int32_t P = patchRecord.P;
  const int32_t N = patchRecord.N;
  gatherDravoNodes(e, lastNode, patchRecord, w);
  const int32_t* nodes = w.nodes.data();

  // 4. Materials in first-appearance order and the shares. Every element of the patch but its
  // rods and beams is a shell with rotations.
  const cfeamodel* model = a.model;
  const csystem* system = model ? model->system.get() : nullptr;
  const std::span<const int32_t> patchElements = patchRecord.elements();
  std::vector<DravoPatchMaterial> materials;
  std::vector<int32_t> elementSlot(patchElements.size(), -1);
  double shares[5] = {1.0, 1.0, 1.0, 1.0, 1.0};
  const DravoBlendCoefficients& blend = currentDravoBlendCoefficients();
  // The kernels see the type of the patch's first shell.
  ElementTypeCode representativeType = 0;
  gatherShellMaterials(node, model, patchElements, materials, elementSlot, shares, blend, representativeType);
  if (materials.empty()) return;

  // 5, 6. Smoothing per layer and material slot (slot m + l M).
  const int32_t M = static_cast<int32_t>(materials.size());
  const int32_t Q = M * kDravoShellLayers;
  PointKinematics& kin = startDravoSlots(w, node, Q, N);
  thread_local std::vector<double> smoothed;
  smoothed.assign(static_cast<std::size_t>(Q) * N * 6, 0.0);
  std::vector<double> layerThickness(static_cast<std::size_t>(Q), 1.0);
  double patchNormal[3] = {};
  const double zetaOfLayer[kDravoShellLayers] = {-1.0 / std::sqrt(3.0), 1.0 / std::sqrt(3.0)};
  smoothShellLayers(node, nodes, P, N, d, M, patchElements, elementSlot, materials, kin, smoothed, layerThickness,
                    patchNormal, zetaOfLayer);

  // 7. Formulation and the current configuration.
  const int32_t planeStressOption = system ? option(system->opt_planestress) : 0;
  int32_t hyperelasticKind = 0;
  for (const DravoPatchMaterial& m : materials) hyperelasticKind = std::max(hyperelasticKind, m.hyperelasticKind);
  const KeywordCode formulation = elementFormulation(a, hyperelasticKind, false);
  const bool smallRotation = formulation == -kKwUpdatedLagrangian && system && option(system->geometry_smallrotation) > 0;
  addDravoDisplacements(w, N, formulation);

  // 8. State record: the points' values, then the shell values (nodal forces and moments, the
  // reference and current directors), then the trailer.
  const int64_t length = shellElementStateLength(Q, V, N);
  if (length > static_cast<int64_t>(w.stateOld.size())) {
    logIntValue("Error in element", e);
    fatalExit(99);
  }
  ShellScratch& shell = w.shell;
  double* reference = shell.referenceDirectors.data();
  double* committed = shell.committedDirectors.data();
  double* directors = shell.directors.data();
  const std::size_t shellStart = static_cast<std::size_t>(Q) * V;
  const bool fresh = !readDravoState(e, length, w);
  if (!fresh) readPatchDirectors(w, shellStart, N, reference, committed);
  if (fresh) {
    startShellPatchState(L, w, kin, materials, node, e, N, d, Q, M, V, length, shellStart, shares, patchNormal, reference,
                         committed, directors);
  }
  updatePatchDirectors(L, w, N, formulation, shellStart, reference, committed, directors);

  // 9. Operators of every slot, the rotational columns from the smoothed shell gradients.
  ElementKinematicsInput in;
  setDravoKinematicsInput(in, w, e, materials[0].number, representativeType, N, formulation);
  setShellPatchDirectors(in, materials[0].thickness, reference, directors, committed, shell.frames.data(),
                         smoothed.data(), layerThickness.data());
  dravoStrainAssembly(in, kin);

  // 10. Element arrays.
  clearDravoElementArrays(w, N, e);

  // 11. The slots, layer by layer.
  const int32_t dof = kin.operators.dofPerNode() > 0 ? kin.operators.dofPerNode() : d;
  const double volumeSums[2] = {kin.volume, kin.referenceVolume};
  const double planeAxes[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  DravoSlotFrame frame;
  frame.element = e;
  frame.type = representativeType;
  frame.nodeCount = N;
  frame.formulation = formulation;
  frame.smallRotation = smallRotation;
  frame.firstPass = fresh;
  frame.dt = dt;
  frame.planeStress = planeStressOption >= 1;
  frame.dofPerNode = dof;
  frame.volumeSums = volumeSums;
  frame.planeAxes = planeAxes;
  const bool recoveryOn = a.extendedValuesSwitch != 0;
  const bool gradientFlag = L.hasGroup(kGroupVelocity);
  const bool anyThermal = std::any_of(materials.begin(), materials.end(), [](const auto& m) { return m.thermal; });
  const bool anyContinuum = std::any_of(materials.begin(), materials.end(), [](const auto& m) { return m.continuum; });
  const int32_t heatFluxVariable = anyThermal && L.hasGroup(kGroupTemperature) ? L.groupVariable(kGroupHeatFlux) : -1;
  std::fill_n(w.pointFluxes.begin(), static_cast<int64_t>(Q) * 3, 0.0);
  runShellSlots(w, kin, materials, frame, Q, M, N, d, V, dof, planeStressOption, gradientFlag, formulation, shares,
                heatFluxVariable, recoveryOn);

  // 12. After the slots: the nodal forces and moments into the shell values of the state.
  if (recoveryOn) finishRecovery(w, N);
  finishShellElement(w, N, false, dt, w.stateNew.data() + shellStart);
  // 13-15. The current state, the matrices and the nodal sums.
  finishDravoElement(e, slot, lastNode, w, N, Q, step, gradientFlag && anyContinuum, heatFluxVariable, length);
}

}  // namespace vorbix
