/*
 * Shared steps of the Dravo patch element, run on one ElementWorker's scratch arrays. The node's
 * patch record and the element's solver record come from the integer store, and the nodal values
 * and coordinates are copied into the worker. The patch's materials register their fields and
 * field shares, and smoothed slots are prepared and normalised. Each slot then gets its values,
 * gradients and point context before the field kernels run, each weighted by its share. The
 * element's state record is read or started from the file store, and is written back at the end
 * together with the matrices.
 */
#include "elements/dravo/dravo_common.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/user_subroutines.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "elements/common/element_material.h"
#include "elements/common/pass_shape.h"
#include "elements/field/point_kernels.h"
#include "elements/kinematics/element_kinematics.h"
#include "elements/worker/element_worker.h"
#include "elements/worker/pass_state.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// Tested against the first entry of a node's physics flags; when it is set, that node can stand
// for an interface partner (see dravoNodePosition).
constexpr int32_t kPartnerBit = 8;

// An unset option reads as 0, so an absent switch counts as off.
int32_t option(int32_t value) { return isUnset(value) ? 0 : value; }

// Zeroes all count outputs before copying at most count values, so a short record leaves trailing
// zeros. For example, a 2-value record with count 3 gives {r0, r1, 0}. Returns false only when the
// record is empty.
bool copyRealRecord(int32_t database, int32_t index, int32_t version, double* out, int32_t count) {
  const std::span<double> record = mdbRealView(database, index, version);
  std::fill(out, out + count, 0.0);
  if (record.empty()) return false;
  std::copy_n(record.begin(), std::min<std::size_t>(record.size(), static_cast<std::size_t>(count)), out);
  return true;
}

}  // namespace

DravoStepData readDravoStepData() {
  DravoStepData step;
  const std::span<double> increment = mdbRealView(kDbTimeIncrement, 0, 1);
  if (increment.empty()) mdbReportMissingDatabase(kDbTimeIncrement, 0, 1);
  step.dt = increment[0];
  const std::span<int32_t> solverSetting = mdbIntView(kDbSolverOption, 0, 0);
  if (solverSetting.empty()) mdbReportMissingDatabase(kDbSolverOption, 0, 1);
  // The solver is explicit only when the option holds the negated explicit keyword code.
  step.explicitSolver = solverSetting[0] == -kKwExplicit;
  return step;
}

// Patch record layout: one leading entry, P node entries, E element entries (see
// DravoPatch::elements), then P and E as the last two entries. For example, 9 entries with P=3 and
// E=3 fit exactly, since 1+3+3+2=9. Fewer than 4 entries means the node has no patch.
bool readDravoPatch(int32_t node, int32_t e, const ElementWorker& w, DravoPatch& out) {
  out.patch = mdbIntView(kDbNodePatch, node, 0);
  if (out.patch.size() < 4) return false;
  out.P = out.patch[out.patch.size() - 2];
  out.E = out.patch[out.patch.size() - 1];
  // A record too short for its own counts ends the run, not just this element.
  if (out.P < 1 || out.E < 0 || static_cast<std::size_t>(1 + out.P + out.E + 2) > out.patch.size()) {
    logIntValue("Error! Invalid Dravo patch record of node", node);
    fatalExit(99);
  }
  out.solver = mdbIntView(kDbSolverElement, e, 0);
  // The solver record must start with the Dravo type and the patch node itself. Its remaining
  // entries, from index 1, are the element's N nodes, so the patch node comes first.
  if (out.solver.size() < 2 || out.solver[0] != kDravoPatchType || out.solver[1] != node) {
    mdbReportMissingDatabase(kDbSolverElement, e, 1);
  }
  out.N = static_cast<int32_t>(out.solver.size()) - 1;
  // The element must hold at least the P patch nodes and fit the worker's node arrays.
  if (out.N < out.P || out.N > w.maxNodes) {
    logIntValue("Error in element", e);
    fatalExit(99);
  }
  return true;
}

