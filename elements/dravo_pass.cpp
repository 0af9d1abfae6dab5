/*
 * Builds one node-centred patch element per mesh node and assembles it from gradients that the
 * patch's own elements stored earlier. Each element first writes a gradient summary record with
 * writeDravoElementSummary. runDravoPass then grows the element-state table and starts parallel
 * workers. Each worker calls dravoElementProcedure for every node that has a neighbour record. The
 * procedure groups the patch's elements by material into slots and averages their stored gradients
 * per slot, weighted by volume. It then builds strain operators from those means and runs the
 * field kernels with the patch's shares. Finally it writes the patch's state record and hands its
 * matrices and residuals to the worker's accumulator slot.
 */
#include "elements/dravo_pass.h"

#include <algorithm>
#include <cmath>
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
#include "elements/continuum_material.h"
#include "elements/element_kinematics.h"
#include "elements/element_pass.h"
#include "elements/element_procedure.h"
#include "elements/field_kernel.h"
#include "elements/solid_kernel.h"
#include "elements/strain_operators.h"
#include "elements/user_subroutines.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

constexpr int32_t kMeshElementDatabase = 25;
constexpr int32_t kSolverElementDatabase = 226;
constexpr int32_t kElementMaterialDatabase = 66;
constexpr int32_t kMaterialTypeDatabase = 65;
constexpr int32_t kStepIncrementDatabase = 248;
constexpr int32_t kSolverSettingDatabase = 221;
constexpr int32_t kCoordinateDatabase = 1;
constexpr int32_t kNodalValueDatabase = 254;
constexpr int32_t kNodeFlagDatabase = 251;
constexpr int32_t kNeighbourDatabase = 265;
constexpr int32_t kPatchDatabase = 266;
constexpr int32_t kPartnerBit = 8;
constexpr KeywordCode kCompressibleFlowFormulation = 0x4000002B;

// Maps an unset integer setting to 0, so tests such as "> 0" treat an unset option as off.
int32_t option(int32_t value) { return isUnset(value) ? 0 : value; }

// Always zero-fills the count outputs first, then copies at most count values. A record of 2
// values read with count 3 gives {a, b, 0}. Returns false only when the record is empty, and the
// output is then all zeros.
bool copyRealRecord(int32_t database, int32_t index, int32_t version, double* out, int32_t count) {
  const std::span<double> record = mdbRealView(database, index, version);
  std::fill(out, out + count, 0.0);
  if (record.empty()) return false;
  std::copy_n(record.begin(), std::min<std::size_t>(record.size(), static_cast<std::size_t>(count)), out);
  return true;
}

// Logs the field name and element, then ends the run; control never returns to the caller.
[[noreturn]] void fieldNotAvailable(const char* field, int32_t element) {
  logFormat("Error! %s elements are not available in this build, element %d\n", field, element);
  endRunForMissingCapability();
}

// One material of a patch: its fields in list order and its element data.
struct PatchMaterial {
  // The material number; slots are matched on it, so two elements with the same number share one
  // slot.
  int32_t number = 0;
  const cmaterial* data = nullptr;
  // Field codes, sign removed, in first-appearance order with duplicates dropped. Their offset
  // from kKwContinuumField indexes the patch's shares array.
  KeywordCode fields[5] = {};
  int32_t fieldCount = 0;
  bool continuum = false, thermal = false, flow = false;
  // 0 for none, 1 for Mooney-Rivlin or Blatz-Ko, 2 for user hyperelasticity; the user test runs
  // last, so 2 wins when both are present.
  int32_t hyperelasticKind = 0;
};

}  // namespace

// Fills the five shares an ordinary element keeps, in the same index order the patch uses. Slot 0
// takes the hexahedron or shell coefficient, or for other types the mean weight of its nodes. The
// patch procedure sets its own thermal, flow, electric and magnetic shares to one minus these same
// coefficients.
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

