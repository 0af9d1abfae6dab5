#include "elements/dravo/dravo_pass.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/parallel/parallel_region.h"
#include "core/parallel/progress.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "elements/common/element_material.h"
#include "elements/common/pass_shape.h"
#include "elements/dravo/dravo_common.h"
#include "elements/dravo/dravo_shell_patch.h"
#include "elements/kinematics/element_kinematics.h"
#include "elements/kinematics/strain_operators.h"
#include "elements/materials/continuum_material.h"
#include "elements/worker/element_worker.h"
#include "elements/worker/pass_state.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

int32_t option(int32_t value) { return isUnset(value) ? 0 : value; }

// 4. The patch's materials in first-appearance order, each element's slot among them and the
// shares. False when a shell with rotations makes the patch a layered shell patch, which has then
// taken the node.
bool gatherPatchMaterials(int32_t node, int32_t slot, int32_t lastNode, int32_t highestElement, ElementWorker& w,
                          const AnalysisLayout& a, const cfeamodel* model, std::span<const int32_t> patchElements,
                          std::vector<DravoPatchMaterial>& materials, std::vector<int32_t>& elementSlot,
                          int32_t& representative, double* shares, double continuumShare, bool& shellPatch) {
  for (std::size_t k = 0; k < patchElements.size(); ++k) {
    const int32_t element = patchElements[k];
    int32_t type = 0;
    const int32_t* elementNodes = nullptr;
    if (getElementRecord(element, &type, &elementNodes) <= 0) continue;
    if (type == kElementRod || type == kElementBeam) continue;
    // A shell with rotations makes the patch a layered shell patch (dravo_shell_patch.h). A shell
    // without rotations (no structural field) is smoothed like any element, from the single
    // gradient block of its summary record.
    if (isShellType(type)) {
      shellPatch = true;
      if (a.switchOn(kGroupRotation) != 0) {
        dravoShellPatchProcedure(node, slot, lastNode, highestElement, w);
        return false;
      }
    }
    int32_t number = 0;
    const cmaterial* mat = elementMaterial(model, element, number);
    if (mat->prop_rigidbody.get()) continue;
    if (representative < 0) representative = element;
    elementSlot[k] = dravoMaterialSlot(materials, number, mat, continuumShare, false, shares);
  }
  return true;
}

// 6. Smoothing: per material slot the volume-weighted mean of its elements' gradients.
void smoothPatchSlots(int32_t node, const int32_t* nodes, int32_t P, int32_t N, int32_t d, int32_t Q,
                      std::span<const int32_t> patchElements, const std::vector<int32_t>& elementSlot,
                      const std::vector<DravoPatchMaterial>& materials, PointKinematics& kin,
                      std::vector<double>& slotReferenceVolume) {
  for (int32_t s = 0; s < Q; ++s) {
    double* W = kin.N.data() + static_cast<std::size_t>(s) * N;
    double* A1 = kin.dNdx.data() + static_cast<std::size_t>(s) * d * N;
    double* A2 = kin.dNdX.data() + static_cast<std::size_t>(s) * d * N;
    double V0 = 0.0, V1 = 0.0;
    for (std::size_t k = 0; k < patchElements.size(); ++k) {
      if (elementSlot[k] != s) continue;
      const int32_t element = patchElements[k];
      int32_t type = 0;
      const int32_t* elementNodes = nullptr;
      const int32_t m = getElementRecord(element, &type, &elementNodes);
      const std::span<double> summary = mdbRealView(kDbElementSummary, element, 0);
      if (summary.size() < static_cast<std::size_t>(kDravoSummaryHeader)) continue;
      const int32_t layers = static_cast<int32_t>(summary[4]);
      const int32_t ne = static_cast<int32_t>(summary[5]);
      if (layers != 1 || ne != m || summary.size() < static_cast<std::size_t>(kDravoSummaryHeader + 2 * d * ne)) {
        logIntValue("Error! Invalid element summary record of element", element);
        fatalExit(99);
      }
      const double w0 = summary[0], w1 = summary[1];
      const double* G1 = summary.data() + kDravoSummaryHeader;
      const double* G2 = G1 + d * ne;
      for (int32_t j = 0; j < ne; ++j) {
        const int32_t position =
            dravoNodePosition(node, nodes, P, N, elementNodes[j], materials[static_cast<std::size_t>(s)].number);
        for (int32_t c = 0; c < d; ++c) {
          A1[c * N + position] += w1 * G1[c * ne + j];
          A2[c * N + position] += w0 * G2[c * ne + j];
        }
        W[position] += w0;
      }
      V0 += w0;
      V1 += w1;
    }
    if (V0 <= 0.0 || V1 <= 0.0) continue;
    normaliseDravoSlot(W, A1, A2, N, d, V0, V1);
    kin.weight[static_cast<std::size_t>(s)] = V0;
    slotReferenceVolume[static_cast<std::size_t>(s)] = V1;
    kin.volume += V0;
    kin.referenceVolume += V1;
  }
}

