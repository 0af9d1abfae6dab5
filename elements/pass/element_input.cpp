/*
 * Reads one element for the element pass in two stages. The first stage takes the element record
 * and the solver-node record, checks each node against lastNode and copies the nodes into the
 * worker's node list, then takes the material, and a rigid-body material ends the read there. The
 * second stage flags the material's fields by keyword code, sets the worker's five field weights,
 * and takes shell kind, plane stress, axisymmetry, formulation and thickness from the model's
 * system options.
 */
#include "elements/pass/element_input.h"

#include <algorithm>
#include <span>

#include "analysis_data/analysis_layout.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/mdb.h"
#include "elements/common/element_material.h"
#include "elements/dravo/dravo_pass.h"
#include "elements/worker/element_worker.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// An unset option reads as 0, so a system setting that is absent counts as off.
int32_t option(int32_t value) { return isUnset(value) ? 0 : value; }

}  // namespace

bool ElementInput::read(int32_t e, int32_t lastNode, ElementWorker& w) {
  if (!readRecordsAndMaterial(e, lastNode, w)) return false;
  readFieldsAndKind(w);
  return true;
}

bool ElementInput::readRecordsAndMaterial(int32_t e, int32_t lastNode, ElementWorker& w) {
  const AnalysisLayout& a = analysisLayout();
  element = e;
  // 1.1 Records of the element.
  mesh = mdbIntView(kDbElement, e, 0);
  if (mesh.empty()) mdbReportMissingDatabase(kDbElement, e, 1);
  type = mesh[0];
  const std::span<int32_t> solver = mdbIntView(kDbSolverElement, e, 0);
  if (solver.size() < 2) mdbReportMissingDatabase(kDbSolverElement, e, 1);
  // The first word of the solver record is not a node, so a record of 9 words gives 8 nodes.
  nodeCount = static_cast<int32_t>(solver.size()) - 1;
  info = elementTypeInfo(type);
  if (nodeCount > w.maxNodes || info == nullptr) {
    logIntValue("Error in element", e);
    fatalExit(99);
  }
  for (int32_t i = 0; i < nodeCount; ++i) {
    const int32_t node = solver[static_cast<std::size_t>(i) + 1];
    if (node < 0 || node > lastNode) {
      logIntValue("Error in Element ", e);
      logIntValue("The specified node does not exist, node no=", node);
      fatalExit(99);
    }
    w.nodes[static_cast<std::size_t>(i)] = node;
  }
  // This points into the worker's buffer, which the worker's next read overwrites.
  nodes = w.nodes.data();

  // 1.2 Material.
  model = a.model;
  mat = elementMaterial(model, e, material);
  // A rigid-body material returns false, and readFieldsAndKind is then not called.
  return mat->prop_rigidbody.get() == nullptr;
}

void ElementInput::readFieldsAndKind(ElementWorker& w) {
  const AnalysisLayout& a = analysisLayout();
  // 1.3 Fields and their weights.
  std::fill(w.fieldWeights, w.fieldWeights + 5, 1.0);
  for (const int32_t raw : mat->resolvedFieldCodes) {
    // A negative code counts as its absolute value. The slot is its offset from kKwContinuumField,
    // so kKwContinuumField + 2 gives slot 2, which is flow.
    const KeywordCode code = raw < 0 ? -raw : raw;
    const int32_t slotOfField = code - kKwContinuumField;
    if (slotOfField < 0 || slotOfField > 4) mdbReportMissingDatabase(kDbMaterialType, material, 1);
    if (code == kKwContinuumField) hyperelasticKind = hyperelasticKindOf(*mat);
    // Only a field's first listing enters order, and a repeat just sets its flag again.
    if (!fields[slotOfField] && fieldCount < 5) order[fieldCount++] = code;
    fields[slotOfField] = true;
  }
  continuum = fields[0];
  thermal = fields[1];
  flow = fields[2];
  // The Dravo shares replace the weights of 1.0 set above.
  if (a.strainEnrichedFlag != 0) setOrdinaryDravoShares(type, nodeCount, nodes, w.fieldWeights);

  // 1.4 Kind flags, formulation, thickness.
  shellKind = shellElementKind(type);
  // A shell with rotations that is not flat takes the director form: shell6, shell9 and shell16,
  // and shell3 and shell4 in the strain-enriched mode.
  directorShell = shellKind.rotations && !shellKind.flat;
  const csystem* system = model ? model->system.get() : nullptr;
  planeStressOption = system ? option(system->opt_planestress) : 0;
  axisymmetric = system && option(system->opt_axisymmetric) >= 1;
  compressibleFlow = a.fieldActive[3] != 0;
  formulation = elementFormulation(a, hyperelasticKind, flow && compressibleFlow);
  smallRotation =
      formulation == -kKwUpdatedLagrangian && system && option(system->geometry_smallrotation) > 0;
  // Without plane stress or a shell, or with an unset value, thickness stays 1.0.
  if ((planeStressOption >= 1 || shellKind.shell) && mat->prop_thickness.get() && !isUnset(mat->prop_thickness->value)) {
    thickness = mat->prop_thickness->value;
  }
}

}  // namespace vorbix