// All node numbers are checked against 0..lastNode before any store is read. Values are stored per
// node with stride V and coordinates with stride d.
void gatherDravoNodes(int32_t e, int32_t lastNode, const DravoPatch& patch, ElementWorker& w) {
  const int32_t d = w.layout->dimension;
  const int32_t V = w.layout->valuesPerNode;
  const int32_t N = patch.N;
  for (int32_t i = 0; i < N; ++i) {
    const int32_t k = patch.solver[static_cast<std::size_t>(i) + 1];
    if (k < 0 || k > lastNode) {
      logIntValue("Error in Element ", e);
      logIntValue("The specified node does not exist, node no=", k);
      fatalExit(99);
    }
    w.nodes[static_cast<std::size_t>(i)] = k;
  }
  const int32_t* nodes = w.nodes.data();
  for (int32_t i = 0; i < N; ++i) {
    // Missing value records leave zeros, because copyRealRecord clears first.
    copyRealRecord(kDbNodeValues, nodes[i], 0, &w.nodalOld[static_cast<std::size_t>(i) * V], V);
    copyRealRecord(kDbNodeValues, nodes[i], 1, &w.nodalCurrent[static_cast<std::size_t>(i) * V], V);
    // Reference coordinates (version 0) are required; a missing record is reported.
    if (!copyRealRecord(kDbNode, nodes[i], 0, &w.coordinatesOld[static_cast<std::size_t>(i) * d], d)) {
      mdbReportMissingDatabase(kDbNode, nodes[i], 1);
    }
    // Without current coordinates the node is taken as not moved.
    if (!copyRealRecord(kDbNode, nodes[i], 1, &w.coordinatesCurrent[static_cast<std::size_t>(i) * d], d)) {
      std::copy_n(&w.coordinatesOld[static_cast<std::size_t>(i) * d], d,
          &w.coordinatesCurrent[static_cast<std::size_t>(i) * d]);
    }
  }
}

// Shares are written only when a material number first appears. A repeat returns its existing
// index without touching shares.
int32_t dravoMaterialSlot(std::vector<DravoPatchMaterial>& materials, int32_t number, const cmaterial* mat,
                          double continuumShare, bool stopAtFlow, double* shares) {
  auto found = std::find_if(materials.begin(), materials.end(),
                            [number](const DravoPatchMaterial& m) { return m.number == number; });
  if (found != materials.end()) return static_cast<int32_t>(found - materials.begin());
  const DravoBlendCoefficients& blend = currentDravoBlendCoefficients();
  DravoPatchMaterial m;
  m.number = number;
  m.data = mat;
  bool seen[5] = {};
  for (const int32_t raw : mat->resolvedFieldCodes) {
    // Negative field codes count as their magnitude.
    const KeywordCode code = raw < 0 ? -raw : raw;
    // f indexes shares and seen in the order continuum, thermal, flow, electric, then the fifth
    // field. Any other code is reported.
    const int32_t f = code - kKwContinuumField;
    if (f < 0 || f > 4) mdbReportMissingDatabase(kDbMaterialType, number, 1);
    if (code == kKwContinuumField) {
      m.continuum = true;
      shares[0] = continuumShare;
      m.hyperelasticKind = hyperelasticKindOf(*mat);
    } else if (code == kKwThermalField) {
      m.thermal = true;
      // The thermal and electric fields both take their share from the same thermalElectric
      // coefficient.
      shares[1] = 1.0 - blend.thermalElectric;
    } else if (code == kKwFlowField) {
      // Returns before push_back, so the material is not recorded. Shares of fields listed before
      // the flow field are already written.
      if (stopAtFlow) return -1;
      m.flow = true;
      shares[2] = 1.0 - blend.flow;
    } else if (code == kKwElectricField) {
      shares[3] = 1.0 - blend.thermalElectric;
    } else {
      shares[4] = 1.0 - blend.magnetic;
    }
    // A field listed twice is kept once, in first-appearance order. The electric field sets no
    // flag but is still listed.
    if (!seen[f] && m.fieldCount < 5) m.fields[m.fieldCount++] = code;
    seen[f] = true;
  }
  materials.push_back(m);
  return static_cast<int32_t>(materials.size()) - 1;
}