// 11. The slots: each one's values and gradients, its weight and context, its fields' kernels and
// the projection of its gradients onto the nodes.
void runPatchSlots(ElementWorker& w, PointKinematics& kin, const ElementPassLayout& L,
                   const std::vector<DravoPatchMaterial>& materials, const DravoSlotFrame& frame, int32_t Q, int32_t N,
                   int32_t d, int32_t V, int32_t t, int32_t planeStressOption, bool shellPatch, KeywordCode formulation,
                   bool axisymmetric, bool compressibleFlow, double* quaternions, const double* zNormal,
                   const double* shares, int32_t heatFluxVariable, bool recoveryOn) {
  for (int32_t p = 0; p < Q; ++p) {
    const DravoPatchMaterial& m = materials[static_cast<std::size_t>(p)];
    const double slotVolume = kin.weight[static_cast<std::size_t>(p)];
    if (slotVolume <= 0.0) continue;
    const double* Wn = kin.shape(p);
    double* recordOld = w.stateOld.data() + static_cast<std::size_t>(p) * V;
    double* recordNew = w.stateNew.data() + static_cast<std::size_t>(p) * V;
    dravoSlotValues(w, N, Wn, recordOld, recordNew);
    dravoSlotGradients(w, kin, p, N);
    // Slot weight: its volume, times the material's thickness under plane stress. A shell's
    // volume already holds its thickness, which the kernels are handed as their thickness.
    double thickness = 1.0;
    if ((planeStressOption >= 1 || shellPatch) && m.data->prop_thickness.get() &&
        !isUnset(m.data->prop_thickness->value)) {
      thickness = m.data->prop_thickness->value;
    }
    double weight = (planeStressOption >= 1 ? thickness : 1.0) * slotVolume;
    const int32_t totalStrain = L.groupStart(kGroupTotalStrain);
    if (planeStressOption >= 1 && formulation != -kKwLinear && totalStrain >= 0) {
      const double ezz = w.pointCurrent[static_cast<std::size_t>(totalStrain + 5 * t)];
      const double eyy = w.pointCurrent[static_cast<std::size_t>(totalStrain + 3 * t)];
      weight *= d == 2 ? (1.0 + ezz) : (1.0 + eyy) * (1.0 + ezz);
    }
    ElementPointContext c;
    double coordinates[3] = {};
    setDravoSlotContext(c, w, frame, p, coordinates);
    c.material = m.number;
    c.materialData = m.data;
    c.hyperelasticKind = m.hyperelasticKind;
    c.thermalMaterial = m.thermal;
    c.flowMaterial = m.flow;
    c.rotationDofs = false;
    c.thickness = thickness;
    c.axisymmetric = axisymmetric;
    c.rotationState = quaternions + static_cast<std::size_t>(p) * kQuaternionValues;
    c.normal = zNormal;
    runDravoSlotKernels(c, m.fields, m.fieldCount, weight, shares, compressibleFlow, m.thermal);
    if (heatFluxVariable >= 0) keepPointFluxes(w, p, heatFluxVariable);
    // Projection of the slot's gradients onto its nodes.
    if (recoveryOn) addPointRecovery(w, N, Wn);
  }
}

}  // namespace