// Writes the element's summary record: a header followed by the current gradients, then the
// reference gradients, each stored component-major over the first m nodes. dravoElementProcedure
// reads it back and requires header entry 4 to be 1 and entry 5 to equal the element's node count.
void writeDravoElementSummary(int32_t element, ElementTypeCode type, const PointKinematics& kin, int32_t meshNodeCount,
                              double stiffnessDamping, double massDamping) {
  const int32_t d = kin.dimension;
  const int32_t S = kin.nodeCount;
  // Only mesh nodes are kept; solver nodes beyond meshNodeCount are left out of the record.
  const int32_t m = std::min(meshNodeCount, S);
  // An element with no nodes or no dimension gets no record; a later patch skips an element whose
  // record is too short.
  if (m <= 0 || d <= 0) return;
  // hexa8, quad4 and shell4 carry their centre evaluation after the regular points.
  const bool centre = (type == kElementHexa8 || type == kElementQuad4 || type == kElementShell4) && kin.extraPointCount > 0 &&
                      kin.dNdx.size() >= static_cast<std::size_t>(kin.pointCount + 1) * d * S;
  // When the centre block exists it starts right after the regular points, so its index is
  // pointCount; otherwise the first regular point is used.
  const int32_t p = centre ? kin.pointCount : 0;
  // Each patch is credited 1/m of the element's volume: an 8-node hexa of volume 2.0 stores 0.25
  // in entries 0 and 1.
  const double f = 1.0 / m;
  std::vector<double> record(static_cast<std::size_t>(kDravoSummaryHeader + 2 * d * m));
  record[0] = kin.volume * f;
  record[1] = kin.referenceVolume * f;
  record[2] = stiffnessDamping;
  record[3] = massDamping;
  // Layer count of 1, which the ordinary patch reader demands.
  record[4] = 1.0;
  record[5] = m;
  const double* current = kin.currentDerivatives(p);
  const double* reference = kin.referenceDerivatives(p);
  for (int32_t c = 0; c < d; ++c) {
    for (int32_t j = 0; j < m; ++j) {
      // Destination index header + c·m + j, taken from the source at c·S + j, so the record's node
      // stride is m and not S.
      record[static_cast<std::size_t>(kDravoSummaryHeader + c * m + j)] = current[c * S + j];
      record[static_cast<std::size_t>(kDravoSummaryHeader + d * m + c * m + j)] = reference[c * S + j];
    }
  }
  int32_t count = static_cast<int32_t>(record.size());
  // The count goes in by address; the whole vector is written as record index element, version 0.
  mdbAccessRecord(kDb233, element, nullptr, record.data(), &count, 0, kAccessWrite);
}

// Runs dravoElementProcedure in parallel over node indices up to lastNode. Does nothing when there
// are no nodes or no mesh elements.
void runDravoPass(const ElementPassLayout& layout, ElementPassAccumulators& acc, int32_t slots, int32_t lastNode,
                  int32_t maxNodes, int32_t maxPoints) {
  const int32_t highestElement = mdbLastIndex(kMeshElementDatabase, nullptr, 0);
  if (lastNode < 0 || highestElement < 0) return;
  // The workers write only the records of their own Dravo elements; the tables are grown here.
  for (const int32_t version : {0, 1}) {
    // Patch element numbers run from highestElement+1 to highestElement+lastNode, so growing both
    // versions to that index here covers every record the workers write.
    fdbReserveRecord(kElementStateDatabase, highestElement + lastNode, version, kGrowMinimum, 0, 0);
  }
  beginProgress("DravoProc", lastNode + 1);
  const auto worker = [&](void*) -> uint32_t {
    ElementWorker scratch;
    scratch.accumulators = &acc;
    // Scratch is sized by maxNodes and maxPoints; the procedure stops the run if a patch needs
    // more nodes or slots.
    scratch.prepare(layout, maxNodes, maxPoints);
    int32_t slot = 0;
    // Each worker draws a distinct accumulator slot from a locked counter; a value outside [0,
    // slots) is fatal, because storeElementContributions indexes per-slot sums with it.
    nextLockedCounter(&slot);
    if (slot < 0 || slot >= slots) fatalExit(99);
    int32_t node = 0;
    // The comma expression fetches the next shared index before each test, so workers split the
    // nodes dynamically until the index passes lastNode.
    while (nextParallelIndex(&node), node <= lastNode) {
      // Node numbers start at 1: the Dravo element of node n is highestElement + n.
      if (node < 1 || mdbHasRecord(kNeighbourDatabase, node, 0) == 0) continue;
      dravoElementProcedure(node, slot, lastNode, highestElement, scratch);
    }
    return 0;
  };
  runParallel(worker, 0, 0, kLastParallelIndex, lastNode);
}