PointKinematics& startDravoSlots(ElementWorker& w, int32_t node, int32_t Q, int32_t N) {
  // Checked before prepare so the kinematics never size beyond the worker's point capacity.
  if (Q > w.maxPoints) {
    logIntValue("Error! Too many materials in the Dravo patch of node", node);
    fatalExit(99);
  }
  const int32_t d = w.layout->dimension;
  PointKinematics& kin = w.kinematics;
  kin.prepare(Q, N, d);
  kin.pointCount = Q;
  kin.extraPointCount = 0;
  kin.dimension = d;
  kin.nodeCount = N;
  // Volumes start at zero because the caller accumulates them slot by slot.
  kin.volume = 0.0;
  kin.referenceVolume = 0.0;
  return kin;
}

// Divides the slot's weights by their sum, which must be non-zero; for example {1, 3} becomes
// {0.25, 0.75}. Gradient rows are stored component-major (entry c*N+i), with current ones divided
// by V1 and reference ones by V0.
void normaliseDravoSlot(double* W, double* A1, double* A2, int32_t N, int32_t d, double V0, double V1) {
  double total = 0.0;
  for (int32_t i = 0; i < N; ++i) total += W[i];
  for (int32_t i = 0; i < N; ++i) {
    W[i] /= total;
    for (int32_t c = 0; c < d; ++c) {
      A1[c * N + i] /= V1;
      A2[c * N + i] /= V0;
    }
  }
}

int32_t dravoNodePosition(int32_t node, const int32_t* nodes, int32_t P, int32_t N, int32_t g, int32_t slotMaterial) {
  int32_t position = -1;
  // A direct match is searched only among the first P entries, the patch nodes.
  for (int32_t i = 0; i < P; ++i) {
    if (nodes[i] == g) {
      position = i;
      break;
    }
  }
  const std::span<int32_t> flags = mdbIntView(kDbNodePhysicsFlags, g, 0);
  // A flagged interface node whose last flag entry names another material is replaced by its
  // partner (the second-to-last entry). The partner is searched only in positions P..N-1, and any
  // direct match is discarded.
  if (flags.size() >= 3 && (flags[0] & kPartnerBit) != 0 && flags.back() != slotMaterial) {
    const int32_t partner = flags[flags.size() - 2];
    position = -1;
    for (int32_t i = P; i < N; ++i) {
      if (nodes[i] == partner) {
        position = i;
        break;
      }
    }
    if (position < 0) {
      logIntValue("Error! The interface partner is missing from the Dravo element of node", node);
      // A missing partner exits with 999; any other missing node exits with 99 below.
      fatalExit(999);
    }
  }
  if (position < 0) {
    logIntValue("Error! A patch element node is missing from the Dravo element of node", node);
    fatalExit(99);
  }
  return position;
}

void addDravoDisplacements(ElementWorker& w, int32_t N, KeywordCode formulation) {
  const PassShape shape = passShape(*w.layout, N);
  const ElementPassLayout& layout = *w.layout;
  const int32_t displacement = layout.groupStart(kGroupDisplacement);
  // The linear formulation and layouts without a displacement group keep the gathered coordinates
  // as they are.
  if (formulation == -kKwLinear || displacement < 0) return;
  for (int32_t i = 0; i < N; ++i) {
    for (int32_t j = 0; j < shape.dimension; ++j) {
      // Component j of a node's displacement sits at displacement + j*valuesPerVariable within its
      // values. For example, with displacement 4 and valuesPerVariable 2, x is at 4 and y at 6.
      w.coordinatesCurrent[static_cast<std::size_t>(i) * shape.dimension + j] +=
          w.nodalCurrent[static_cast<std::size_t>(i) * shape.valuesPerNode + displacement +
              j * shape.valuesPerVariable];
      // Only the updated Lagrangian moves the reference (previous) coordinates as well.
      if (formulation == -kKwUpdatedLagrangian) {
        w.coordinatesOld[static_cast<std::size_t>(i) * shape.dimension + j] +=
            w.nodalOld[static_cast<std::size_t>(i) * shape.valuesPerNode + displacement + j * shape.valuesPerVariable];
      }
    }
  }
}

void setDravoKinematicsInput(ElementKinematicsInput& in, ElementWorker& w, int32_t e, int32_t material, int32_t type,
                             int32_t N, KeywordCode formulation) {
  in.element = e;
  in.material = material;
  in.type = type;
  in.solverNodeCount = N;
  // Solver and mesh node counts are equal because every node of the patch element takes part in
  // the solve.
  in.meshNodeCount = N;
  in.nodes = w.nodes.data();
  in.referenceCoordinates = w.coordinatesOld.data();
  in.currentCoordinates = w.coordinatesCurrent.data();
  applyRunSettings(in);
  // Set after applyRunSettings, so the patch's formulation takes precedence over any value written
  // there.
  in.formulation = formulation;
}

