/*
 * Assembles node-centred patch elements for shells with rotations, with two thickness layers per
 * material. Each shell first stores a layered summary with writeDravoShellSummary: per-layer
 * current and reference gradients, director-gradient terms, and the element normal as the last
 * three entries. dravoShellPatchProcedure gathers the patch much as the ordinary pass does. It
 * averages each layer and material slot by volume, then sets up the nodal directors. On a first
 * pass the directors come from the patch normal; later they come from the stored state. The nodal
 * rotations then update them. The procedure assembles operators with the smoothed director terms
 * and runs the structural, thermal, electric and magnetic kernels per slot. It finishes the shell
 * values and writes the new state before storing the contributions.
 */
#include "elements/dravo_shell_patch.h"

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
#include "elements/dravo_pass.h"
#include "elements/electric_kernel.h"
#include "elements/element_kinematics.h"
#include "elements/element_pass.h"
#include "elements/element_procedure.h"
#include "elements/field_kernel.h"
#include "elements/magnetic_kernel.h"
#include "elements/shell_directors.h"
#include "elements/shell_procedure.h"
#include "elements/solid_kernel.h"
#include "elements/strain_operators.h"
#include "analysis_data/user_subroutines.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

constexpr int32_t kPartnerBit = 8;
// The director gradients of a point are formed for at most this many nodes.
constexpr int32_t kLargestShellPatch = 64;

// Maps an unset integer setting to 0, so tests such as "> 0" treat it as off.
int32_t option(int32_t value) { return isUnset(value) ? 0 : value; }

// Always zero-fills the outputs, copies at most count values, and returns false only for an empty
// record.
bool copyRealRecord(int32_t database, int32_t index, int32_t version, double* out, int32_t count) {
  const std::span<double> record = mdbRealView(database, index, version);
  std::fill(out, out + count, 0.0);
  if (record.empty()) return false;
  std::copy_n(record.begin(), std::min<std::size_t>(record.size(), static_cast<std::size_t>(count)), out);
  return true;
}

// Logs the unsupported feature for the node and ends the run; it does not return.
[[noreturn]] void notAvailable(const char* what, int32_t node) {
  logFormat("Error! %s in a strain-enriched layered shell patch are not available in this build, node %d\n", what, node);
  endRunForMissingCapability();
}

struct ShellPatchMaterial {
  int32_t number = 0;
  const cmaterial* data = nullptr;
  KeywordCode fields[5] = {};
  int32_t fieldCount = 0;
  bool continuum = false, thermal = false;
  int32_t hyperelasticKind = 0;
  double thickness = 1.0;
};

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

}  // namespace

// Writes the layered summary that dravoShellPatchProcedure reads. It needs three dimensions and at
// least one regular point per layer; otherwise nothing is written.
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
    // Reference volume scales each weight by det0/det; a zero current determinant keeps the weight
    // itself.
    referenceVolume += det != 0.0 ? weight * kin.det0[static_cast<std::size_t>(p)] / det : weight;
  }
  const double f = 1.0 / m;
  const double half = 0.5 * thickness;
  const bool linear = formulation == -kKwLinear;
  // The record is zero-initialised, which the += accumulation of the director terms below depends
  // on.
  std::vector<double> record(static_cast<std::size_t>(dravoShellSummaryLength(m)), 0.0);
  record[0] = volume * f;
  record[1] = referenceVolume * f;
  record[2] = stiffnessDamping;
  record[3] = massDamping;
  // Header entry 4 is the layer count, which the shell reader checks in place of the ordinary
  // reader's 1.
  record[4] = kDravoShellLayers;
  record[5] = m;
  // Layout: G1 and G2 hold layers·d·m values each, indexed (l·d + c)·m + j. S1 and S2 hold
  // layers·m blocks of 9, and the normal fills the last three entries.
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
      // Natural vector: ζ times the two in-plane shape derivatives, plus the shape value itself,
      // mapped below by the inverse Jacobians.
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
        // Entries 3–5 and 6–8 hold half the thickness times the director change from its
        // reference. For S2 under nonlinear formulations, entries 6–8 use the committed directors
        // instead.
        s1[3 + j] = s1[6 + j] = s2[3 + j] = now;
        s2[6 + j] = linear ? now : committed;
      }
    }
  }
  // The shell's normal closes the record; the reader takes it from the record end.
  std::copy(shell.normal, shell.normal + 3, normal);
  int32_t count = static_cast<int32_t>(record.size());
  mdbAccessRecord(kDb233, element, nullptr, record.data(), &count, 0, kAccessWrite);
}