void dravoElementProcedure(int32_t node, int32_t slot, int32_t lastNode, int32_t highestElement, ElementWorker& w) {
  const ElementPassLayout& L = *w.layout;
  const AnalysisLayout& a = analysisLayout();
  const int32_t d = L.dimension;
  const int32_t U = L.variablesPerNode;
  const int32_t V = L.valuesPerNode;
  const int32_t t = L.valuesPerVariable;
  // The patch element number, which is also the index of its solver record and state record.
  const int32_t e = highestElement + node;

  // 1. Step data.
  const std::span<double> increment = mdbRealView(kStepIncrementDatabase, 0, 1);
  if (increment.empty()) mdbReportMissingDatabase(kStepIncrementDatabase, 0, 1);
  // The step increment is the first value of version 1 of the increment record.
  const double dt = increment[0];
  const std::span<int32_t> solverSetting = mdbIntView(kSolverSettingDatabase, 0, 0);
  if (solverSetting.empty()) mdbReportMissingDatabase(kSolverSettingDatabase, 0, 1);
  // The solver setting is stored with a negated keyword code, hence the comparison with
  // -kKwExplicit.
  const bool explicitSolver = solverSetting[0] == -kKwExplicit;

  // 2. The patch and the element's nodes.
  const std::span<int32_t> patch = mdbIntView(kPatchDatabase, node, 0);
  // With fewer than 4 entries the node has no patch; it returns before any state or contribution
  // is written.
  if (patch.size() < 4) return;
  const int32_t P = patch[patch.size() - 2];
  const int32_t E = patch[patch.size() - 1];
  // The counts must fit inside the record: 1 + P + E + 2 entries at most.
  if (P < 1 || E < 0 || static_cast<std::size_t>(1 + P + E + 2) > patch.size()) {
    logIntValue("Error! Invalid Dravo patch record of node", node);
    fatalExit(99);
  }
  const std::span<int32_t> solver = mdbIntView(kSolverElementDatabase, e, 0);
  // The solver record is the patch type followed by the node list, and its first node must be the
  // centre node itself.
  if (solver.size() < 2 || solver[0] != kDravoPatchType || solver[1] != node) {
    mdbReportMissingDatabase(kSolverElementDatabase, e, 1);
  }
  // N counts all solver nodes. The first P are the patch's own nodes and any from P onward are
  // interface partner nodes.
  const int32_t N = static_cast<int32_t>(solver.size()) - 1;
  if (N < P || N > w.maxNodes) {
    logIntValue("Error in element", e);
    fatalExit(99);
  }
  for (int32_t i = 0; i < N; ++i) {
    const int32_t k = solver[static_cast<std::size_t>(i) + 1];
    if (k < 0 || k > lastNode) {
      logIntValue("Error in Element ", e);
      logIntValue("The specified node does not exist, node no=", k);
      fatalExit(99);
    }
    w.nodes[static_cast<std::size_t>(i)] = k;
  }
  const int32_t* nodes = w.nodes.data();
  for (int32_t i = 0; i < N; ++i) {
    copyRealRecord(kNodalValueDatabase, nodes[i], 0, &w.nodalOld[static_cast<std::size_t>(i) * V], V);
    copyRealRecord(kNodalValueDatabase, nodes[i], 1, &w.nodalCurrent[static_cast<std::size_t>(i) * V], V);
    // Reference coordinates are required; a missing version-1 coordinate falls back to the
    // reference one on the next lines.
    if (!copyRealRecord(kCoordinateDatabase, nodes[i], 0, &w.coordinatesOld[static_cast<std::size_t>(i) * d], d)) {
      mdbReportMissingDatabase(kCoordinateDatabase, nodes[i], 1);
    }
    if (!copyRealRecord(kCoordinateDatabase, nodes[i], 1, &w.coordinatesCurrent[static_cast<std::size_t>(i) * d], d)) {
      std::copy_n(&w.coordinatesOld[static_cast<std::size_t>(i) * d], d, &w.coordinatesCurrent[static_cast<std::size_t>(i) * d]);
    }
  }

  // 3. Axisymmetric guard: a patch touching the axis moves off it by 1 % of its mean radius.
  const cfeamodel* model = a.model;
  const csystem* system = model ? model->system.get() : nullptr;
  const bool axisymmetric = system && option(system->opt_axisymmetric) > 0;
  if (axisymmetric) {
    bool onAxis = false;
    double sum = 0.0;
    for (int32_t i = 0; i < P; ++i) {
      // The radius is the first coordinate, and only the P patch nodes are tested.
      const double r = w.coordinatesOld[static_cast<std::size_t>(i) * d];
      onAxis = onAxis || r < 1e-9;
      sum += r;
    }
    if (onAxis) {
      const double shift = 0.01 * sum / P;
      for (int32_t i = 0; i < N; ++i) {
        w.coordinatesOld[static_cast<std::size_t>(i) * d] += shift;
        w.coordinatesCurrent[static_cast<std::size_t>(i) * d] += shift;
      }
    }
  }

  // 4. Materials in first-appearance order, and the patch's shares.
  const std::span<const int32_t> patchElements(patch.data() + 1 + P, static_cast<std::size_t>(E));
  std::vector<PatchMaterial> materials;
  // Entries stay -1 for skipped elements (no record, rod, beam, rigid body), so the smoothing loop
  // never picks them up.
  std::vector<int32_t> elementSlot(patchElements.size(), -1);
  int32_t representative = -1;
  // Shares are per patch, not per material; each field found in any material overwrites its entry,
  // and a field no material has keeps 1.0.
  double shares[5] = {1.0, 1.0, 1.0, 1.0, 1.0};
  const DravoBlendCoefficients& blend = currentDravoBlendCoefficients();
  bool shellPatch = false;
  for (std::size_t k = 0; k < patchElements.size(); ++k) {
    const int32_t element = patchElements[k];
    int32_t type = 0;
    const int32_t* elementNodes = nullptr;
    // getElementRecord returns the node count; zero or less means no usable element.
    if (getElementRecord(element, &type, &elementNodes) <= 0) continue;
    if (type == kElementRod || type == kElementBeam) continue;
    // A shell with rotations makes the patch a layered shell patch, which this pass does not
    // have. A shell without rotations (no structural field) is smoothed like any element, from
    // the single gradient block of its summary record.
    if (isShellType(type)) {
      shellPatch = true;
      if (a.switchOn(kSwitchRotation) != 0) {
        logIntValue("Error! Strain-enriched layered shell patches are not available in this build, node", node);
        endRunForMissingCapability();
      }
    }
    const std::span<int32_t> materialRecord = mdbIntView(kElementMaterialDatabase, element, 0);
    const int32_t number = materialRecord.empty() ? 0 : materialRecord[0];
    const cmaterial* mat = nullptr;
    // A negative or out-of-range material number leaves mat null, which is fatal.
    if (model && number >= 0 && static_cast<std::size_t>(number) < model->material.size()) {
      mat = model->material[static_cast<std::size_t>(number)];
    }
    if (mat == nullptr) {
      logIntValue("Error in element", element);
      logIntValue("Material type does not exist->", number);
      mdbReportMissingDatabase(kMaterialTypeDatabase, number, 1);
      fatalExit(99);
    }
    // Rigid-body elements take no slot and cannot become the representative.
    if (mat->prop_rigidbody.get()) continue;
    // The first element that takes a slot becomes the representative, whose type all kernels see.
    if (representative < 0) representative = element;
    auto found = std::find_if(materials.begin(), materials.end(), [number](const PatchMaterial& m) { return m.number == number; });
    if (found == materials.end()) {
      PatchMaterial m;
      m.number = number;
      m.data = mat;
      bool seen[5] = {};
      // Codes may be stored negated; only their magnitude is used.
      for (const int32_t raw : mat->resolvedFieldCodes) {
        const KeywordCode code = raw < 0 ? -raw : raw;
        const int32_t f = code - kKwContinuumField;
        if (f < 0 || f > 4) mdbReportMissingDatabase(kMaterialTypeDatabase, number, 1);
        if (code == kKwContinuumField) {
          m.continuum = true;
          // The continuum share comes from the node's smoothing share, not from a blend
          // coefficient.
          shares[0] = nodeSmoothingShare(node);
          if (mat->prop_mooney_rivlin.get() || mat->prop_blatz_ko.get()) m.hyperelasticKind = 1;
          if (mat->prop_user_hyperelasticity.get()) m.hyperelasticKind = 2;
        } else if (code == kKwThermalField) {
          m.thermal = true;
          shares[1] = 1.0 - blend.thermalElectric;
        } else if (code == kKwFlowField) {
          m.flow = true;
          shares[2] = 1.0 - blend.flow;
        } else if (code == kKwElectricField) {
          shares[3] = 1.0 - blend.thermalElectric;
        } else {
          shares[4] = 1.0 - blend.magnetic;
        }
        // Only the first occurrence of each field offset is kept, and at most five fields.
        if (!seen[f] && m.fieldCount < 5) m.fields[m.fieldCount++] = code;
        seen[f] = true;
      }
      materials.push_back(m);
      found = materials.end() - 1;
    }
    // Element k is mapped to its material's slot index, which is its position in first-appearance
    // order.
    elementSlot[k] = static_cast<int32_t>(found - materials.begin());
  }
  // A patch made only of skipped elements writes no state and no contributions.
  if (materials.empty() || representative < 0) return;

  // 6. Smoothing: per material slot the volume-weighted mean of its elements' gradients.
  const int32_t Q = static_cast<int32_t>(materials.size());
  if (Q > w.maxPoints) {
    logIntValue("Error! Too many materials in the Dravo patch of node", node);
    fatalExit(99);
  }
  PointKinematics& kin = w.kinematics;
  kin.prepare(Q, N, d);
  kin.pointCount = Q;
  kin.extraPointCount = 0;
  kin.dimension = d;
  kin.nodeCount = N;
  kin.volume = 0.0;
  kin.referenceVolume = 0.0;
  std::vector<double> slotReferenceVolume(static_cast<std::size_t>(Q), 0.0);
  // For slot s: W accumulates w0 per node; A1 is the w1-weighted mean of the stored current
  // gradients and A2 the w0-weighted mean of the reference gradients, placed in patch-node
  // columns.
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
      const std::span<double> summary = mdbRealView(kDb233, element, 0);
      // A record shorter than the header is skipped; a record with the wrong layer or node count,
      // or one that is too short, is fatal.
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
        const int32_t g = elementNodes[j];
        int32_t position = -1;
        // The element's global node is searched for only among the P patch nodes.
        for (int32_t i = 0; i < P; ++i) {
          if (nodes[i] == g) {
            position = i;
            break;
          }
        }
        const std::span<int32_t> flags = mdbIntView(kNodeFlagDatabase, g, 0);
        // A node flagged with kPartnerBit whose owning material (the flag record's last entry)
        // differs from this slot's material uses its partner node instead. That is the
        // second-to-last entry, and it is searched for among the nodes from P onward.
        if (flags.size() >= 3 && (flags[0] & kPartnerBit) != 0 && flags.back() != materials[static_cast<std::size_t>(s)].number) {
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
            fatalExit(999);
          }
        }
        if (position < 0) {
          logIntValue("Error! A patch element node is missing from the Dravo element of node", node);
          fatalExit(99);
        }
        for (int32_t c = 0; c < d; ++c) {
          // The summary stores node j of component c at c·ne + j, which here goes to column
          // position of row c (stride N).
          A1[c * N + position] += w1 * G1[c * ne + j];
          A2[c * N + position] += w0 * G2[c * ne + j];
        }
        W[position] += w0;
      }
      V0 += w0;
      V1 += w1;
    }
    // A slot with no positive volume keeps its raw sums, and later steps skip it.
    if (V0 <= 0.0 || V1 <= 0.0) continue;
    double total = 0.0;
    for (int32_t i = 0; i < N; ++i) total += W[i];
    for (int32_t i = 0; i < N; ++i) {
      // W is scaled to sum to 1. Two nodes holding 0.25 and 0.75 of a total of 1.0 stay 0.25 and
      // 0.75; with a total of 2.0 they would halve.
      W[i] /= total;
      for (int32_t c = 0; c < d; ++c) {
        A1[c * N + i] /= V1;
        A2[c * N + i] /= V0;
      }
    }
    // The slot's weight is its summed current volume share, and the patch totals add every slot.
    kin.weight[static_cast<std::size_t>(s)] = V0;
    slotReferenceVolume[static_cast<std::size_t>(s)] = V1;
    kin.volume += V0;
    kin.referenceVolume += V1;
  }

  // 7. Options of the representative element and the formulation.
  int32_t representativeType = 0;
  {
    const int32_t* elementNodes = nullptr;
    getElementRecord(representative, &representativeType, &elementNodes);
  }
  const int32_t planeStressOption = system ? option(system->opt_planestress) : 0;
  int32_t hyperelasticKind = 0;
  bool anyFlow = false;
  for (const PatchMaterial& m : materials) {
    hyperelasticKind = std::max(hyperelasticKind, m.hyperelasticKind);
    anyFlow = anyFlow || m.flow;
  }
  // Formulation codes are carried negated. An unset geometry formulation means linear.
  KeywordCode formulation = -std::abs(a.geometryFormulation != 0 ? a.geometryFormulation : kKwLinear);
  const bool compressibleFlow = a.fieldActive[3] != 0;
  // Compressible flow overrides everything when any material has a flow field; otherwise updated
  // Lagrangian becomes total Lagrangian for hyperelastic materials or when joints exist.
  if (anyFlow && compressibleFlow) {
    formulation = -kCompressibleFlowFormulation;
  } else if (formulation == -kKwUpdatedLagrangian && (hyperelasticKind != 0 || a.jointCount > 0)) {
    formulation = -kKwTotalLagrangian;
  }
  // Small rotation applies only under updated Lagrangian and only when the system option is
  // positive.
  const bool smallRotation = formulation == -kKwUpdatedLagrangian && system && option(system->geometry_smallrotation) > 0;
  const int32_t displacement = L.groupStart(kGroupDisplacement);
  // Displacement component j of a node sits at displacement + j·t. Current coordinates always move
  // by the current displacement, and under updated Lagrangian the reference moves by the old
  // displacement.
  if (formulation != -kKwLinear && displacement >= 0) {
    for (int32_t i = 0; i < N; ++i) {
      for (int32_t j = 0; j < d; ++j) {
        w.coordinatesCurrent[static_cast<std::size_t>(i) * d + j] += w.nodalCurrent[static_cast<std::size_t>(i) * V + displacement + j * t];
        if (formulation == -kKwUpdatedLagrangian) {
          w.coordinatesOld[static_cast<std::size_t>(i) * d + j] += w.nodalOld[static_cast<std::size_t>(i) * V + displacement + j * t];
        }
      }
    }
  }

  // 9. Operators of every slot.
  ElementKinematicsInput in;
  in.element = e;
  // The first slot's material and the representative's type stand for the whole patch in the
  // assembly input.
  in.material = materials[0].number;
  in.type = representativeType;
  in.solverNodeCount = N;
  in.meshNodeCount = N;
  in.nodes = nodes;
  in.referenceCoordinates = w.coordinatesOld.data();
  in.currentCoordinates = w.coordinatesCurrent.data();
  applyRunSettings(in);
  // Set after applyRunSettings, so the formulation chosen above is the one dravoStrainAssembly
  // receives.
  in.formulation = formulation;
  dravoStrainAssembly(in, kin);

  // 8. State record: Q slots in the element record layout.
  const int64_t length = elementStateLength(Q, V);
  bool firstPass = false;
  {
    int32_t count = 0;
    const bool present = fdbRecordLength(kElementStateDatabase, e, 0) == length &&
                         fdbAccessRecord(kElementStateDatabase, e, nullptr, w.stateOld.data(), &count, 0,
                                         kAccessReadIfPresent) != 0 &&
                         count == length;
    if (present) {
      count = 0;
      if (fdbRecordLength(kElementStateDatabase, e, 1) != length ||
          fdbAccessRecord(kElementStateDatabase, e, nullptr, w.stateNew.data(), &count, 1, kAccessReadIfPresent) == 0 ||
          count != length) {
        // A missing or mis-sized version 1 starts from a copy of version 0.
        std::copy_n(w.stateOld.begin(), length, w.stateNew.begin());
      }
    } else {
      firstPass = true;
      std::fill_n(w.stateOld.begin(), length, 0.0);
      double* trailer = w.stateOld.data() + length - kElementStateTrailer;
      // The trailer holds the five shares, the patch type, three operator counts and Q. A later
      // pass reads these back from the stored record.
      for (int32_t k = 0; k < 5; ++k) trailer[k] = shares[k];
      trailer[5] = kDravoPatchType;
      trailer[6] = kin.counts[0];
      trailer[7] = kin.counts[1];
      trailer[8] = kin.counts[2];
      trailer[9] = Q;
      const int32_t stress = L.groupStart(kGroupStress);
      const int32_t strain = L.groupStart(kGroupTotalStrain);
      for (int32_t s = 0; s < Q; ++s) {
        const cmaterial* mat = materials[static_cast<std::size_t>(s)].data;
        const cprop_user_initdata* init = mat->prop_user_initdata.get();
        if (init == nullptr) continue;
        double* point = w.stateOld.data() + static_cast<std::size_t>(s) * V;
        // Initial tensors are stored xx, xy, xz, yy, yz, zz at stride t from the group start;
        // unset components become 0.
        const double s6[6] = {init->sig_xx, init->sig_xy, init->sig_xz, init->sig_yy, init->sig_yz, init->sig_zz};
        const double e6[6] = {init->eps_xx, init->eps_xy, init->eps_xz, init->eps_yy, init->eps_yz, init->eps_zz};
        for (int32_t c = 0; c < 6; ++c) {
          if (stress >= 0) point[stress + c * t] = isUnset(s6[c]) ? 0.0 : s6[c];
          if (strain >= 0) point[strain + c * t] = isUnset(e6[c]) ? 0.0 : e6[c];
        }
        if (option(init->use_userapp) != 0) {
          double s9[9] = {}, e9[9] = {};
          // The user routine gets the slot's point coordinates and may overwrite the slot's
          // values.
          callUserPropertyInit(e, s, materials[static_cast<std::size_t>(s)].number, kin.pointCoordinates(s), point, s9, e9);
        }
      }
      int32_t count2 = static_cast<int32_t>(length);
      // The fresh record goes to version 0 and is copied into the new state, so both start equal.
      fdbAccessRecord(kElementStateDatabase, e, nullptr, w.stateOld.data(), &count2, 0, kAccessWrite);
      std::copy_n(w.stateOld.begin(), length, w.stateNew.begin());
    }
  }

  // 10. Element arrays.
  const int32_t ord = N * U;
  const int64_t square = static_cast<int64_t>(ord) * ord;
  std::fill_n(w.stiffness.begin(), square, 0.0);
  // The geometric array is cleared whenever the mass flag is on as well, not only when a geometric
  // matrix is requested.
  if (a.geometricMatrixMode != 0 || a.massMatrixFlag != 0) std::fill_n(w.geometric.begin(), square, 0.0);
  if (a.massMatrixFlag != 0) std::fill_n(w.mass.begin(), square, 0.0);
  std::fill_n(w.residual.begin(), ord, 0.0);
  std::fill_n(w.diagonal.begin(), ord, 0.0);
  std::fill_n(w.recovery.begin(), static_cast<int64_t>(N) * V, 0.0);
  std::fill_n(w.recoveryWeight.begin(), N, 0.0);

  // 11. The slots.
  const int32_t S = kin.nodeCount;
  const int32_t dof = kin.operators.dofPerNode() > 0 ? kin.operators.dofPerNode() : d;
  // Rotation state follows the Q·V point values in the new record, kQuaternionValues per slot.
  double* quaternions = w.stateNew.data() + static_cast<std::size_t>(Q) * V;
  const double volumeSums[2] = {kin.volume, kin.referenceVolume};
  // A fixed z normal and in-plane axes are used because this patch carries no shell directors.
  const double zNormal[3] = {0.0, 0.0, 1.0};
  const double planeAxes[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  const bool recoveryOn = a.extendedValuesSwitch != 0;
  bool anyThermal = false, anyContinuum = false;
  for (const PatchMaterial& m : materials) {
    anyThermal = anyThermal || m.thermal;
    anyContinuum = anyContinuum || m.continuum;
  }
  const int32_t heatFluxVariable = anyThermal && L.hasGroup(kGroupTemperature) ? L.groupVariable(kGroupHeatFlux) : -1;
  std::fill_n(w.pointFluxes.begin(), static_cast<int64_t>(Q) * 3, 0.0);
  for (int32_t p = 0; p < Q; ++p) {
    const PatchMaterial& m = materials[static_cast<std::size_t>(p)];
    const double slotVolume = kin.weight[static_cast<std::size_t>(p)];
    // Slots left with no volume are skipped entirely.
    if (slotVolume <= 0.0) continue;
    const double* Wn = kin.shape(p);
    // The slot's point values are the W-weighted means of the old and current nodal values.
    for (int32_t v = 0; v < V; ++v) {
      double so = 0.0, sc = 0.0;
      for (int32_t i = 0; i < N; ++i) {
        so += Wn[i] * w.nodalOld[static_cast<std::size_t>(i) * V + v];
        sc += Wn[i] * w.nodalCurrent[static_cast<std::size_t>(i) * V + v];
      }
      w.pointOld[static_cast<std::size_t>(v)] = so;
      w.pointCurrent[static_cast<std::size_t>(v)] = sc;
    }
    double* recordOld = w.stateOld.data() + static_cast<std::size_t>(p) * V;
    double* recordNew = w.stateNew.data() + static_cast<std::size_t>(p) * V;
    for (int32_t u = 0; u < U; ++u) {
      const int32_t position = u * t;
      const KeywordCode group = -L.valueGroup[position];
      // Values with an equation, and the displacement, least-squares stress, mesh displacement and
      // rotation groups, come from the nodes and are written into the slot record. All other
      // values, such as history, are taken from the record into the point arrays.
      const bool nodal = L.valueEquation[position] >= 0 || group == kGroupDisplacement ||
                         group == kGroupLeastSquaresStress || group == kGroupMeshDisplacement || group == kGroupRotation;
      for (int32_t k = position; k < position + t; ++k) {
        if (nodal) {
          recordOld[k] = w.pointOld[static_cast<std::size_t>(k)];
          recordNew[k] = w.pointCurrent[static_cast<std::size_t>(k)];
        } else {
          w.pointOld[static_cast<std::size_t>(k)] = recordOld[k];
          w.pointCurrent[static_cast<std::size_t>(k)] = recordNew[k];
        }
      }
    }
    const double* dNdx = kin.currentDerivatives(p);
    const double* dNdX = kin.referenceDerivatives(p);
    for (int32_t j = 0; j < d; ++j) {
      for (int32_t v = 0; v < V; ++v) {
        // gradientOld applies the current derivatives to old nodal values, and gradientReference
        // the reference derivatives to current values; each is stored j·V + v.
        double go = 0.0, gc = 0.0, gr = 0.0;
        for (int32_t i = 0; i < N; ++i) {
          go += dNdx[j * S + i] * w.nodalOld[static_cast<std::size_t>(i) * V + v];
          gc += dNdx[j * S + i] * w.nodalCurrent[static_cast<std::size_t>(i) * V + v];
          gr += dNdX[j * S + i] * w.nodalCurrent[static_cast<std::size_t>(i) * V + v];
        }
        w.gradientOld[static_cast<std::size_t>(j) * V + v] = go;
        w.gradientCurrent[static_cast<std::size_t>(j) * V + v] = gc;
        w.gradientReference[static_cast<std::size_t>(j) * V + v] = gr;
      }
    }
    // Slot weight: its volume, times the material's thickness under plane stress. A shell's
    // volume already holds its thickness, which the kernels are handed as their thickness.
    double thickness = 1.0;
    // The thickness is read under plane stress or in a shell patch, but it multiplies the weight
    // only under plane stress.
    if ((planeStressOption >= 1 || shellPatch) && m.data->prop_thickness.get() && !isUnset(m.data->prop_thickness->value)) {
      thickness = m.data->prop_thickness->value;
    }
    double weight = (planeStressOption >= 1 ? thickness : 1.0) * slotVolume;
    const int32_t totalStrain = L.groupStart(kGroupTotalStrain);
    if (planeStressOption >= 1 && formulation != -kKwLinear && totalStrain >= 0) {
      const double ezz = w.pointCurrent[static_cast<std::size_t>(totalStrain + 5 * t)];
      const double eyy = w.pointCurrent[static_cast<std::size_t>(totalStrain + 3 * t)];
      // Nonlinear plane stress scales by the through-plane stretch. Total-strain components 5 (zz)
      // and 3 (yy) follow the xx…zz order, so in 2-D ezz = -0.01 gives a factor of 0.99.
      weight *= d == 2 ? (1.0 + ezz) : (1.0 + eyy) * (1.0 + ezz);
    }
    ElementPointContext c;
    c.layout = &L;
    c.element = e;
    c.type = representativeType;
    c.material = m.number;
    c.materialData = m.data;
    c.nodeCount = N;
    c.nodes = nodes;
    c.formulation = formulation;
    c.smallRotation = smallRotation;
    c.rotationDofs = false;
    c.centrePoint = false;
    c.hyperelasticKind = m.hyperelasticKind;
    c.firstPass = firstPass;
    c.stepIncrement = dt;
    c.thickness = thickness;
    c.planeStress = planeStressOption >= 1;
    c.axisymmetric = axisymmetric;
    c.thermalMaterial = m.thermal;
    c.flowMaterial = m.flow;
    c.point = p;
    double coordinates[3] = {};
    for (int32_t j = 0; j < d; ++j) coordinates[j] = kin.pointCoordinates(p)[j];
    c.coordinates = coordinates;
    c.N = Wn;
    c.dN = dNdx;
    c.shapeStride = S;
    c.B = kin.operators.dofPerNode() > 0 ? kin.operators.B(p) : nullptr;
    c.G = kin.operators.hasGradients() ? kin.operators.G(p) : nullptr;
    c.dofPerNode = dof;
    c.volumeSums = volumeSums;
    c.oldValues = w.pointOld.data();
    c.currentValues = w.pointCurrent.data();
    c.gradientOld = w.gradientOld.data();
    c.gradientCurrent = w.gradientCurrent.data();
    c.previousNodalValues = w.nodalOld.data();
    c.currentNodalValues = w.nodalCurrent.data();
    c.oldRecord = recordOld;
    c.newRecord = recordNew;
    c.rotationState = quaternions + static_cast<std::size_t>(p) * kQuaternionValues;
    c.normal = zNormal;
    c.shellAxes = planeAxes;
    c.stiffness = w.stiffness.data();
    c.geometric = a.geometricMatrixMode != 0 ? w.geometric.data() : nullptr;
    c.mass = a.massMatrixFlag != 0 ? w.mass.data() : nullptr;
    c.residual = w.residual.data();
    c.diagonal = w.diagonal.data();
    c.pointResults = w.pointResults.data();
    c.work = w.kernelWork.data();
    // Each field's kernel weight is the slot weight times that field's patch share. A share of 0
    // drops the field, as does a weight below 1e-20.
    for (int32_t f = 0; f < m.fieldCount; ++f) {
      const KeywordCode field = m.fields[f];
      const double share = shares[field - kKwContinuumField];
      const double kernelWeight = weight * share;
      if (std::fabs(kernelWeight) < 1e-20) continue;
      c.weight = kernelWeight;
      if (field == kKwContinuumField) {
        // The structural kernels need strain operators; without them the continuum field adds
        // nothing.
        if (c.B == nullptr) continue;
        fieldPointKernel(c, -field);
        solidPointKernel(c);
      } else if (field == kKwThermalField) {
        fieldPointKernel(c, -field);
      } else if (field == kKwFlowField) {
        // A flow field is assembled only under compressible flow; otherwise the run ends, as it
        // does for electric and magnetic fields.
        if (!compressibleFlow) fieldNotAvailable("Flow field", e);
        if (c.B != nullptr) solidPointKernel(c);
      } else if (field == kKwElectricField) {
        fieldNotAvailable("Electric field", e);
      } else {
        fieldNotAvailable("Magnetic field", e);
      }
    }
    if (heatFluxVariable >= 0) keepPointFluxes(w, p, heatFluxVariable);
    // Projection of the slot's gradients onto its nodes.
    if (recoveryOn) addPointRecovery(w, N, Wn);
  }

  // 12. After the slots.
  if (recoveryOn) finishRecovery(w, N);

  const int32_t residualVariable = L.groupVariable(kGroupResidual);
  // Error indicator terms start from the second Newton iteration and need a residual variable in
  // the layout.
  if (a.switchOn(kGroupResidual) != 0 && a.newtonIteration > 1 && residualVariable >= 0) {
    const bool gradientFlag = L.hasGroup(kGroupVelocity) && (anyContinuum || anyFlow);
    addErrorIndicatorTerms(w, N, Q, dt, gradientFlag, heatFluxVariable);
  }

  // 13. The current state.
  {
    int32_t count = static_cast<int32_t>(length);
    // The new state, with the slot records the kernels updated, goes to version 1.
    fdbAccessRecord(kElementStateDatabase, e, nullptr, w.stateNew.data(), &count, 1, kAccessWrite);
  }

  // 14, 15. Matrices into the stores and the nodal sums into the worker's slot.
  storeElementContributions(e, slot, lastNode, w, N, explicitSolver, 0.0, 0.0, 0.0, 0.0, false);
}

}  // namespace vorbix