bool readDravoState(int32_t e, int64_t length, ElementWorker& w) {
  int32_t count = 0;
  // The previous version counts as present only when both its stored length and the count read
  // equal length exactly. Otherwise the element is treated as having no state.
  const bool present = fdbRecordLength(kElementStateDatabase, e, 0) == length &&
                       fdbAccessRecord(kElementStateDatabase, e, nullptr, w.stateOld.data(), &count, 0,
                                       kAccessReadIfPresent) != 0 &&
                       count == length;
  if (!present) return false;
  // Reset so the second read's count is not confused with the first.
  count = 0;
  if (fdbRecordLength(kElementStateDatabase, e, 1) != length ||
      fdbAccessRecord(kElementStateDatabase, e, nullptr, w.stateNew.data(), &count, 1, kAccessReadIfPresent) == 0 ||
      count != length) {
    // A current version that is absent or of another size starts as a copy of the previous one.
    std::copy_n(w.stateOld.begin(), length, w.stateNew.begin());
  }
  return true;
}

void startDravoState(ElementWorker& w, int64_t length, const double* shares, double count0, double count1,
                     double count2, int32_t Q) {
  std::fill_n(w.stateOld.begin(), length, 0.0);
  // The trailer is the last kElementStateTrailer values: entries 0-4 hold the five field shares, 5
  // the type, 6-8 the three counts and 9 the slot count Q.
  double* trailer = w.stateOld.data() + length - kElementStateTrailer;
  for (int32_t k = 0; k < 5; ++k) trailer[k] = shares[k];
  trailer[5] = kDravoPatchType;
  trailer[6] = count0;
  trailer[7] = count1;
  trailer[8] = count2;
  trailer[9] = Q;
}

void setInitialSlotState(const ElementPassLayout& layout, int32_t element, int32_t slot, int32_t material,
                         const cmaterial* data, const double* coordinates, double* point) {
  const cprop_user_initdata* init = data->prop_user_initdata.get();
  // Materials without initial data leave the slot's values as they are.
  if (init == nullptr) return;
  const int32_t valuesPerVariable = layout.valuesPerVariable;
  const int32_t stress = layout.groupStart(kGroupStress);
  const int32_t strain = layout.groupStart(kGroupTotalStrain);
  const double s6[6] = {init->sig_xx, init->sig_xy, init->sig_xz, init->sig_yy, init->sig_yz, init->sig_zz};
  const double e6[6] = {init->eps_xx, init->eps_xy, init->eps_xz, init->eps_yy, init->eps_yz, init->eps_zz};
  // Tensor components are in the order xx, xy, xz, yy, yz, zz, at stride valuesPerVariable from
  // each group's start. Unset components become 0, and a group absent from the layout is skipped.
  for (int32_t component = 0; component < 6; ++component) {
    if (stress >= 0) point[stress + component * valuesPerVariable] = isUnset(s6[component]) ? 0.0 : s6[component];
    if (strain >= 0) point[strain + component * valuesPerVariable] = isUnset(e6[component]) ? 0.0 : e6[component];
  }
  if (option(init->use_userapp) != 0) {
    double s9[9] = {}, e9[9] = {};
    // The user routine receives zeroed 9-value stress and strain arrays; what it returns in them
    // is not used here.
    callUserPropertyInit(element, slot, material, coordinates, point, s9, e9);
  }
}

void writeDravoState(int32_t e, ElementWorker& w, int64_t length, int32_t version) {
  int32_t count = static_cast<int32_t>(length);
  // Version 0 writes the previous state and any other version the current state. The store's
  // result is not checked.
  fdbAccessRecord(kElementStateDatabase, e, nullptr, version == 0 ? w.stateOld.data() : w.stateNew.data(), &count,
                  version, kAccessWrite);
}