void dravoShellPatchProcedure(int32_t node, int32_t slot, int32_t lastNode, int32_t highestElement, ElementWorker& w) {
  const ElementPassLayout& L = *w.layout;
  const AnalysisLayout& a = analysisLayout();
  const int32_t d = L.dimension;
  const int32_t U = L.variablesPerNode;
  const int32_t V = L.valuesPerNode;
  const int32_t t = L.valuesPerVariable;
  const int32_t e = highestElement + node;
  // Only three-dimensional layouts are handled; anything else ends the run.
  if (d != 3) notAvailable("Two-dimensional shells", node);

  // 1. Step data.
  const std::span<double> increment = mdbRealView(kDb248, 0, 1);
  if (increment.empty()) mdbReportMissingDatabase(kDb248, 0, 1);
  // The step increment is the first value of version 1 of the increment record.
  const double dt = increment[0];
  const std::span<int32_t> solverSetting = mdbIntView(kDb221, 0, 0);
  if (solverSetting.empty()) mdbReportMissingDatabase(kDb221, 0, 1);
  const bool explicitSolver = solverSetting[0] == -kKwExplicit;

  // 2. The patch and the element's nodes.
  const std::span<int32_t> patch = mdbIntView(kDb266, node, 0);
  if (patch.size() < 4) return;
  // Same patch record layout as the ordinary pass: one leading entry, P nodes, E elements, then P
  // and E last.
  const int32_t P = patch[patch.size() - 2];
  const int32_t E = patch[patch.size() - 1];
  if (P < 1 || E < 0 || static_cast<std::size_t>(1 + P + E + 2) > patch.size()) {
    logIntValue("Error! Invalid Dravo patch record of node", node);
    fatalExit(99);
  }
  const std::span<int32_t> solver = mdbIntView(kDb226, e, 0);
  if (solver.size() < 2 || solver[0] != kDravoPatchType || solver[1] != node) {
    mdbReportMissingDatabase(kDb226, e, 1);
  }
  // N counts all solver nodes: the P patch nodes first, then interface partners.
  const int32_t N = static_cast<int32_t>(solver.size()) - 1;
  if (N < P || N > w.maxNodes) {
    logIntValue("Error in element", e);
    fatalExit(99);
  }
  // Nodes beyond kLargestShellPatch would overrun the per-point director gradients, so larger
  // patches are fatal.
  if (N > kLargestShellPatch) {
    logFormat("Error! The strain-enriched shell patch of node %d has %d nodes, more than %d\n", node, N,
              kLargestShellPatch);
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
    copyRealRecord(kDb254, nodes[i], 0, &w.nodalOld[static_cast<std::size_t>(i) * V], V);
    copyRealRecord(kDb254, nodes[i], 1, &w.nodalCurrent[static_cast<std::size_t>(i) * V], V);
    // Reference coordinates are required; version 1 falls back to them.
    if (!copyRealRecord(kDbNode, nodes[i], 0, &w.coordinatesOld[static_cast<std::size_t>(i) * d], d)) {
      mdbReportMissingDatabase(kDbNode, nodes[i], 1);
    }
    if (!copyRealRecord(kDbNode, nodes[i], 1, &w.coordinatesCurrent[static_cast<std::size_t>(i) * d], d)) {
      std::copy_n(&w.coordinatesOld[static_cast<std::size_t>(i) * d], d, &w.coordinatesCurrent[static_cast<std::size_t>(i) * d]);
    }
  }

  // 4. Materials in first-appearance order and the shares. Every element of the patch but its
  // rods and beams is a shell with rotations.
  const cfeamodel* model = a.model;
  const csystem* system = model ? model->system.get() : nullptr;
  const std::span<const int32_t> patchElements(patch.data() + 1 + P, static_cast<std::size_t>(E));
  std::vector<ShellPatchMaterial> materials;
  std::vector<int32_t> elementSlot(patchElements.size(), -1);
  // Shares are per patch; each field present in any material overwrites its entry, and absent
  // fields keep 1.0.
  double shares[5] = {1.0, 1.0, 1.0, 1.0, 1.0};
  const DravoBlendCoefficients& blend = currentDravoBlendCoefficients();
  // The kernels see the type of the patch's first shell.
  ElementTypeCode representativeType = 0;
  for (std::size_t k = 0; k < patchElements.size(); ++k) {
    const int32_t element = patchElements[k];
    int32_t type = 0;
    const int32_t* elementNodes = nullptr;
    // Elements with no record, rods and beams take no slot; any other non-shell ends the run.
    if (getElementRecord(element, &type, &elementNodes) <= 0) continue;
    if (type == kElementRod || type == kElementBeam) continue;
    if (!isShellType(type)) notAvailable("Elements other than shells", node);
    const std::span<int32_t> materialRecord = mdbIntView(kDbElementMaterialtype, element, 0);
    const int32_t number = materialRecord.empty() ? 0 : materialRecord[0];
    const cmaterial* mat = nullptr;
    if (model && number >= 0 && static_cast<std::size_t>(number) < model->material.size()) {
      mat = model->material[static_cast<std::size_t>(number)];
    }
    if (mat == nullptr) {
      logIntValue("Error in element", element);
      logIntValue("Material type does not exist->", number);
      mdbReportMissingDatabase(kDbMaterialType, number, 1);
      fatalExit(99);
    }
    if (mat->prop_rigidbody.get()) continue;
    // The first non-rigid shell's type is passed to the kernels and to the assembly.
    if (representativeType == 0) representativeType = type;
    auto found = std::find_if(materials.begin(), materials.end(),
                              [number](const ShellPatchMaterial& m) { return m.number == number; });
    if (found == materials.end()) {
      ShellPatchMaterial m;
      m.number = number;
      m.data = mat;
      // An unset thickness keeps the default 1.0.
      if (mat->prop_thickness.get() && !isUnset(mat->prop_thickness->value)) m.thickness = mat->prop_thickness->value;
      bool seen[5] = {};
      for (const int32_t raw : mat->resolvedFieldCodes) {
        const KeywordCode code = raw < 0 ? -raw : raw;
        const int32_t f = code - kKwContinuumField;
        // The magnitude's offset from kKwContinuumField indexes shares and seen.
        if (f < 0 || f > 4) mdbReportMissingDatabase(kDbMaterialType, number, 1);
        if (code == kKwContinuumField) {
          m.continuum = true;
          // The continuum share of a shell-brought material: what the shell element leaves over.
          shares[0] = 1.0 - blend.shell;
          if (mat->prop_mooney_rivlin.get() || mat->prop_blatz_ko.get()) m.hyperelasticKind = 1;
          if (mat->prop_user_hyperelasticity.get()) m.hyperelasticKind = 2;
        } else if (code == kKwThermalField) {
          m.thermal = true;
          shares[1] = 1.0 - blend.thermalElectric;
        } else if (code == kKwFlowField) {
          // A layered patch needs the structural field; a flow field beside it has no solution
          // here, nor for the ordinary shells.
          notAvailable("Flow fields", node);
        } else if (code == kKwElectricField) {
          shares[3] = 1.0 - blend.thermalElectric;
        } else {
          shares[4] = 1.0 - blend.magnetic;
        }
        // First occurrence of each field offset only, and at most five fields.
        if (!seen[f] && m.fieldCount < 5) m.fields[m.fieldCount++] = code;
        seen[f] = true;
      }
      materials.push_back(m);
      found = materials.end() - 1;
    }
    elementSlot[k] = static_cast<int32_t>(found - materials.begin());
  }
  // With no slotted material the node writes nothing.
  if (materials.empty()) return;

  // 5, 6. Smoothing per layer and material slot (slot m + l M).
  const int32_t M = static_cast<int32_t>(materials.size());
  // Slot s = mi + l·M. With M = 2 and two layers, slots 0–1 are layer 0 and 2–3 are layer 1, and s
  // % M recovers the material.
  const int32_t Q = M * kDravoShellLayers;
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
  // Cleared explicitly because every slot accumulates into these arrays.
  std::fill_n(kin.N.begin(), static_cast<std::size_t>(Q) * N, 0.0);
  std::fill_n(kin.dNdx.begin(), static_cast<std::size_t>(Q) * d * N, 0.0);
  std::fill_n(kin.dNdX.begin(), static_cast<std::size_t>(Q) * d * N, 0.0);
  // A per-thread buffer of 6 values per node per slot, holding the smoothed S1 terms then the S2
  // terms. The assembly gets it as smoothedGradients.
  thread_local std::vector<double> smoothed;
  smoothed.assign(static_cast<std::size_t>(Q) * N * 6, 0.0);
  std::vector<double> layerThickness(static_cast<std::size_t>(Q), 1.0);
  double patchNormal[3] = {};
  // The two-point Gauss positions through the thickness.
  const double zetaOfLayer[kDravoShellLayers] = {-1.0 / std::sqrt(3.0), 1.0 / std::sqrt(3.0)};
  for (int32_t l = 0; l < kDravoShellLayers; ++l) {
    for (int32_t mi = 0; mi < M; ++mi) {
      const int32_t s = mi + l * M;
      const ShellPatchMaterial& material = materials[static_cast<std::size_t>(mi)];
      double* W = kin.N.data() + static_cast<std::size_t>(s) * N;
      double* A1 = kin.dNdx.data() + static_cast<std::size_t>(s) * d * N;
      double* A2 = kin.dNdX.data() + static_cast<std::size_t>(s) * d * N;
      double* B = smoothed.data() + static_cast<std::size_t>(s) * N * 6;
      double V0 = 0.0, V1 = 0.0;
      for (std::size_t k = 0; k < patchElements.size(); ++k) {
        // Only elements of this slot's material contribute, in every layer.
        if (elementSlot[k] != mi) continue;
        const int32_t element = patchElements[k];
        int32_t type = 0;
        const int32_t* elementNodes = nullptr;
        const int32_t m = getElementRecord(element, &type, &elementNodes);
        const std::span<double> summary = mdbRealView(kDb233, element, 0);
        // Each summary must carry kDravoShellLayers layers, the element's node count and the full
        // shell length; anything else is fatal.
        if (summary.size() < static_cast<std::size_t>(kDravoSummaryHeader) ||
            static_cast<int32_t>(summary[4]) != kDravoShellLayers || static_cast<int32_t>(summary[5]) != m ||
            summary.size() < static_cast<std::size_t>(dravoShellSummaryLength(m))) {
          logIntValue("Error! Invalid element summary record of element", element);
          fatalExit(99);
        }
        const double w0 = summary[0], w1 = summary[1];
        // Layer l's current gradients start l·d·m after the header, and its reference gradients
        // follow all layers' current blocks.
        const double* G1 = summary.data() + kDravoSummaryHeader + l * d * m;
        const double* G2 = summary.data() + kDravoSummaryHeader + (kDravoShellLayers + l) * d * m;
        const double* S1 = summary.data() + kDravoSummaryHeader + 2 * kDravoShellLayers * d * m + l * m * 9;
        const double* S2 = S1 + kDravoShellLayers * m * 9;
        // The element normal is the last three entries of its summary.
        const double* elementNormal = summary.data() + dravoShellSummaryLength(m) - 3;
        for (int32_t j = 0; j < m; ++j) {
          const int32_t g = elementNodes[j];
          int32_t position = -1;
          for (int32_t i = 0; i < P; ++i) {
            if (nodes[i] == g) {
              position = i;
              break;
            }
          }
          const std::span<int32_t> flags = mdbIntView(kDb251, g, 0);
          // A partner-flagged node owned by another material maps to its partner node from P
          // onward, whose absence is fatal.
          if (flags.size() >= 3 && (flags[0] & kPartnerBit) != 0 && flags.back() != material.number) {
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
            A1[c * N + position] += w1 * G1[c * m + j];
            A2[c * N + position] += w0 * G2[c * m + j];
            // Only the first three entries of each 9-value S block are smoothed; B keeps S1 in
            // entries 0–2 and S2 in 3–5 per node.
            B[position * 6 + c] += w0 * S1[j * 9 + c];
            B[position * 6 + 3 + c] += w0 * S2[j * 9 + c];
          }
          W[position] += w0;
        }
        // The normal is summed on layer 0 only, so each element's w0-weighted normal counts once.
        if (l == 0) {
          for (int32_t c = 0; c < 3; ++c) patchNormal[c] += w0 * elementNormal[c];
        }
        V0 += w0;
        V1 += w1;
      }
      // A slot with no positive volume keeps weight and ζ unset and is skipped later.
      if (V0 <= 0.0 || V1 <= 0.0) continue;
      double total = 0.0;
      for (int32_t i = 0; i < N; ++i) total += W[i];
      for (int32_t i = 0; i < N; ++i) {
        // W is scaled to sum to 1, and the gradient and director sums become means.
        W[i] /= total;
        for (int32_t c = 0; c < d; ++c) {
          A1[c * N + i] /= V1;
          A2[c * N + i] /= V0;
          B[i * 6 + c] /= V1;
          B[i * 6 + 3 + c] /= V0;
        }
      }
      // The summary volume covers the whole thickness, so each layer takes its share. A slot
      // volume of 0.4 becomes 0.2 per layer with two layers.
      V0 /= kDravoShellLayers;
      V1 /= kDravoShellLayers;
      kin.weight[static_cast<std::size_t>(s)] = V0;
      // Each slot records its layer's ζ for the assembly.
      kin.natural[static_cast<std::size_t>(3 * s + 2)] = zetaOfLayer[l];
      layerThickness[static_cast<std::size_t>(s)] = material.thickness;
      kin.volume += V0;
      kin.referenceVolume += V1;
    }
  }

  // 7. Formulation and the current configuration.
  const int32_t planeStressOption = system ? option(system->opt_planestress) : 0;
  int32_t hyperelasticKind = 0;
  for (const ShellPatchMaterial& m : materials) hyperelasticKind = std::max(hyperelasticKind, m.hyperelasticKind);
  KeywordCode formulation = -std::abs(a.geometryFormulation != 0 ? a.geometryFormulation : kKwLinear);
  // Updated Lagrangian becomes total Lagrangian for hyperelastic materials or when joints exist.
  if (formulation == -kKwUpdatedLagrangian && (hyperelasticKind != 0 || a.jointCount > 0)) {
    formulation = -kKwTotalLagrangian;
  }
  const bool smallRotation = formulation == -kKwUpdatedLagrangian && system && option(system->geometry_smallrotation) > 0;
  const int32_t displacement = L.groupStart(kGroupDisplacement);
  // Current coordinates move by the current displacement; under updated Lagrangian the reference
  // moves by the old displacement.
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

  // 8. State record: the points' values, then the shell values (nodal forces and moments, the
  // reference and current directors), then the trailer.
  const int64_t length = shellElementStateLength(Q, V, N);
  // The shell layout adds per-node values after the Q·V point values, so the length is checked
  // against the scratch size.
  if (length > static_cast<int64_t>(w.stateOld.size())) {
    logIntValue("Error in element", e);
    fatalExit(99);
  }
  ShellScratch& shell = w.shell;
  double* reference = shell.referenceDirectors.data();
  double* committed = shell.committedDirectors.data();
  double* directors = shell.directors.data();
  // Shell values start after the point values. Reference directors are read from 6N past this
  // start and committed directors from 9N past it, 3N values each.
  const std::size_t shellStart = static_cast<std::size_t>(Q) * V;
  bool fresh = true;
  {
    int32_t count = 0;
    // The state counts as present only when version 0 has exactly this length and reads in full;
    // otherwise it is a first pass.
    const bool present = fdbRecordLength(kElementStateDatabase, e, 0) == length &&
                         fdbAccessRecord(kElementStateDatabase, e, nullptr, w.stateOld.data(), &count, 0,
                                         kAccessReadIfPresent) != 0 &&
                         count == length;
    if (present) {
      fresh = false;
      count = 0;
      if (fdbRecordLength(kElementStateDatabase, e, 1) != length ||
          fdbAccessRecord(kElementStateDatabase, e, nullptr, w.stateNew.data(), &count, 1, kAccessReadIfPresent) == 0 ||
          count != length) {
        std::copy_n(w.stateOld.begin(), length, w.stateNew.begin());
      }
      // Directors saved in the old state are restored for the reference and committed sets.
      std::copy_n(w.stateOld.begin() + static_cast<std::ptrdiff_t>(shellStart + 6 * N), 3 * N, reference);
      std::copy_n(w.stateOld.begin() + static_cast<std::ptrdiff_t>(shellStart + 9 * N), 3 * N, committed);
    }
  }
  if (fresh) {
    // The patch normal (the weighted mean of its shells' normals) as every node's director.
    const double size = std::sqrt(patchNormal[0] * patchNormal[0] + patchNormal[1] * patchNormal[1] +
                                  patchNormal[2] * patchNormal[2]);
    // A zero or non-finite normal sum leaves no director direction, which is fatal.
    if (!(size > 0.0)) {
      logIntValue("Error! The strain-enriched shell patch has no normal, node", node);
      fatalExit(99);
    }
    for (double& c : patchNormal) c /= size;
    // On a first pass every node takes the unit patch normal as its reference, committed and
    // current director.
    for (int32_t k = 0; k < N; ++k) {
      std::copy(patchNormal, patchNormal + 3, reference + 3 * k);
      std::copy(patchNormal, patchNormal + 3, committed + 3 * k);
      std::copy(patchNormal, patchNormal + 3, directors + 3 * k);
    }
    shell.directorForm = true;
    std::fill_n(w.stateOld.begin(), length, 0.0);
    double* trailer = w.stateOld.data() + length - kElementStateTrailer;
    for (int32_t k = 0; k < 5; ++k) trailer[k] = shares[k];
    trailer[5] = kDravoPatchType;
    // Fixed operator counts 1, 1 and 2 go in the trailer, where the ordinary pass stores the
    // assembly's counts.
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[8] = 2;
    trailer[9] = Q;
    const int32_t stress = L.groupStart(kGroupStress);
    const int32_t strain = L.groupStart(kGroupTotalStrain);
    for (int32_t s = 0; s < Q; ++s) {
      // Slot s uses material s % M, so both layers of a material get its initial data.
      const ShellPatchMaterial& material = materials[static_cast<std::size_t>(s % M)];
      const cprop_user_initdata* init = material.data->prop_user_initdata.get();
      if (init == nullptr) continue;
      double* point = w.stateOld.data() + static_cast<std::size_t>(s) * V;
      const double s6[6] = {init->sig_xx, init->sig_xy, init->sig_xz, init->sig_yy, init->sig_yz, init->sig_zz};
      const double e6[6] = {init->eps_xx, init->eps_xy, init->eps_xz, init->eps_yy, init->eps_yz, init->eps_zz};
      for (int32_t c = 0; c < 6; ++c) {
        if (stress >= 0) point[stress + c * t] = isUnset(s6[c]) ? 0.0 : s6[c];
        if (strain >= 0) point[strain + c * t] = isUnset(e6[c]) ? 0.0 : e6[c];
      }
      if (option(init->use_userapp) != 0) {
        double s9[9] = {}, e9[9] = {};
        // The slot's location is the W-weighted mean of the current node coordinates.
        double centre[3] = {};
        const double* Wn = kin.shape(s);
        for (int32_t k = 0; k < N; ++k) {
          for (int32_t c = 0; c < 3; ++c) centre[c] += Wn[k] * w.coordinatesCurrent[static_cast<std::size_t>(k) * d + c];
        }
        callUserPropertyInit(e, s, material.number, centre, point, s9, e9);
      }
    }
    // The first-pass directors go into the old record before it is written, so version 0 holds
    // them.
    storeShellDirectors(w, N, w.stateOld.data() + shellStart, true);
    int32_t count = static_cast<int32_t>(length);
    fdbAccessRecord(kElementStateDatabase, e, nullptr, w.stateOld.data(), &count, 0, kAccessWrite);
    std::copy_n(w.stateOld.begin(), length, w.stateNew.begin());
  }
  // The directors of the iteration from the nodes' rotations, and the frames the rotations turn
  // (those of the iteration's directors under the finite-rotation formulations).
  updateShellDirectors(L, N, formulation, w.nodalOld.data(), w.nodalCurrent.data(),
                       formulation == -kKwLinear ? reference : committed, reference, shell.frames.data(), committed,
                       directors);
  // Under nonlinear formulations each node's frame is rebuilt around its updated director.
  if (formulation != -kKwLinear) {
    const double none[3] = {};
    for (int32_t k = 0; k < N; ++k) {
      double* vector = directors + 3 * k;
      buildDirectorFrame(shell.frames.data() + 6 * k, vector, vector, none, 2);
    }
  }
  {
    // The shell normal is the normalised mean of the reference directors, or zero if they cancel.
    double mean[3] = {};
    for (int32_t k = 0; k < N; ++k) {
      for (int32_t c = 0; c < 3; ++c) mean[c] += reference[3 * k + c];
    }
    const double size = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
    for (int32_t c = 0; c < 3; ++c) shell.normal[c] = size > 0.0 ? mean[c] / size : 0.0;
  }
  shell.directorForm = true;
  // The updated directors are stored into the new record's shell values.
  storeShellDirectors(w, N, w.stateNew.data() + shellStart);

  // 9. Operators of every slot, the rotational columns from the smoothed shell gradients.
  ElementKinematicsInput in;
  in.element = e;
  in.material = materials[0].number;
  in.type = representativeType;
  in.solverNodeCount = N;
  in.meshNodeCount = N;
  in.nodes = nodes;
  in.referenceCoordinates = w.coordinatesOld.data();
  in.currentCoordinates = w.coordinatesCurrent.data();
  applyRunSettings(in);
  in.formulation = formulation;
  // Enables the shell path with rotation columns, which are built from the smoothed director terms
  // below.
  in.shellFlag = true;
  in.shellRotationFlag = true;
  in.flatShellFlag = false;
  // The assembly gets the first material's thickness, while pointThicknesses carries each slot's
  // own.
  in.shell.thickness = materials[0].thickness;
  in.shell.referenceDirectors = reference;
  in.shell.currentDirectors = directors;
  in.shell.committedDirectors = committed;
  in.shell.directorFrames = shell.frames.data();
  in.shell.smoothedGradients = smoothed.data();
  in.shell.pointThicknesses = layerThickness.data();
  dravoStrainAssembly(in, kin);

  // 10. Element arrays.
  const int32_t ord = N * U;
  const int64_t square = static_cast<int64_t>(ord) * ord;
  std::fill_n(w.stiffness.begin(), square, 0.0);
  if (a.geometricMatrixMode != 0 || a.massMatrixFlag != 0) std::fill_n(w.geometric.begin(), square, 0.0);
  if (a.massMatrixFlag != 0) std::fill_n(w.mass.begin(), square, 0.0);
  std::fill_n(w.residual.begin(), ord, 0.0);
  std::fill_n(w.diagonal.begin(), ord, 0.0);
  std::fill_n(w.recovery.begin(), static_cast<int64_t>(N) * V, 0.0);
  std::fill_n(w.recoveryWeight.begin(), N, 0.0);

  // 11. The slots, layer by layer.
  const int32_t S = kin.nodeCount;
  const int32_t dof = kin.operators.dofPerNode() > 0 ? kin.operators.dofPerNode() : d;
  const double volumeSums[2] = {kin.volume, kin.referenceVolume};
  const double planeAxes[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  const bool recoveryOn = a.extendedValuesSwitch != 0;
  // Director and error gradient terms are formed only when the layout has a velocity group.
  const bool gradientFlag = L.hasGroup(kGroupVelocity);
  bool anyThermal = false, anyContinuum = false;
  for (const ShellPatchMaterial& m : materials) {
    anyThermal = anyThermal || m.thermal;
    anyContinuum = anyContinuum || m.continuum;
  }
  const int32_t heatFluxVariable = anyThermal && L.hasGroup(kGroupTemperature) ? L.groupVariable(kGroupHeatFlux) : -1;
  std::fill_n(w.pointFluxes.begin(), static_cast<int64_t>(Q) * 3, 0.0);
  for (int32_t p = 0; p < Q; ++p) {
    const ShellPatchMaterial& m = materials[static_cast<std::size_t>(p % M)];
    const double slotVolume = kin.weight[static_cast<std::size_t>(p)];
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
      // rotation groups, are written from the nodes into the slot record. All other values are
      // taken from the record.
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
        // gradientOld applies current derivatives to old values, and gradientReference reference
        // derivatives to current values, stored j·V + v.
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
    // The directors' share of the layer's gradients.
    if (gradientFlag && dof >= d + 3) addDirectorGradients(w, p, N, m.thickness);
    // Slot weight: its volume (the shells' thickness is in it), times the thickness again only
    // under the plane-stress option, as for the shell elements themselves.
    double weight = (planeStressOption >= 1 ? m.thickness : 1.0) * slotVolume;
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
    // Rotation degrees of freedom are on, so no quaternion state is passed.
    c.rotationDofs = true;
    c.centrePoint = false;
    c.hyperelasticKind = m.hyperelasticKind;
    c.firstPass = fresh;
    c.stepIncrement = dt;
    c.thickness = m.thickness;
    c.planeStress = planeStressOption >= 1;
    c.axisymmetric = false;
    c.thermalMaterial = m.thermal;
    c.flowMaterial = false;
    c.patchElement = true;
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
    c.rotationState = nullptr;
    double director[3];
    // The kernels take this slot's director as their normal instead of a fixed axis.
    pointDirector(w, p, N, formulation, director);
    c.normal = director;
    c.shellAxes = planeAxes;
    c.stiffness = w.stiffness.data();
    c.geometric = a.geometricMatrixMode != 0 ? w.geometric.data() : nullptr;
    c.mass = a.massMatrixFlag != 0 ? w.mass.data() : nullptr;
    c.residual = w.residual.data();
    c.diagonal = w.diagonal.data();
    c.pointResults = w.pointResults.data();
    c.work = w.kernelWork.data();
    for (int32_t f = 0; f < m.fieldCount; ++f) {
      const KeywordCode field = m.fields[f];
      // Each field's weight is the slot weight times its patch share; near-zero weights are
      // skipped.
      const double kernelWeight = weight * shares[field - kKwContinuumField];
      if (std::fabs(kernelWeight) < 1e-20) continue;
      c.weight = kernelWeight;
      if (field == kKwContinuumField) {
        if (c.B == nullptr) continue;
        fieldPointKernel(c, -field);
        solidPointKernel(c);
      } else if (field == kKwThermalField) {
        fieldPointKernel(c, -field);
      } else if (field == kKwElectricField) {
        // The electric kernel is told whether the material also has a thermal field.
        fieldPointKernel(c, -field);
        electricPointKernel(c, m.thermal);
      } else {
        magneticFieldKernel(c);
      }
    }
    if (heatFluxVariable >= 0) keepPointFluxes(w, p, heatFluxVariable);
    if (recoveryOn) addPointRecovery(w, N, Wn);
  }

  // 12. After the slots: the nodal forces and moments into the shell values of the state.
  if (recoveryOn) finishRecovery(w, N);
  // Nodal forces and moments are written into the new record's shell values before that record is
  // stored.
  finishShellElement(w, N, false, dt, w.stateNew.data() + shellStart);
  const int32_t residualVariable = L.groupVariable(kGroupResidual);
  if (a.switchOn(kGroupResidual) != 0 && a.newtonIteration > 1 && residualVariable >= 0) {
    // Error indicator terms start from the second Newton iteration and need a residual variable.
    addErrorIndicatorTerms(w, N, Q, dt, gradientFlag && anyContinuum, heatFluxVariable);
  }

  // 13. The current state.
  {
    int32_t count = static_cast<int32_t>(length);
    // The new state, with point and shell values, is written to version 1.
    fdbAccessRecord(kElementStateDatabase, e, nullptr, w.stateNew.data(), &count, 1, kAccessWrite);
  }

  // 14, 15. Matrices into the stores and the nodal sums into the worker's slot.
  storeElementContributions(e, slot, lastNode, w, N, explicitSolver, 0.0, 0.0, 0.0, 0.0, false);
}

}  // namespace vorbix