void setOrdinaryDravoShares(ElementTypeCode type, int32_t nodeCount, const int32_t* nodes, double* shares) {
  const DravoBlendCoefficients& b = currentDravoBlendCoefficients();
  if (type == kElementHexa8) {
    shares[0] = b.hexahedron;
  } else if (type == kElementShell3 || type == kElementShell4) {
    shares[0] = b.shell;
  } else {
    shares[0] = meanNodeDravoWeight(nodeCount, nodes);
  }
  shares[1] = b.thermalElectric;
  shares[2] = b.flow;
  shares[3] = b.thermalElectric;
  shares[4] = b.magnetic;
}

void writeDravoElementSummary(int32_t element, ElementTypeCode type, const PointKinematics& kin, int32_t meshNodeCount,
                              double stiffnessDamping, double massDamping) {
  const int32_t d = kin.dimension;
  const int32_t S = kin.nodeCount;
  const int32_t m = std::min(meshNodeCount, S);
  if (m <= 0 || d <= 0) return;
  // hexa8, quad4 and shell4 carry their centre evaluation after the regular points.
  const bool centre = (type == kElementHexa8 || type == kElementQuad4 || type == kElementShell4) &&
      kin.extraPointCount > 0 &&
                      kin.dNdx.size() >= static_cast<std::size_t>(kin.pointCount + 1) * d * S;
  const int32_t p = centre ? kin.pointCount : 0;
  const double f = 1.0 / m;
  std::vector<double> record(static_cast<std::size_t>(kDravoSummaryHeader + 2 * d * m));
  record[0] = kin.volume * f;
  record[1] = kin.referenceVolume * f;
  record[2] = stiffnessDamping;
  record[3] = massDamping;
  record[4] = 1.0;
  record[5] = m;
  const double* current = kin.currentDerivatives(p);
  const double* reference = kin.referenceDerivatives(p);
  for (int32_t c = 0; c < d; ++c) {
    for (int32_t j = 0; j < m; ++j) {
      record[static_cast<std::size_t>(kDravoSummaryHeader + c * m + j)] = current[c * S + j];
      record[static_cast<std::size_t>(kDravoSummaryHeader + d * m + c * m + j)] = reference[c * S + j];
    }
  }
  int32_t count = static_cast<int32_t>(record.size());
  mdbAccessRecord(kDbElementSummary, element, nullptr, record.data(), &count, 0, kAccessWrite);
}

int32_t runDravoPass(const ElementPassLayout& layout, ElementPassAccumulators& acc, int32_t slots, int32_t threads,
                  int32_t lastNode, int32_t maxNodes, int32_t maxPoints,
                  std::vector<std::unique_ptr<ElementWorker>>& workers) {
  const int32_t highestElement = mdbLastIndex(kDbElement, nullptr, 0);
  if (lastNode < 0 || highestElement < 0) return 0;
  // The workers write only the records of their own Dravo elements; the tables are grown here.
  for (const int32_t version : {0, 1}) {
    fdbReserveRecord(kElementStateDatabase, highestElement + lastNode, version, kGrowMinimum, 0, 0);
  }
  beginProgress("DravoProc", lastNode + 1);
  // Each slot's scratch is the one the mesh elements of the pass used (kept from pass to pass):
  // its buffers are neither mapped nor faulted in again.
  if (static_cast<int32_t>(workers.size()) < slots) workers.resize(static_cast<std::size_t>(slots));
  for (std::unique_ptr<ElementWorker>& scratch : workers) {
    if (!scratch) scratch = std::make_unique<ElementWorker>();
  }
  std::atomic<int32_t> slotsRun{0};
  const auto worker = [&](void*) -> uint32_t {
    // The Dravo elements' paged records (their tables fixed by the caller) are read and written
    // without the store's lock while the worker stays on a page.
    const FdbWorkerPages pages;
    int32_t slot = 0;
    nextLockedCounter(&slot);
    if (slot < 0 || slot >= slots) fatalExit(99);
    slotsRun.fetch_add(1, std::memory_order_relaxed);
    ElementWorker& scratch = *workers[static_cast<std::size_t>(slot)];
    scratch.accumulators = &acc;
    scratch.prepare(layout, maxNodes, maxPoints);
    // The Dravo elements fill their matrices in variable order (the mesh element the scratch
    // ended with may have left the equation-order path set).
    scratch.equationOrderStiffness = false;
    int32_t node = 0;
    while (nextParallelIndex(&node), node <= lastNode) {
      // Node numbers start at 1: the Dravo element of node n is highestElement + n.
      if (node < 1) continue;
      // With the elements' own sums, an element that adds nothing in this pass holds none.
      int32_t* summed = acc.perElementOn ? &acc.elementNodeCount[static_cast<std::size_t>(highestElement + node)]
                                         : nullptr;
      const bool compare = summed != nullptr && acc.compareElementLists;
      const int32_t before = compare ? *summed : 0;
      if (summed) *summed = 0;
      if (mdbHasRecord(kDbNodeNeighbourList, node, 0) != 0) {
        dravoElementProcedure(node, slot, lastNode, highestElement, scratch);
      }
      if (compare && *summed != before) scratch.elementListsChanged = true;
    }
    return 0;
  };
  KeptLumpedInertia lumpedInertia(workers);
  runParallel(worker, std::clamp(threads, 1, std::max(slots, 1)), 0, kLastParallelIndex, lastNode);
  lumpedInertia.add();
  return slotsRun.load();
}