void clearDravoElementArrays(ElementWorker& w, int32_t N, int32_t e) {
  const AnalysisLayout& a = analysisLayout();
  const ElementPassLayout& layout = *w.layout;
  // Residual and diagonal hold one entry per solved variable, N*variablesPerNode in all. Recovery
  // holds all N*V values.
  const int32_t ord = N * layout.variablesPerNode;
  const int32_t V = layout.valuesPerNode;
  ScratchVector<double>* matrices[3] = {&w.stiffness, nullptr, nullptr};
  // The geometric matrix is also cleared whenever a mass matrix is built, and the mass matrix only
  // then.
  if (a.geometricMatrixMode != 0 || a.massMatrixFlag != 0) matrices[1] = &w.geometric;
  if (a.massMatrixFlag != 0) matrices[2] = &w.mass;
  const bool whole = elementMatricesReadWhole(e);
  for (ScratchVector<double>* m : matrices) {
    if (m != nullptr) clearElementMatrix(*m, layout, N, whole);
  }
  std::fill_n(w.residual.begin(), ord, 0.0);
  std::fill_n(w.diagonal.begin(), ord, 0.0);
  std::fill_n(w.recovery.begin(), static_cast<int64_t>(N) * V, 0.0);
  std::fill_n(w.recoveryWeight.begin(), N, 0.0);
}

void dravoSlotValues(ElementWorker& w, int32_t N, const double* Wn, double* recordOld, double* recordNew) {
  const PassShape shape = passShape(*w.layout, N);
  const ElementPassLayout& layout = *w.layout;
  // Every value is first interpolated with the slot's normalised node weights, for both the
  // previous and current versions.
  for (int32_t v = 0; v < shape.valuesPerNode; ++v) {
    double so = 0.0, sc = 0.0;
    for (int32_t i = 0; i < N; ++i) {
      so += Wn[i] * w.nodalOld[static_cast<std::size_t>(i) * shape.valuesPerNode + v];
      sc += Wn[i] * w.nodalCurrent[static_cast<std::size_t>(i) * shape.valuesPerNode + v];
    }
    w.pointOld[static_cast<std::size_t>(v)] = so;
    w.pointCurrent[static_cast<std::size_t>(v)] = sc;
  }
  for (int32_t u = 0; u < shape.unknownsPerNode; ++u) {
    const int32_t position = u * shape.valuesPerVariable;
    // The group and equation of a variable's first value decide for all its valuesPerVariable
    // values. Groups are stored negated in the layout.
    const KeywordCode group = -layout.valueGroup[position];
    const bool nodal = layout.valueEquation[position] >= 0 || group == kGroupDisplacement ||
                       group == kGroupLeastSquaresStress || group == kGroupMeshDisplacement || group == kGroupRotation;
    for (int32_t k = position; k < position + shape.valuesPerVariable; ++k) {
      // Solved and kinematic variables keep the interpolation and record it in the slot's records.
      // The others are slot-local, so the interpolation is overwritten from the records.
      if (nodal) {
        recordOld[k] = w.pointOld[static_cast<std::size_t>(k)];
        recordNew[k] = w.pointCurrent[static_cast<std::size_t>(k)];
      } else {
        w.pointOld[static_cast<std::size_t>(k)] = recordOld[k];
        w.pointCurrent[static_cast<std::size_t>(k)] = recordNew[k];
      }
    }
  }
}

void dravoSlotGradients(ElementWorker& w, const PointKinematics& kin, int32_t p, int32_t N) {
  const int32_t d = w.layout->dimension;
  const int32_t V = w.layout->valuesPerNode;
  // Derivative rows have stride kin.nodeCount, but only the first N nodes are summed.
  const int32_t S = kin.nodeCount;
  const double* dNdx = kin.currentDerivatives(p);
  const double* dNdX = kin.referenceDerivatives(p);
  for (int32_t j = 0; j < d; ++j) {
    for (int32_t v = 0; v < V; ++v) {
      double go = 0.0, gc = 0.0, gr = 0.0;
      for (int32_t i = 0; i < N; ++i) {
        // The previous and current gradients both use current-configuration derivatives, while the
        // reference gradient applies reference derivatives to the current values.
        go += dNdx[j * S + i] * w.nodalOld[static_cast<std::size_t>(i) * V + v];
        gc += dNdx[j * S + i] * w.nodalCurrent[static_cast<std::size_t>(i) * V + v];
        gr += dNdX[j * S + i] * w.nodalCurrent[static_cast<std::size_t>(i) * V + v];
      }
      w.gradientOld[static_cast<std::size_t>(j) * V + v] = go;
      w.gradientCurrent[static_cast<std::size_t>(j) * V + v] = gc;
      w.gradientReference[static_cast<std::size_t>(j) * V + v] = gr;
    }
  }
}

void setDravoSlotContext(ElementPointContext& c, ElementWorker& w, const DravoSlotFrame& frame, int32_t p,
                         double* coordinates) {
  const PassShape shape = passShape(*w.layout, frame.nodeCount);
  const ElementPassLayout& layout = *w.layout;
  const PointKinematics& kin = w.kinematics;
  c.layout = &layout;
  c.element = frame.element;
  c.type = frame.type;
  c.nodeCount = frame.nodeCount;
  c.nodes = w.nodes.data();
  c.formulation = frame.formulation;
  c.smallRotation = frame.smallRotation;
  c.centrePoint = false;
  c.firstPass = frame.firstPass;
  c.stepIncrement = frame.dt;
  c.planeStress = frame.planeStress;
  c.patchElement = true;
  c.point = p;
  // The point is copied into the caller's buffer, and the context points at that buffer.
  for (int32_t j = 0; j < shape.dimension; ++j) coordinates[j] = kin.pointCoordinates(p)[j];
  c.coordinates = coordinates;
  c.N = kin.shape(p);
  c.dN = kin.currentDerivatives(p);
  c.shapeStride = kin.nodeCount;
  // B and G stay null when the operators carry no degrees of freedom or no gradients.
  c.B = kin.operators.dofPerNode() > 0 ? kin.operators.B(p) : nullptr;
  c.G = kin.operators.hasGradients() ? kin.operators.G(p) : nullptr;
  c.dofPerNode = frame.dofPerNode;
  c.volumeSums = frame.volumeSums;
  setWorkerContextArrays(c, w);
  c.initialStrainForces = nullptr;  // a patch's points measure no thermal loads
  // Each slot owns valuesPerNode consecutive values in the state records, starting at
  // p*valuesPerNode.
  c.oldRecord = w.stateOld.data() + static_cast<std::size_t>(p) * shape.valuesPerNode;
  c.newRecord = w.stateNew.data() + static_cast<std::size_t>(p) * shape.valuesPerNode;
  c.shellAxes = frame.planeAxes;
  c.stiffness = w.stiffness.data();
}

void runDravoSlotKernels(ElementPointContext& c, const KeywordCode* fields, int32_t fieldCount, double weight,
                         const double* shares, bool compressibleFlow, bool thermal) {
  const FieldKernelSetting setting{compressibleFlow, thermal};
  for (int32_t f = 0; f < fieldCount; ++f) {
    const KeywordCode field = fields[f];
    // The share index relies on the field being one of the five codes accepted by
    // dravoMaterialSlot.
    const double kernelWeight = weight * shares[field - kKwContinuumField];
    // A field whose weighted share is negligible is skipped. For example, weight 0.5 with share 0
    // runs no kernel.
    if (std::fabs(kernelWeight) < 1e-20) continue;
    // c.weight is overwritten for each field, so after the loop it holds the last run field's
    // weight.
    c.weight = kernelWeight;
    fieldPointKernels(field)(c, setting);
  }
}

void finishDravoElement(int32_t e, int32_t slot, int32_t lastNode, ElementWorker& w, int32_t N, int32_t Q,
                        const DravoStepData& step, bool gradientFlag, int32_t heatFluxVariable, int64_t length) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t residualVariable = w.layout->groupVariable(kGroupResidual);
  // Error-indicator terms are added only from the second Newton iteration on, when the residual
  // switch is on and the layout has a residual variable.
  if (a.switchOn(kGroupResidual) != 0 && a.newtonIteration > 1 && residualVariable >= 0) {
    addErrorIndicatorTerms(w, N, Q, step.dt, gradientFlag, heatFluxVariable);
  }
  // The current state is written before the contributions are stored.
  writeDravoState(e, w, length, 1);
  // Matrices into the stores and the nodal sums into the worker's slot.
  storeElementContributions(e, slot, lastNode, w, N, step.explicitSolver, 0.0, 0.0, 0.0, 0.0, false);
}

}  // namespace vorbix