namespace {

// The patch's state record, a slot per material in the element record layout: read from the
// store, or on the first pass started from each slot's material at its point and written as the
// committed state and copied to the new one. True on the first pass.
bool readOrStartDravoState(const ElementPassLayout& layout, int32_t e, const PassShape& shape, int64_t length,
                           const std::vector<DravoPatchMaterial>& materials, const double* shares,
                           const PointKinematics& kin, ElementWorker& w) {
  if (readDravoState(e, length, w)) return false;
  const int32_t Q = static_cast<int32_t>(materials.size());
  startDravoState(w, length, shares, kin.counts[0], kin.counts[1], kin.counts[2], Q);
  for (int32_t s = 0; s < Q; ++s) {
    const DravoPatchMaterial& m = materials[static_cast<std::size_t>(s)];
    setInitialSlotState(layout, e, s, m.number, m.data, kin.pointCoordinates(s), w.stateOld.data() +
        static_cast<std::size_t>(s) * shape.valuesPerNode);
  }
  writeDravoState(e, w, length, 0);
  std::copy_n(w.stateOld.begin(), length, w.stateNew.begin());
  return true;
}

}  // namespace

void dravoElementProcedure(int32_t node, int32_t slot, int32_t lastNode, int32_t highestElement, ElementWorker& w) {
  const ElementPassLayout& layout = *w.layout;
  const AnalysisLayout& a = analysisLayout();
  const int32_t e = highestElement + node;

  // 1. Step data.
  const DravoStepData step = readDravoStepData();
  const double dt = step.dt;

  // 2. The patch and the element's nodes.
  DravoPatch patchRecord;
  if (!readDravoPatch(node, e, w, patchRecord)) return;
  const int32_t P = patchRecord.P;
  const int32_t N = patchRecord.N;
  const PassShape shape = passShape(layout, N);
  gatherDravoNodes(e, lastNode, patchRecord, w);
  const int32_t* nodes = w.nodes.data();

  // 3. A patch that touches the axis keeps its geometry: its hoop terms are taken at the
  // weighted centre of its elements, off the axis.
  const cfeamodel* model = a.model;
  const csystem* system = model ? model->system.get() : nullptr;
  const bool axisymmetric = system && option(system->opt_axisymmetric) > 0;

  // 4. Materials in first-appearance order, and the patch's shares.
  const std::span<const int32_t> patchElements = patchRecord.elements();
  std::vector<DravoPatchMaterial> materials;
  std::vector<int32_t> elementSlot(patchElements.size(), -1);
  int32_t representative = -1;
  double shares[5] = {1.0, 1.0, 1.0, 1.0, 1.0};
  const double continuumShare = nodeSmoothingShare(node);
  bool shellPatch = false;
  if (!gatherPatchMaterials(node, slot, lastNode, highestElement, w, a, model, patchElements, materials, elementSlot,
                            representative, shares, continuumShare, shellPatch)) {
    return;
  }
  if (materials.empty() || representative < 0) return;

  // 6. Smoothing: per material slot the volume-weighted mean of its elements' gradients.
  const int32_t Q = static_cast<int32_t>(materials.size());
  PointKinematics& kin = startDravoSlots(w, node, Q, N);
  std::vector<double> slotReferenceVolume(static_cast<std::size_t>(Q), 0.0);
  smoothPatchSlots(node, nodes, P, N, shape.dimension, Q, patchElements, elementSlot, materials, kin,
      slotReferenceVolume);

  // 7. Options of the representative element and the formulation.
  int32_t representativeType = 0;
  {
    const int32_t* elementNodes = nullptr;
    getElementRecord(representative, &representativeType, &elementNodes);
  }
  const int32_t planeStressOption = system ? option(system->opt_planestress) : 0;
  int32_t hyperelasticKind = 0;
  bool anyFlow = false;
  for (const DravoPatchMaterial& m : materials) {
    hyperelasticKind = std::max(hyperelasticKind, m.hyperelasticKind);
    anyFlow = anyFlow || m.flow;
  }
  const bool compressibleFlow = a.fieldActive[3] != 0;
  const KeywordCode formulation = elementFormulation(a, hyperelasticKind, anyFlow && compressibleFlow);
  const bool smallRotation = formulation == -kKwUpdatedLagrangian && system &&
      option(system->geometry_smallrotation) > 0;
  addDravoDisplacements(w, N, formulation);

  // 9. Operators of every slot.
  ElementKinematicsInput in;
  setDravoKinematicsInput(in, w, e, materials[0].number, representativeType, N, formulation);
  dravoStrainAssembly(in, kin);

  // 8. State record: Q slots in the element record layout.
  const int64_t length = elementStateLength(Q, shape.valuesPerNode);
  const bool firstPass = readOrStartDravoState(layout, e, shape, length, materials, shares, kin, w);

  // 10. Element arrays.
  clearDravoElementArrays(w, N, e);

  // 11. The slots.
  const int32_t dof = kin.operators.dofPerNode() > 0 ? kin.operators.dofPerNode() : shape.dimension;
  double* quaternions = w.stateNew.data() + static_cast<std::size_t>(Q) * shape.valuesPerNode;
  const double volumeSums[2] = {kin.volume, kin.referenceVolume};
  const double zNormal[3] = {0.0, 0.0, 1.0};
  const double planeAxes[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  DravoSlotFrame frame;
  frame.element = e;
  frame.type = representativeType;
  frame.nodeCount = N;
  frame.formulation = formulation;
  frame.smallRotation = smallRotation;
  frame.firstPass = firstPass;
  frame.dt = dt;
  frame.planeStress = planeStressOption >= 1;
  frame.dofPerNode = dof;
  frame.volumeSums = volumeSums;
  frame.planeAxes = planeAxes;
  const bool recoveryOn = a.extendedValuesSwitch != 0;
  bool anyThermal = false, anyContinuum = false;
  for (const DravoPatchMaterial& m : materials) {
    anyThermal = anyThermal || m.thermal;
    anyContinuum = anyContinuum || m.continuum;
  }
  const int32_t heatFluxVariable =
      anyThermal && layout.hasGroup(kGroupTemperature) ? layout.groupVariable(kGroupHeatFlux) : -1;
  std::fill_n(w.pointFluxes.begin(), static_cast<int64_t>(Q) * 3, 0.0);
  runPatchSlots(w, kin, layout, materials, frame, Q, N, shape.dimension, shape.valuesPerNode,
      shape.valuesPerVariable, planeStressOption, shellPatch, formulation, axisymmetric,
                compressibleFlow, quaternions, zNormal, shares, heatFluxVariable, recoveryOn);

  // 12. After the slots.
  if (recoveryOn) finishRecovery(w, N);
  const bool gradientFlag = layout.hasGroup(kGroupVelocity) && (anyContinuum || anyFlow);
  // 13-15. The current state, the matrices and the nodal sums.
  finishDravoElement(e, slot, lastNode, w, N, Q, step, gradientFlag, heatFluxVariable, length);
}

}  // namespace vorbix
